// Every schedule, not a sample. The real worker routines run under the
// controlled services (search/), which let the test pick who takes the
// lock at each EnterCriticalSection, and which catch any touch of the text
// or of standard output with the lock free.
//
// How it fits together:
// - search/run.h: LockedStep, the rule every step is judged by, and
//   ControlledRun, one run from an empty text: Step() makes one locked step
//   and judges it; Finish() judges the end; State() is what the search keys
//   on, each worker's steps and the text, and what the checks remember. The
//   steps are counted once, by the services; the schedule string is the
//   run's history, for messages and replays.
// - Explore(), here: depth first, each state once. A run goes on while it
//   finds new states; at a state seen before it is taken on to its end all
//   the same (RunToTheEnd), each step judged, to check that a step depends
//   on nothing but the state. Every choice passed by is replayed later from
//   an empty text.
// - KnownSchedule, here: schedules worked out by hand, with their output.
// - The replay of one schedule, step by step, is the explainer's:
//   shared-text-explain --replay=1122...
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "consequence.h"
#include "fault_place.h"
#include "host.h"
#include "run.h"
#include "texts.h"

namespace {

using search::ControlledRun;
using search::Digit;
using search::Replay;
using search::RunToTheEnd;
using search::Steps;

struct Exploration {
  std::size_t states = 0;
  long steps = 0;               // steps tried: each state's choices, once each
  long replays = 0;             // runs started again from an empty text
  std::size_t ends = 0;         // states with no step out
  std::uint64_t schedules = 0;  // runs from the start to an end by locked steps
  long failedTries = 0;         // steps that are a try that fails
  double seconds = 0;
  std::string failure;
  std::string failedAt;  // the schedule of the run that failed
  // States once both workers have moved, by passes: [thread2's][thread1's].
  int byPasses[Steps][Steps] = {};
};

// The states by passes as a grid, thread1's passes along, thread2's up.
std::string Grid(const Exploration &found) {
  std::ostringstream grid;
  int all = 0;
  grid << "states once both workers have moved, by passes: thread1's along, "
          "thread2's up\n";
  for (int n = Steps - 1; n >= 0; --n) {
    grid << std::setw(2) << n << " |";
    for (int m = 0; m < Steps; ++m) {
      grid << std::setw(3) << found.byPasses[n][m];
      all += found.byPasses[n][m];
    }
    grid << "\n";
  }
  grid << "   +" << std::string(std::size_t{3} * Steps, '-') << "\n    ";
  for (int m = 0; m < Steps; ++m) {
    grid << std::setw(3) << m;
  }
  grid << "\nin all: " << all << "\n";
  return grid.str();
}

// The steps out of each state seen, as the states they lead to.
using Graph = std::unordered_map<std::string, std::vector<std::string>>;

// How many runs lead from state to an end: every schedule is one.
std::uint64_t RunsFrom(const std::string &state, const Graph &next,
                       std::unordered_map<std::string, std::uint64_t> &memo) {
  if (const auto known = memo.find(state); known != memo.end()) {
    return known->second;
  }
  const std::vector<std::string> &after = next.at(state);
  const std::uint64_t runs = std::accumulate(
      after.begin(), after.end(), std::uint64_t{after.empty() ? 1u : 0u},
      [&](std::uint64_t sum, const std::string &to) {
        return sum + RunsFrom(to, next, memo);
      });
  return memo[state] = runs;
}

// The most states the search visits before it gives up. A worker that
// keeps a count of its own makes more states than its steps and the text
// tell, and may make far too many to visit: more than 300,000 for the
// mutants own_count_texts_found and own_count_comebacks. A correct loop may
// leave values on its stack or in its registers that its steps never read:
// measured (idle machine, 15 CPUs), the most of tests/correct_loops/ was
// 25,177 states for writes_returned.cpp, optimised or not, in 2.2 s and
// 28 MB; 8,083 for length_kept.cpp unoptimised and texts_by_pointer.cpp
// optimised. The bound is more than twice the most, which each correct-loop
// test checks (SEARCH_MARGIN). Stopped there (load 4 on 15 CPUs), a
// mutant own_count_* took 4.1 to 4.9 s and 39 MB, and 7.3 s with the
// step-by-step search after it: about twice the CPU time of the program's
// loop's search, so well inside search_timeout (tests/CMakeLists.txt)
// where that search's loaded times were measured.
constexpr std::size_t Bound = 60000;

// Where a worker's own state first told two runs apart that its steps and
// the text do not: for the message at the bound.
class FirstSplit {
 public:
  void Saw(const std::string &state, const std::string &schedule) {
    const std::size_t mark = state.find(search::OwnMark);
    const std::string own = state.substr(mark);
    const auto [first, isNew] =
        seen_.emplace(state.substr(0, mark), std::make_pair(own, schedule));
    if (isNew || !told_.empty()) {
      return;
    }
    // own is "|own FIRST,SECOND": which of the two differs?
    const std::string &was = first->second.first;
    const bool firstDiffers =
        own.substr(0, own.find(',')) != was.substr(0, was.find(','));
    told_ = "after schedules " + first->second.second + " and " + schedule +
            ", which leave the workers the same steps and the same text, " +
            search::Name(firstDiffers ? 0 : 1) +
            "'s registers or stack at its EnterCriticalSection differ";
  }
  [[nodiscard]] const std::string &Told() const { return told_; }

