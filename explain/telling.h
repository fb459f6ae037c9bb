// The run a well-formed transcript tells, in words: who made each pass, what
// no transcript can tell, and one schedule that writes it, for the replay.
#ifndef EXPLAIN_TELLING_H
#define EXPLAIN_TELLING_H

#include <string>

#include "judge.h"

namespace explain {

// One schedule, in the replay's digits, that writes exactly this
// transcript: the other worker's creation check just before its first
// pass, and passes 48 to 50 by thread1 first, then thread2, where the
// counts leave them open.
std::string Schedule(const Reading &reading);
// That schedule told: how many write this transcript, the choices made
// among them, and the command that steps through it.
std::string ScheduleTold(const Reading &reading);

// What the transcript tells of the run, and what no transcript can.
std::string Tell(const Reading &reading);

}  // namespace explain

#endif
