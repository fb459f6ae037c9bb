// One schedule that writes a transcript, in the replay's digits, and that
// schedule told: how many others would, and the command to step through it.
#include <algorithm>
#include <string>

#include "left_open.h"
#include "telling.h"
#include "transcript_form.h"
#include "wrapped.h"

namespace explain {

std::string Schedule(const Reading &reading) {
  const char first = reading.firstLocker;
  const char other = first == '1' ? '2' : '1';
  std::string schedule(1, first);  // its creation check
  for (const char worker : reading.passes) {
    if (worker == other && schedule.find(other) == std::string::npos) {
      schedule += other;  // the other's creation check, just before its pass
    }
    schedule += worker;
  }
  for (const char worker : {'1', '2'}) {
    while (std::count(schedule.begin(), schedule.end(), worker) <
           PassesEach + 1) {
      schedule += worker;
    }
  }
  return schedule;
}

std::string ScheduleTold(const Reading &reading) {
  const Open open = OpenIn(reading);
  const int schedules = open.otherFirst * open.lastOrders;
  std::string chosen;
  if (open.otherFirst > 1) {
    chosen = Worker(open.other) + "'s creation check just before its first " +
             "pass, pass " + std::to_string(open.otherFirst);
  }
  if (open.lastOrders > 1) {
    chosen += std::string(chosen.empty() ? "" : ", and ") +
              "passes 48 to 50 by thread1 first, then thread2";
  }
  const std::string told =
      schedules == 1
          ? "The one schedule that writes exactly this transcript."
          : "One of the " + std::to_string(schedules) +
                " schedules that write exactly this transcript, with " +
                chosen + ".";
  return Wrapped(told + " To step through it:") +
         "  shared-text-explain --replay=" + Schedule(reading) + "\n";
}

}  // namespace explain