 private:
  // Each state by its steps and text: what the workers kept of their own,
  // and the schedule that came there first.
  std::unordered_map<std::string, std::pair<std::string, std::string>> seen_;
  std::string told_;
};

std::string PastTheBound(const FirstSplit &split) {
  return "the search stopped at its bound of " + std::to_string(Bound) +
         " states: the workers keep more of their own than their steps and "
         "the text tell" +
         (split.Told().empty() ? "" : ". First seen " + split.Told()) +
         ". A worker's registers or stack differ so where it keeps something "
         "from one step to the next: a count of its own, or a value its "
         "steps leave there, a local kept or a count it returns, which "
         "multiplies the states the search must try the steps from.";
}

// The choices out of a state: each worker's locked step, and its try that
// fails, as a schedule writes them.
std::vector<char> Choices(const ControlledRun &run) {
  std::vector<char> choices;
  for (int worker = 0; worker < 2; ++worker) {
    if (run.CanStep(worker)) {
      choices.push_back(Digit(worker));
    }
    if (run.CanFail(worker)) {
      choices.push_back(search::FailDigit(worker));
    }
  }
  return choices;
}

// Depth first over the choice of worker at each lock, visiting each state
// once: a run goes on while it finds new states, and every choice it passes
// by is left as a schedule to replay later. Where a try may fail, that is a
// choice too; the schedules counted are those of locked steps alone, the
// ones a loop that never tries makes, and lockSteps holds only theirs.
// Every run finds fill where nothing was written yet (host.h).
Exploration Explore(unsigned char fill) {
  search::host::LayFill(fill);
  Exploration found;
  FirstSplit split;
  const auto start = std::chrono::steady_clock::now();
  Graph next;
  Graph lockSteps;
  const auto leads = [&](const std::string &from, const std::string &to,
                         char choice) {
    next[from].push_back(to);
    lockSteps.emplace(to, std::vector<std::string>{});
    if (search::WorkerOf(choice) >= 0 &&
        choice == Digit(search::WorkerOf(choice))) {
      lockSteps[from].push_back(to);
    } else {
      ++found.failedTries;
    }
  };
  std::string initial;
  std::vector<std::string> pending{""};
  while (!pending.empty() && found.failure.empty()) {
    const std::string schedule = pending.back();
    pending.pop_back();
    ControlledRun run;
    if (schedule.empty()) {
      initial = run.State();
    } else {
      // A choice passed by: the step it names leads out of a state seen.
      ++found.replays;
      ++found.steps;
      found.failure = Replay(run, schedule.substr(0, schedule.size() - 1));
      const std::string from = run.State();
      if (found.failure.empty()) {
        found.failure = Replay(run, schedule.substr(schedule.size() - 1));
      }
      leads(from, run.State(), schedule.back());
    }
    std::string state = run.State();
    while (found.failure.empty() &&
           next.emplace(state, std::vector<std::string>{}).second) {
      split.Saw(state, run.Schedule());
      if (next.size() > Bound) {
        found.failure = PastTheBound(split);
        break;
      }
      if (run.StepsOf(0) > 0 && run.StepsOf(1) > 0) {
        ++found.byPasses[run.StepsOf(1) - 1][run.StepsOf(0) - 1];
      }
      lockSteps.emplace(state, std::vector<std::string>{});
      const std::vector<char> choices = Choices(run);
      if (choices.empty()) {
        found.failure = run.Ended() ? run.Finish() : run.Stuck();
        break;
      }
      for (std::size_t i = choices.size() - 1; i > 0; --i) {
        pending.push_back(run.Schedule() + choices[i]);
      }
      ++found.steps;
      const std::string from = std::move(state);
      found.failure = Replay(run, std::string(1, choices[0]));
      state = run.State();
      leads(from, state, choices[0]);
    }
    if (found.failure.empty() && !run.Ended()) {
      found.failure = RunToTheEnd(run);
    }
    if (!found.failure.empty()) {
      found.failedAt = run.Schedule();
    }
  }
  found.states = next.size();
  found.ends = static_cast<std::size_t>(
      std::count_if(next.begin(), next.end(),
                    [](const auto &state) { return state.second.empty(); }));
  if (found.failure.empty()) {
    std::unordered_map<std::string, std::uint64_t> memo;
    found.schedules = RunsFrom(initial, lockSteps, memo);
  }
  found.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return found;
}

// What a search found, its time aside: the same for any fill, unless a
// worker reads what was never written. The grid only where asked.
std::string Outcome(const Exploration &found, bool grid = true) {
  std::ostringstream outcome;
  outcome << found.states << " states, " << found.steps << " steps, "
          << found.replays << " replays, " << found.ends << " end states, "
          << found.schedules << " schedules\n"
          << (grid ? Grid(found) : "") << found.failure;
  return outcome.str();
}

std::string Hex(unsigned char byte) {
  std::ostringstream hex;
  hex << "0x" << std::hex << std::uppercase << int{byte};
  return hex.str();
}

// Words on one line, their line breaks as \n.
std::string OneLine(const std::string &words) {
  std::string line;
  for (const char character : words) {
    line += character == '\n' ? std::string("\\n") : std::string(1, character);
  }
  return line;
}

// The text on one line, quoted.
std::string Quoted(const std::string &text) {
  return "\"" + OneLine(text) + "\"";
}

// What a run of schedule under fill shows of the workers: a fault, the
// text, their counts, the output, who may go on; their own state aside,
// which holds the fill itself.
std::string Seen(unsigned char fill, const std::string &schedule) {
  search::host::LayFill(fill);
  std::string seen;
  {  // the output is taken once standard output is the test's again
    ControlledRun run;
    const std::string fault = Replay(run, schedule);
    std::string state = run.State();
    state.erase(state.find(search::OwnMark));
    seen = "text " + Quoted(run.Text()) + ", counts " +
           state.substr(run.Text().size() + 1) +
           " (each one's steps, each one's yields, writes, who wrote last, who "
           "must take the lock next after a failed try, or -1)" +
           (run.Ended() ? ", ended" : "") +
           (run.CanStep(0) ? ", thread1 may lock" : "") +
           (run.CanStep(1) ? ", thread2 may lock" : "") + ", output " +
           std::to_string(run.Output().size()) + " bytes" +
           (fault.empty() ? "" : ", fault: " + fault);
  }
  return seen;
}

// The searches under the two fills found other things: where runs of the
// schedule that failed first part between them.
std::string NeverWritten(const Exploration &first, const Exploration &second) {
  using search::host::FirstFill;
  using search::host::SecondFill;
  std::ostringstream told;
  told << "reads what was never written: the search's verdict depends on the "
          "bytes a worker's stack and the text's room held before anything "
          "wrote them, "
       << Hex(FirstFill) << " in one search and " << Hex(SecondFill)
       << " in the other";
  const std::string &schedule =
      first.failure.empty() ? second.failedAt : first.failedAt;
  bool parted = false;
  for (std::size_t length = 0; length <= schedule.size() && !parted; ++length) {
    const std::string prefix = schedule.substr(0, length);
    const std::string one = Seen(FirstFill, prefix);
    const std::string other = Seen(SecondFill, prefix);
    parted = one != other;
    if (parted) {
      told << ". They part at schedule "
           << (prefix.empty() ? std::string("(no locked step yet)") : prefix)
           << ":\nunder " << Hex(FirstFill) << ", " << one << ";\nunder "
           << Hex(SecondFill) << ", " << other;
    }
  }
  if (!parted) {
    told << ". Runs of schedule "
         << (schedule.empty() ? std::string("(no locked step yet)") : schedule)
         << " part in nothing the workers do, only in what they keep of "
            "their own, their registers or stack";
  }
  search::host::LayFill(FirstFill);
  told << ".\nThe search under " << Hex(FirstFill) << ": "
       << Outcome(first, false) << "\nThe search under " << Hex(SecondFill)
       << ": " << Outcome(second, false);
  return told.str();
}

// Two searches under one fill, the first and a later one of the process,
// that differ: something a run left outlives it.
std::string Outlived(const Exploration &first, const Exploration &later) {
  search::host::LayFill(search::host::FirstFill);
  return "the search's verdict depends on what an earlier search of the "
         "process left behind, not on the fill: the first search under " +
         Hex(search::host::SecondFill) +
         " and a later one under the same fill differ. A static that a "
         "worker builds on its first call, or other state of the loop's that "
         "outlives a run, does that. The process's first search is the "
         "verdict: it is the program's first run.\nThe first search: " +
         Outcome(first, false) + "\nThe later search: " + Outcome(later, false);
}

// The search's verdict, for the line the search preset ends with
// (tests/show_verdicts.cmake): written to the folder SEARCH_VERDICTS names,
// in the file named, where it is set. A learner reads the first line of
// what failed and the commands that show it, not GoogleTest's whole report.
void Verdict(const std::string &file, const std::string &words) {
  const char *folder = std::getenv("SEARCH_VERDICTS");  // NOLINT
  if (folder != nullptr) {
    std::ofstream(std::string(folder) + "/" + file) << words << "\n";
  }
}

// What failed, without its replay hint, or, where there is none, its first
// line, with its place in the loop's source where the build can tell it;
// what the loop then goes on to do, where told; and the replay and the page
// of the schedule, each a command from the top of the tree.
std::string Failed(const std::string &failure, const std::string &schedule,
                   const std::string &consequence = "") {
  const std::string fault = search::WithoutReplay(failure);
  std::string told = OneLine(fault.size() < failure.size()
                                 ? fault
                                 : failure.substr(0, failure.find('\n')));
  if (const std::string place = search::FaultPlace(schedule, failure);
      !place.empty()) {
    told += (place.compare(0, 3, "at ") == 0 ? ", " : "; ") + place;
  }
  // The report's run that ends badly: ":\nschedule DIGITS: how", then
  // what it wrote or its replay.
  const std::size_t then = consequence.find(":\nschedule ");
  if (then != std::string::npos) {
    const std::size_t from = then + 2;
    const std::size_t to =
        std::min(consequence.find("\nwhat it wrote (", from),
                 consequence.find("\n  see it step by step: ", from));
    told += "\n  then " + OneLine(consequence.substr(from, to - from));
  }
  const std::string replay =
      std::string(search::Explainer) + " --replay=" + schedule;
  return told + "\n  see it step by step: " + replay +
         "\n  see it on a page: " + search::Explainer +
         " --html page.html --replay=" + schedule;
}

// Ways to choose k of n.
std::uint64_t Choose(std::uint64_t n, std::uint64_t k) {
  std::uint64_t ways = 1;
  for (std::uint64_t i = 0; i < k; ++i) {
    ways = ways * (n - i) / (i + 1);
  }
  return ways;
}

// Every reachable state, each checked on the way in and on every way out.
// Counted by hand: after the first lock, a state is fixed by the steps each
// worker has made and by who made the last write and the additions since
// (or, before the first write, who created the text). Summed over all pairs
// of step counts that is 4,521 states with 8,680 steps out of them. Every
// schedule is a path through them, and no path is missing: as many paths
// from the first state to an end as ways to place 26 locked steps of thread1
// among 52.
//
// Those are the figures of the program's own loop, asserted natively and
// on Windows on tests/shipped/workers.cpp, the loop as shipped:
// src/workers.cpp, which a learner edits, is searched with
// SEARCH_OF_ANOTHER_LOOP, held to the rules alone, its own figures told.
// Another loop that keeps the rules (tests/correct_loops/) must pass the search
// as well, but it may make more states, built without optimisation or not (see
// Bound).
//
// What it prints, the counts and the grid, goes also to the file that
// SEARCH_SUMMARY names, once the search has passed: the check of the
// documents' figures (readme.explorer) reads them there rather than
// searching again. A summary left by an earlier search is removed first.
//
// The search runs twice, each under a fill of its own (host.h): a verdict
// or a figure that differs between the two is a read of what was never
// written, told as that before anything else.
TEST(Explorer, EveryReachableStateKeepsTheRules) {
  const char *summaryFile = std::getenv("SEARCH_SUMMARY");  // NOLINT
  if (summaryFile != nullptr) {
    std::remove(summaryFile);
  }
  const Exploration again = Explore(search::host::SecondFill);
  const Exploration found = Explore(search::host::FirstFill);
  if (!(Outcome(found) == Outcome(again))) {
    // The two differ in their fill, and in that the second came after the
    // first in one process: a later search under the first one's fill
    // tells which.
    const Exploration later = Explore(search::host::SecondFill);
    if (!(Outcome(later) == Outcome(again))) {
      Verdict("Explorer.txt", Failed(Outlived(again, later), again.failedAt));
      FAIL() << Outlived(again, later);
    }
    Verdict("Explorer.txt",
            Failed(NeverWritten(found, again),
                   found.failure.empty() ? again.failedAt : found.failedAt));
    FAIL() << NeverWritten(found, again);
  }
  std::ostringstream summary;
  summary << found.states << " states, " << found.steps << " steps, "
          << found.replays << " replays, " << found.ends << " end states, "
          << found.schedules << " schedules, " << found.seconds << " s"
          << (found.failedTries > 0
                  ? ", " + std::to_string(found.failedTries) + " failed tries"
                  : std::string())
          << "\n"
          << Grid(found);
  std::cout << summary.str() << "the same under a second fill, "
            << Hex(search::host::SecondFill) << ", searched in "
            << again.seconds << " s\n";
  // What a broken loop goes on to do, searched only once it has failed.
  if (!found.failure.empty()) {
    const std::string consequence = search::ConsequenceOf();
    Verdict("Explorer.txt", Failed(found.failure, found.failedAt, consequence));
    FAIL() << found.failure << "\n" << consequence;
  }
  EXPECT_EQ(found.schedules, Choose(std::uint64_t{2} * Steps, Steps));
  EXPECT_EQ(found.schedules, 495918532948104u);
  // A correct loop of tests/correct_loops/ must leave the bound its margin:
  // it may make at most half the states the search visits.
  if (std::getenv("SEARCH_MARGIN") != nullptr) {  // NOLINT
    EXPECT_LE(2 * found.states, Bound)
        << "the margin of the bound is gone: raise it, with its measurements";
  }
#ifndef SEARCH_OF_ANOTHER_LOOP
  EXPECT_EQ(found.states, 4521u);
  EXPECT_EQ(found.steps, 8680);
  EXPECT_EQ(found.ends, 8u);
  EXPECT_EQ(found.replays, 4167);
#endif
  if (HasFailure()) {
    Verdict("Explorer.txt", "the search found " + std::to_string(found.states) +
                                " states, " + std::to_string(found.steps) +
                                " steps and " +
                                std::to_string(found.schedules) +
                                " schedules, not the figures its check asks");
  } else {
    Verdict("passed.txt", "the search passed: " + std::to_string(found.states) +
                              " states, " + std::to_string(found.steps) +
                              " steps, every one keeping the rules");
  }
  if (summaryFile != nullptr && !HasFailure()) {
    std::ofstream file(summaryFile);
    file << summary.str();
    file.close();
    ASSERT_TRUE(file) << "cannot write the search's summary to " << summaryFile;
  }
}

struct Known {
  const char *name;
  std::string schedule;
  std::string output;
  std::string left;
};

void PrintTo(const Known &known, std::ostream *out) { *out << known.name; }

class KnownSchedule : public testing::TestWithParam<Known> {};

using texts::Repeat;
using texts::Text;

// Worked out by hand from the steps each schedule names.
const Known knownSchedules[] = {
    // A late start: thread1 makes all its passes before thread2's creation
    // check, which finds thread1's text of 44 characters and leaves it.
    {"Thread1First", std::string(26, '1') + std::string(26, '2'),
     Repeat(Text('1', "111"), 6) + Text('1', "122") +
         Repeat(Text('2', "222"), 5),
     Text('2', "22")},
    {"Thread2First", std::string(26, '2') + std::string(26, '1'),
     Repeat(Text('2', "222"), 6) + Text('2', "211") +
         Repeat(Text('1', "111"), 5),
     Text('1', "11")},
    // Strict turns: thread1 creates, thread2's check leaves it; every fourth
    // pass is thread2's, so thread2 writes and restarts every text.
    {"TakingTurns", Repeat("12", 26),
     Text('1', "121") + Repeat(Text('2', "121"), 11), Text('2', "12")},
};

TEST_P(KnownSchedule, WritesWhatItsStepsMake) {
  const Known &known = GetParam();
  std::string fault;
  std::string output;
  std::string left;
  std::string reached;
  bool ended = false;
  {  // judged once the run is over and standard output is the test's again
    ControlledRun run;
    fault = Replay(run, known.schedule);
    reached = run.Schedule();
    ended = run.Ended();
    output = run.Output();
    left = run.Text();
  }
  if (!fault.empty() || !ended || output != known.output ||
      left != known.left) {
    Verdict(std::string("ByHand.") + known.name + ".txt",
            Failed("worked out by hand, " +
                       (fault.empty() ? "schedule " + std::string(known.name) +
                                            ": the loop wrote other than its "
                                            "steps make, or did not end"
                                      : fault),
                   reached));
  }
  ASSERT_TRUE(fault.empty()) << fault;
  EXPECT_TRUE(ended);
  EXPECT_EQ(output, known.output);
  EXPECT_EQ(left, known.left);
}

INSTANTIATE_TEST_SUITE_P(ByHand, KnownSchedule,
                         testing::ValuesIn(knownSchedules),
                         [](const auto &known) { return known.param.name; });

// At a state seen before the search takes the run on to its end taking
// turns, the most the two workers can mix, and the schedule it took is the
// one a fault found there is told with: from thread1's first step, strict
// turns; once one worker has made all its steps, the other's to the end.
TEST(RunToTheEnd, TakesTurnsThenTheWorkerLeft) {
  const struct {
    std::string prefix;
    const char *known;
  } cases[] = {{"1", "TakingTurns"},
               {std::string(26, '1'), "Thread1First"},
               {std::string(26, '2'), "Thread2First"}};
  for (const auto &each : cases) {
    const Known *const found = std::find_if(
        std::begin(knownSchedules), std::end(knownSchedules),
        [&](const Known &k) { return std::string(k.name) == each.known; });
    ASSERT_NE(found, std::end(knownSchedules)) << each.known;
    const Known &known = *found;
    std::string fault;
    std::string schedule;
    std::string output;
    {  // judged once the run is over and standard output is the test's again
      ControlledRun run;
      fault = Replay(run, each.prefix);
      if (fault.empty()) {
        fault = RunToTheEnd(run);
      }
      schedule = run.Schedule();
      output = run.Output();
    }
    EXPECT_EQ(fault, "") << "from " << each.prefix;
    EXPECT_EQ(schedule, known.schedule) << "from " << each.prefix;
    EXPECT_EQ(output, known.output) << "from " << each.prefix;
  }
}

}  // namespace
