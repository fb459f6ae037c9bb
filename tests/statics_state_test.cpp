// The loop's own statics as searched state: two runs that come to the same
// steps, text and writes by ways that leave a static of the loop's with
// other values are two states, told apart by that static's bytes alone;
// and a run later in the process starts from the statics as they were
// before the first. Run on tests/wrong_loops/lines_of_thread1.cpp, whose
// count of thread1's lines is such a static (its fault, at the seventh,
// lies beyond these schedules).
#include <gtest/gtest.h>

#include <string>

#include "run.h"

namespace {

using search::ControlledRun;
using search::OwnMark;
using search::Replay;

// Each worker's creation check and four passes, the text created by
// thread1 and restarted by thread2, two lines written, thread2's last:
// in the first thread1 writes the first line, in the second thread2 both.
constexpr const char *ThreadOneWroteOne = "1111122222";
constexpr const char *ThreadOneWroteNone = "1111221222";
constexpr const char *StaticsMark = "|statics ";

std::string StateAfter(const std::string &schedule) {
  ControlledRun run;
  EXPECT_EQ(Replay(run, schedule), "") << schedule;
  return run.State();
}

// The state without its statics' part: the steps, the text, the writes,
// and what each worker keeps of its own.
std::string WithoutStatics(const std::string &state) {
  const std::size_t from = state.find(StaticsMark);
  const std::size_t to = state.find(OwnMark);
  EXPECT_NE(from, std::string::npos) << state;
  EXPECT_NE(to, std::string::npos) << state;
  return state.substr(0, from) + state.substr(to);
}

TEST(LoopStatics, TellApartStatesThatDifferInThemAlone) {
  const std::string one = StateAfter(ThreadOneWroteOne);
  const std::string none = StateAfter(ThreadOneWroteNone);
  EXPECT_NE(one, none);
  EXPECT_EQ(WithoutStatics(one), WithoutStatics(none));
}

TEST(LoopStatics, EachRunStartsFromThemAsBeforeTheFirst) {
  const std::string first = StateAfter(ThreadOneWroteOne);
  // Each run counts one more line of thread1's where nothing puts the
  // count back, and its state would differ from the run's before.
  EXPECT_EQ(StateAfter(ThreadOneWroteOne), first);
  EXPECT_EQ(StateAfter(ThreadOneWroteOne), first);
}

}  // namespace
