// A run with access steps of tests/wrong_loops/exit_midway.cpp, whose
// thread1 calls std::exit(3) from its fiber: the child's end is told as
// that exit, by its status, not as a crash of what runs at the exit.
#include <gtest/gtest.h>

#include <string>

#include "consequence.h"

namespace {

struct Schedule {
  const char *name;
  std::string digits;
};

void PrintTo(const Schedule &schedule, std::ostream *out) {
  *out << schedule.name;
}

class ExitMidway : public testing::TestWithParam<Schedule> {};

TEST_P(ExitMidway, ToldByItsStatus) {
  if (!search::CanRunAccessSteps()) {
    GTEST_SKIP() << "this build cannot step one access";
  }
  const Schedule &schedule = GetParam();
  const search::Isolated run = search::RunIsolated(schedule.digits, false);
  EXPECT_EQ(run.end, search::Isolated::End::Crashed);
  EXPECT_EQ(run.detail.rfind("it exited with status 3 before its end", 0), 0U)
      << run.detail;
}

// thread1's exit comes after its fourth pass, alone or among the other's.
const Schedule schedules[] = {
    {"Thread1Alone", "11111"},
    {"Interleaved", "1212121212"},
};

INSTANTIATE_TEST_SUITE_P(FromAFiber, ExitMidway, testing::ValuesIn(schedules),
                         [](const auto &each) { return each.param.name; });

}  // namespace
