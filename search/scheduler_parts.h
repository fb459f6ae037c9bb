// What the Scheduler's own files share and no caller of it needs: where a
// worker is, in its faults' words, the unwinding of an abandoned worker,
// and the lock's bytes and the loop's statics as a run begins.
#ifndef SEARCH_SCHEDULER_PARTS_H
#define SEARCH_SCHEDULER_PARTS_H

#include <array>
#include <string>

#include "scheduler.h"

namespace search {

// Thrown from EnterCriticalSection to a worker the test no longer needs: a
// worker cannot be stopped from outside, and unwinding its own stack is the
// one way out that leaves nothing of it behind.
struct Abandoned {};

// Where a worker is, by the locked steps it has made: the first is its
// creation check, the others its passes.
inline std::string After(int steps) {
  if (steps == 0) {
    return "before its creation check";
  }
  if (steps == 1) {
    return "after its creation check";
  }
  return "after its pass " + std::to_string(steps - 1);
}

// When a worker touched the text with the lock free. Before its first
// locked step the touch is its creation check's own look at the text, where
// that check's lock is the one missing, or one before it: no creation check
// to be before.
inline std::string TouchedWhen(int steps) {
  return steps == 0 ? "" : ", " + After(steps);
}

// The locked step a worker is in, by the steps it has made with it.
inline std::string In(int steps) {
  return steps == 1 ? "in its creation check"
                    : "in its pass " + std::to_string(steps - 1);
}

// SharedTextLock's bytes, padding and all: a mark could hide in any.
std::array<unsigned char, sizeof(CRITICAL_SECTION)> LockBytes();

// Puts back the statics of the loop's own whose bytes are all their value,
// as they were before the process's first run.
void RestoreStatics(Routine routine);

}  // namespace search

#endif
