// The place in the loop's source of a failure the search found (see
// fault_place.h).
#include "fault_place.h"

#include <cstdint>
#include <string>

#include "loop_line.h"
#include "run.h"
#include "scheduler.h"
#include "workers.h"

namespace search {

namespace {

std::string LineAt(const Touch &where) {
  return LoopLine(where.frames.data(), where.depth,
                  reinterpret_cast<std::uintptr_t>(&Thread1Proc));
}

bool Begins(const std::string &text, const std::string &with) {
  return text.compare(0, with.size(), with) == 0;
}

}  // namespace

std::string FaultPlace(const std::string &schedule,
                       const std::string &failure) {
  const std::string lead =
      "schedule " + (schedule.empty() ? "(no locked step yet)" : schedule) +
      ": ";
  if (!Begins(failure, lead)) {
    return "";
  }
  const std::string fault = failure.substr(lead.size());
  // Every fault of a worker's begins with its name; one of the whole run
  // (12 texts, not 13) has no worker to stand anywhere.
  int worker = -1;
  for (int each = 0; each < 2; ++each) {
    if (Begins(fault, Name(each) + " ") || Begins(fault, Name(each) + "'s ")) {
      worker = each;
    }
  }
  if (worker < 0) {
    return "";
  }
  std::string line = UnknownLine;
  bool stepped = false;  // it was back at the lock, or ended, after it
  // One run at a time: each takes the services over.
  {
    ControlledRun run(true);
    if (WithoutReplay(Replay(run, schedule)) != WithoutReplay(failure)) {
      return "";  // not the same fault again: no line is surely its
    }
    const Worker &of = run.Of(worker);
    if (of.atAccess) {
      line = LineAt(of.touch);
    } else if (of.atFault) {
      line = LineAt(of.entered);
    } else {
      stepped = Begins(fault, StepOf(worker, of.steps - 1) + " ");
    }
  }
  if (line != UnknownLine) {
    return "at " + line;
  }
  // A locked step that broke the rule of the step: its fault is all it did
  // from the lock it took to the next, told by the step's name.
  if (!stepped || schedule.empty() || schedule.back() != Digit(worker)) {
    return "";
  }
  ControlledRun before(true);
  if (!Replay(before, schedule.substr(0, schedule.size() - 1)).empty()) {
    return "";
  }
  line = before.LineOf(worker);
  return line == UnknownLine || line == "ended" ? ""
                                                : "the step began at " + line;
}

}  // namespace search
