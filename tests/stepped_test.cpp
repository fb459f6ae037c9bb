// Runs with access steps (search/consequence.h) of the program's own
// loop: where every touch holds the lock, a stepped run is the locked steps
// alone, the same the in-process run makes, and the search after a fault
// finds nothing wrong. And the schedules' written form, short and long, and
// the wrong lines of a transcript marked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "consequence.h"
#include "run.h"
#include "texts.h"
#include "transcript.h"

namespace {

using search::Isolated;

struct Written {
  const char *name;
  const char *schedule;
  std::string digits;  // or, where it is no schedule, the start of why
  bool valid;
};

void PrintTo(const Written &written, std::ostream *out) {
  *out << written.name;
}

class ScheduleWritten : public testing::TestWithParam<Written> {};

const Written written[] = {
    {"Digits", "1122", "1122", true},
    {"ARun", "1x3,2", "1112", true},
    {"RunAtTheEnd", "21x4", "21111", true},
    {"RunsSideBySide", "1x2,2x3,1", "112221", true},
    {"Empty", "", "", true},
    {"NotADigit", "1231", "character 3, '3', is not", false},
    {"CountMissing", "1x", "character 3: after 1x comes a count", false},
    {"CountNotEnded", "1x2a", "character 4: after 1x comes a count", false},
    {"CountTooLong", "1x1234567", "character 9: after 1x comes a count", false},
    {"NoDigitBefore", "x2", "character 1, 'x', is not", false},
};

TEST_P(ScheduleWritten, ReadsAsItsDigits) {
  const Written &case_ = GetParam();
  std::string why;
  const auto digits = search::Expanded(case_.schedule, why);
  ASSERT_EQ(digits.has_value(), case_.valid) << why;
  if (case_.valid) {
    EXPECT_EQ(*digits, case_.digits);
    // Written short and read again, the same digits.
    std::string again;
    EXPECT_EQ(search::Expanded(search::Shortened(*digits), again), *digits)
        << again;
  } else {
    EXPECT_EQ(why.rfind(case_.digits, 0), 0U) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Schedules, ScheduleWritten, testing::ValuesIn(written),
                         [](const auto &each) { return each.param.name; });

TEST(ScheduleWritten, ShortensRunsOfEightOrMore) {
  EXPECT_EQ(search::Shortened("1111111"), "1111111");
  EXPECT_EQ(search::Shortened("11111111"), "1x8");
  EXPECT_EQ(
      search::Shortened(std::string(57, '1') + "2" + std::string(9, '2') + "1"),
      "1x57,2x10,1");
}

// The wrong lines of a transcript marked: each line the workers write that
// is not a creation text and three additions, wherever it stands among
// theirs, the first too; never a line of the banner, nor a blank line.
struct Lines {
  const char *name;
  std::string written;  // after the banner, as the workers write it
  bool closed;          // the closing blank line written
  // Each line after the banner's six: 'w' a worker line left unmarked,
  // '>' one marked, '.' a blank line, left unmarked.
  const char *marks;
};

void PrintTo(const Lines &lines, std::ostream *out) { *out << lines.name; }

class WrongLinesMarked : public testing::TestWithParam<Lines> {};

const std::string Whole1 =
    "\nString created by thread1" + texts::Repeat(", added by thread1", 3);
const std::string Whole2 =
    "\nString created by thread2" + texts::Repeat(", added by thread2", 3);

const Lines marked[] = {
    {"AllRight", Whole1 + Whole2 + Whole1, true, "www."},
    {"FirstShort", "\nString created by thread1" + Whole2, true, ">w."},
    {"FirstLong", Whole1 + ", added by thread2" + Whole2, false, ">w"},
    {"LastShort", Whole1 + Whole2 + "\nString created by thread2", false,
     "ww>"},
    {"TornInTheMiddle", Whole1 + "\nString created by thr" + Whole2, true,
     "w>w."},
    {"NothingWritten", "", true, "."},
};

TEST_P(WrongLinesMarked, MarksEachWorkerLineThatIsNotWhole) {
  const Lines &case_ = GetParam();
  const std::string transcript = explain::Opening() + case_.written +
                                 (case_.closed ? explain::Closing : "");
  const std::string got = search::Marked(transcript);
  // Each line of the transcript, in order, behind its mark.
  std::string marks;
  std::size_t line = 0;
  std::size_t from = 0;
  for (std::size_t at = 0; at < got.size(); ++line) {
    const std::size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos) << got;
    const std::string mark = got.substr(at, 4);
    const std::size_t next =
        std::min(transcript.find('\n', from), transcript.size());
    const std::string text = transcript.substr(from, next - from);
    EXPECT_EQ(got.substr(at + 4, end - at - 4), text) << "line " << line;
    from = next + 1;
    if (line < 6) {
      EXPECT_EQ(mark, "    ") << "banner line " << line << " marked";
    } else if (text.empty()) {
      EXPECT_EQ(mark, "    ") << "blank line " << line << " marked";
      marks += '.';
    } else {
      marks += mark == "  > " ? '>' : mark == "    " ? 'w' : '?';
    }
    at = end + 1;
  }
  EXPECT_EQ(marks, case_.marks) << got;
}

INSTANTIATE_TEST_SUITE_P(Transcripts, WrongLinesMarked,
                         testing::ValuesIn(marked),
                         [](const auto &each) { return each.param.name; });

// The in-process run's output for the same schedule: the engine every
// other test of the locked steps holds to.
std::string InProcess(const std::string &digits) {
  search::ControlledRun run;
  const std::string fault = search::Replay(run, digits);
  EXPECT_EQ(fault, "");
  return run.Output();
}

// Schedules of the locked steps of the whole run: strict turns, each worker
// first, and one with the lock handed over at every third step.
const std::string whole[] = {
    texts::Repeat("12", 26),
    "1x26,2x26",
    "2x26,1x26",
    texts::Repeat("1122", 13),
};

// Access steps need the trap flag: natively on x86-64, with no sanitizer.
class Stepped : public testing::Test {
 protected:
  void SetUp() override {
    if (!search::CanRunAccessSteps()) {
      GTEST_SKIP() << "this build cannot step one access";
    }
  }
};

class SteppedProgramLoop : public Stepped,
                           public testing::WithParamInterface<std::string> {};

TEST_P(SteppedProgramLoop, MakesTheLockedStepsAloneAndWritesTheSame) {
  std::string why;
  const std::string digits = *search::Expanded(GetParam(), why);
  const Isolated run = search::RunIsolated(digits, true);
  ASSERT_EQ(run.end, Isolated::End::Ended) << run.detail;
  EXPECT_TRUE(run.faults.empty()) << run.faults.front();
  EXPECT_EQ(run.broken, "");
  ASSERT_EQ(run.stops.size(), 2U * search::Steps);
  // Giving the lock to either worker is no preemption: only a switch away
  // from a worker at an access is one, and this loop stops at none.
  for (const search::Stop &stop : run.stops) {
    EXPECT_FALSE(stop.atAccess[0] || stop.atAccess[1]);
    EXPECT_EQ(stop.preemptions, 0);
  }
  for (const search::Told &step : run.steps) {
    EXPECT_FALSE(step.access) << step.told;
    EXPECT_EQ(step.line.rfind("src/workers.cpp:", 0), 0U) << step.line;
  }
  EXPECT_EQ(run.output, InProcess(digits));
  EXPECT_EQ(search::Badly(run), "");
}

INSTANTIATE_TEST_SUITE_P(Whole, SteppedProgramLoop, testing::ValuesIn(whole));

TEST_F(Stepped, GoesOnWithTheWorkerThatWentLast) {
  // No digit at all: thread1 goes first, and on while it can.
  const Isolated run = search::RunIsolated("", false);
  ASSERT_EQ(run.end, Isolated::End::Ended) << run.detail;
  EXPECT_EQ(run.output, InProcess(std::string(26, '1') + std::string(26, '2')));
}

TEST_F(Stepped, RefusesAStepTheRunDoesNotHave) {
  const Isolated run = search::RunIsolated(std::string(27, '1'), false);
  EXPECT_EQ(run.end, Isolated::End::Refused);
  EXPECT_EQ(run.detail,
            "step 27: thread1 has ended: the schedule asks for a step this "
            "run does not have");
}

// The search a fault sets off finds nothing wrong in the program's own
// loop: every run it makes writes a transcript the program can write.
TEST_F(Stepped, TheSearchAfterAFaultFindsNothingWrong) {
  const search::Consequence found =
      search::Search(search::PreemptionBound, false);
  EXPECT_FALSE(found.found) << found.schedule << ": " << found.badly;
}

// The check of the search's key on each run: a run past its schedule's
// digits that comes back to a stop it was at goes round for ever, so one
// that came back and ended is told, by abort, naming both stops. Each stop
// below is (key, the worker before it, the worker chosen).
struct KeyCase {
  const char *name;
  Isolated::End end;
  std::size_t digits;
  std::vector<std::array<int, 3>> stops;
  const char *told;  // the abort's message, or nullptr: no abort
};

void PrintTo(const KeyCase &key, std::ostream *out) { *out << key.name; }

const KeyCase keyCases[] = {
    {"EndsAfterComingBack",
     Isolated::End::Ended,
     0,
     {{1, -1, 0}, {2, 0, 0}, {2, 0, 1}},
     "the search's key is blind: schedule 112 is at stop 3 where it was at "
     "stop 2, and the run still ends"},
    {"HangsAfterComingBack",
     Isolated::End::Stuck,
     0,
     {{1, -1, 0}, {2, 0, 0}, {2, 0, 1}},
     "the search's key is blind: schedule 112 is at stop 3 where it was at "
     "stop 2, and the run still hangs"},
    {"BackPastOneDigit",
     Isolated::End::Ended,
     1,
     {{1, -1, 1}, {2, 1, 1}, {2, 1, 0}},
     "the search's key is blind: schedule 221 is at stop 3 where it was at "
     "stop 2, and the run still ends"},
    // Going round for ever is what coming back means.
    {"NeverEnds",
     Isolated::End::Endless,
     0,
     {{1, -1, 0}, {2, 0, 0}, {2, 0, 0}},
     nullptr},
    // The schedule's own digits may lead back: each chose its worker.
    {"BackWithinItsDigits",
     Isolated::End::Ended,
     2,
     {{1, -1, 0}, {2, 0, 0}, {2, 0, 1}},
     nullptr},
    // Another worker went before: the run's own choice there differs.
    {"AnotherWorkerBefore",
     Isolated::End::Ended,
     0,
     {{1, -1, 0}, {2, 0, 1}, {2, 1, 0}},
     nullptr},
    {"NeverBack", Isolated::End::Ended, 0, {{1, -1, 0}, {2, 0, 1}}, nullptr},
    // A crash may be the run's own alarm, and a refused schedule ends at a
    // digit: neither ends by what the stops hold.
    {"CrashesAfterComingBack",
     Isolated::End::Crashed,
     0,
     {{1, -1, 0}, {2, 0, 0}, {2, 0, 0}},
     nullptr},
    {"RefusedAfterComingBack",
     Isolated::End::Refused,
     0,
     {{1, -1, 0}, {2, 0, 0}, {2, 0, 0}},
     nullptr},
};

class KeyChecked : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyChecked, StopsTheSearchOnlyWhereTheRunCameBackAndEnded) {
  const KeyCase &key = GetParam();
  Isolated run;
  run.end = key.end;
  for (const auto &[digest, last, chosen] : key.stops) {
    search::Stop stop;
    stop.key = static_cast<std::uint64_t>(digest);
    stop.last = last;
    stop.chosen = chosen;
    run.stops.push_back(stop);
  }
  if (key.told == nullptr) {
    search::CheckKeys(run, key.digits);
    return;
  }
  EXPECT_EXIT(search::CheckKeys(run, key.digits),
              testing::KilledBySignal(SIGABRT), key.told);
}

INSTANTIATE_TEST_SUITE_P(Runs, KeyChecked, testing::ValuesIn(keyCases),
                         [](const auto &key) { return key.param.name; });

}  // namespace
