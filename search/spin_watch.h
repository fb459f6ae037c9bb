// A bound on the CPU time a worker may run between two calls of the
// services: one that spins with the lock free, touching nothing and calling
// nothing, never comes back to them, and only a clock can end its run. For
// the search of locked steps and the replay (run.cpp), which run the workers on
// the caller's own thread; the runs with access steps have an alarm of
// their own (isolated_posix.cpp). One file for each platform
// (spin_watch_posix.cpp, spin_watch_windows.cpp).
#ifndef SEARCH_SPIN_WATCH_H
#define SEARCH_SPIN_WATCH_H

#include <string>

namespace search::spin_watch {

// The bound, in seconds of the watched thread's CPU time. The longest
// stretch measured, a step and the run up to the next lock, took 1 ms
// natively on an idle machine and 2 ms with 16 searches at once on 15 CPUs
// (a loop keeping a count of its own, 60,000 states): the bound is 500
// times that, and CPU time, not the clock, so a loaded machine does not
// bring a sound step near it.
constexpr int MostSeconds = 1;
// How often the watch looks: a stretch is caught at the first look after
// it has run MostSeconds since the first look that saw it, so at most two
// looks' time past MostSeconds.
constexpr int LooksPerSecond = 4;

// From now on, the calling thread's stretch is watched: once it has run
// MostSeconds of CPU time before the next Begin or End, message goes to
// standard error, and the process ends with status 1, as a failed search.
void Begin(const std::string &message);
void End();

}  // namespace search::spin_watch

#endif
