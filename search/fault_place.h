// Where in the loop's own source a failure of the search was made, for the
// search's verdict: a learner is told the line as well as the step.
#ifndef SEARCH_FAULT_PLACE_H
#define SEARCH_FAULT_PLACE_H

#include <string>

namespace search {

// The failure's place, from a run of schedule made again with lines:
// "at FILE:LINE" where the worker that failed stopped at its fault, a touch
// with the lock free or a call it must not make; "the step began at
// FILE:LINE", at the lock its step took, where the step left or wrote the
// wrong thing; nothing where the build has no line table, where the fault
// shows only after the worker has moved on (a static changed with the lock
// free is seen at its next lock, not where it was changed), or where the
// run made again fails otherwise. failure is the search's, replay hint and
// all, as ControlledRun::Failure writes it.
std::string FaultPlace(const std::string &schedule, const std::string &failure);

}  // namespace search

#endif
