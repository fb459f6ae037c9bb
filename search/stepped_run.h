// One run of the real workers in which every touch with the lock free is a
// step of its own (an access step), beside the locked steps: for a loop
// that breaks the lock, to see what it then writes. A worker stops before
// each such touch, and the schedule decides who goes on, access by access.
// Only where the platform can step one access (host::guarded_page::CanStep),
// and only in a process of its own: a broken loop may crash it, and such a
// run is never taken down (consequence.h runs it so).
#ifndef SEARCH_STEPPED_RUN_H
#define SEARCH_STEPPED_RUN_H

#include <cstdint>
#include <optional>
#include <string>

#include "scheduler.h"
#include "workers.h"

namespace search {

// What one step did, told as the replay tells it.
struct Event {
  bool access = false;  // an access step, not a locked step
  std::string told;     // "thread1's pass 3 adds to the text: 44 characters"
  std::string broken;   // the rule of the locked step it broke, or nothing
  std::string line;     // where in the loop's source it was: "FILE:LINE"
};

class SteppedRun {
 public:
  // A reentrant lock lets its holder in again, as on Windows. With lines,
  // each step is told with its line in the loop's source: the line table
  // takes tens of milliseconds to read, more than a whole run.
  SteppedRun(bool reentrant, bool lines)
      : scheduler_(Thread1Proc, Thread2Proc, text_, {true, reentrant}),
        lines_(lines) {}

  [[nodiscard]] bool CanGo(int worker) const {
    return scheduler_.CanGo(worker);
  }
  // Whether the worker stands before an access, not at the lock.
  [[nodiscard]] bool AtAccess(int worker) const {
    return scheduler_.Of(worker).atAccess;
  }
  [[nodiscard]] bool Ended() const {
    return scheduler_.Of(0).ended && scheduler_.Of(1).ended;
  }
  [[nodiscard]] const Worker &Of(int worker) const {
    return scheduler_.Of(worker);
  }
  [[nodiscard]] int Holder() const { return scheduler_.Holder(); }
  [[nodiscard]] const std::string &Output() const {
    return scheduler_.Output();
  }
  [[nodiscard]] const std::vector<std::string> &Faults() const {
    return scheduler_.Faults();
  }
  // The text, where it still reads as one; nothing where a torn write left
  // its length or its storage past belief.
  [[nodiscard]] std::optional<std::string> Text() const;
  // What the run has come to, as a digest: the guarded page, and where each
  // worker stands and what it keeps there (Touch::own), so that runs that
  // come to the same key go on alike (consequence.cpp checks it in each
  // run), and its yields, the one trace of what it keeps elsewhere between
  // two yields. Not what was written: each run is judged whole at its end.
  [[nodiscard]] std::uint64_t Key() const;

  // The worker goes on: one locked step, judged, or one access.
  Event Go(int worker);
  // Where in the loop's source the worker stands now: before an access, at
  // EnterCriticalSection, or "ended".
  [[nodiscard]] std::string Standing(int worker) const;

 private:
  GuardedText text_;
  Scheduler scheduler_;
  bool lines_;
  int passes_ = 0;  // of the run, by both workers
};

// Where a touch was in the loop's own source, and what it did to the text.
std::string TouchTold(const Touch &touch, const std::string &text);

}  // namespace search

#endif
