// A run after one whose worker stopped for good at a touch, in the same
// process, as the page's graph makes them: its states are the same as
// before, what each worker keeps of its own too, so that the graph and the
// search key a state as they did. Run on tests/wrong_loops/
// touch_where_second.cpp, whose thread2 stops so under the schedule 12.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

using search::ControlledRun;
using search::Replay;

struct Later {
  const char *name;
  std::string schedule;  // that stops no worker for good
};

void PrintTo(const Later &later, std::ostream *out) { *out << later.name; }

class AfterAStoppedWorker : public testing::TestWithParam<Later> {};

// The state before the first step and after each step of the schedule.
std::vector<std::string> States(const std::string &schedule) {
  ControlledRun run;
  EXPECT_EQ(Replay(run, ""), "");
  std::vector<std::string> states{run.State()};
  for (const char digit : schedule) {
    EXPECT_EQ(Replay(run, std::string(1, digit)), "");
    states.push_back(run.State());
  }
  return states;
}

TEST_P(AfterAStoppedWorker, MakesTheSameStates) {
  const Later &each = GetParam();
  const std::string &schedule = each.schedule;
  const std::vector<std::string> before = States(schedule);
  {
    ControlledRun stopped;
    ASSERT_NE(Replay(stopped, "12")
                  .find("thread2 touched the shared text "
                        "with the lock free"),
              std::string::npos);
  }
  EXPECT_EQ(States(schedule), before);
}

const Later later[] = {
    {"Thread2Created", "2"},
    {"Thread2CreatedThenEach", "2121"},
    {"Thread2Passes", "2222"},
};

INSTANTIATE_TEST_SUITE_P(Renewed, AfterAStoppedWorker, testing::ValuesIn(later),
                         [](const auto &each) { return each.param.name; });

}  // namespace
