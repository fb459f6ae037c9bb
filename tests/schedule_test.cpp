// Every schedule, not a sample. The real worker routines run under the
// controlled services (controlled/), which let the test pick who takes the
// lock at each EnterCriticalSection, and which catch any touch of the text
// or of standard output with the lock free.
//
// How this file fits together, top to bottom:
// - LockedStep: what one locked step must leave and write, given the text
//   it finds; the rule every step is judged by.
// - ControlledRun: one run from an empty text. Step() makes one locked step
//   and judges it; Finish() judges the end; State() is what the search
//   keys on: each worker's steps and the text, and what the checks remember.
//   The steps are counted once, by the services (Of(worker).steps); the
//   schedule string is the run's history, for messages and replays.
// - Explore(): depth first, each state once. A run goes on while it finds
//   new states; at a state seen before it is taken on to its end all the
//   same (RunToTheEnd), each step judged, to check that a step depends on
//   nothing but the state. Every choice passed by is replayed later from an
//   empty text.
// - KnownSchedule: schedules worked out by hand, with their whole output.
// - The replay tool, main(): one schedule step by step.
//
// A schedule is written as the digits of the workers in the order they take
// the lock: "1122" is thread1's creation check and first pass, then
// thread2's. To see one step by step:
//   schedule_test --replay=1122...
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "controlled/scheduler.h"
#include "texts.h"
#include "workers.h"

CRITICAL_SECTION SharedTextLock;

namespace {

using texts::IsText;

constexpr std::size_t PrintThreshold = 70;
constexpr int Steps = 26;  // the creation check and 25 passes
constexpr int Lines = 12;

char Digit(int worker) { return static_cast<char>('1' + worker); }
std::string Name(int worker) { return std::string("thread") + Digit(worker); }

// A worker's locked step, by the steps it made before: its creation check,
// then its passes from 1.
std::string StepOf(int worker, int stepsBefore) {
  return Name(worker) + (stepsBefore == 0
                             ? "'s creation check"
                             : "'s pass " + std::to_string(stepsBefore));
}

// What one locked step must leave and write, given the text it found.
struct Outcome {
  std::string text;
  std::string written;
};

Outcome LockedStep(int worker, bool creation, const std::string &found) {
  const std::string created = texts::Created(Digit(worker));
  if (creation) {
    return {found.empty() ? created : found, ""};
  }
  if (found.size() >= PrintThreshold) {
    return {created, found};
  }
  return {found + texts::Added(Digit(worker)), ""};
}

// One run of both workers from an empty text, one checked step at a time.
class ControlledRun {
 public:
  ControlledRun() : scheduler_(Thread1Proc, Thread2Proc, text_) {}

  [[nodiscard]] const std::string &Schedule() const { return schedule_; }
  [[nodiscard]] const std::string &Text() const { return text_.Get(); }
  [[nodiscard]] std::string Output() const { return scheduler_.Output(); }
  // Locked steps the worker has made.
  [[nodiscard]] int StepsOf(int worker) const {
    return scheduler_.Of(worker).steps;
  }
  [[nodiscard]] bool CanStep(int worker) const {
    return scheduler_.CanStep(worker);
  }
  [[nodiscard]] bool Ended() const {
    return scheduler_.Of(0).ended && scheduler_.Of(1).ended;
  }

  // The worker takes the lock for one step. Returns what the step did wrong,
  // or nothing.
  std::string Step(int worker) {
    const controlled::Worker was = scheduler_.Of(worker);
    const std::string before = Text();
    const std::size_t faultsBefore = scheduler_.Faults().size();
    scheduler_.Step(worker);
    schedule_ += Digit(worker);
    const controlled::Worker &now = scheduler_.Of(worker);
    const std::string output = scheduler_.Output();
    const std::string written = output.substr(outputSize_);
    outputSize_ = output.size();
    if (firstLocker_ < 0) {
      firstLocker_ = worker;
    }

    if (scheduler_.Faults().size() > faultsBefore) {
      return Failure(scheduler_.Faults()[faultsBefore]);
    }
    const bool creation = was.steps == 0;
    const std::string what = StepOf(worker, was.steps);
    const Outcome expected = LockedStep(worker, creation, before);
    const bool full = !expected.written.empty();
    const std::string on =
        " on a text of " + std::to_string(before.size()) + " characters ";
    if (written != expected.written) {
      return Failure(what + on + "wrote \"" + written + "\"" +
                     (full ? ", not the text" : ""));
    }
    if (Text() != expected.text) {
      return Failure(what + on + "left \"" + Text() + "\", not \"" +
                     expected.text + "\"" +
                     (full ? ": the write and the restart are one step" : ""));
    }
    if (now.yields - was.yields != (creation ? 0 : 1)) {
      return Failure(what + " yielded " +
                     std::to_string(now.yields - was.yields) + " times");
    }
    if (!written.empty()) {
      if (!IsText(written, 3)) {
        return Failure(what + " wrote \"" + written +
                       "\", not a creation text and three additions");
      }
      const int creator = (writes_ == 0 ? firstLocker_ : lastWriter_);
      if (written.rfind(texts::Created(Digit(creator)), 0) != 0) {
        return Failure(what + " wrote \"" + written +
                       "\", which should begin " +
                       (writes_ == 0 ? "with the creation text of the worker "
                                       "that took the lock first, "
                                     : "with the creation text of the writer "
                                       "of the text before, ") +
                       Name(creator));
      }
      lastWriter_ = worker;
      ++writes_;
    }
    return "";
  }

  // What the whole run did wrong, once both workers have ended.
  [[nodiscard]] std::string Finish() const {
    if (writes_ != Lines) {
      return Failure(std::to_string(writes_) + " texts written, not 12");
    }
    if (Text().size() != 62 || !IsText(Text(), 2)) {
      return Failure("left \"" + Text() +
                     "\", not a creation text and two additions");
    }
    for (int worker = 0; worker < 2; ++worker) {
      const controlled::Worker &record = scheduler_.Of(worker);
      if (record.steps != Steps || record.yields != Steps - 1) {
        return Failure(Name(worker) + " made " + std::to_string(record.steps) +
                       " locked steps and " + std::to_string(record.yields) +
                       " yields, not 26 and 25");
      }
    }
    return "";
  }

  // The state: each worker's locked steps and the text, with what the checks
  // remember of the past. In a sound run that is no more than the steps and
  // the text tell: yields and writes follow from the steps, and the worker
  // whose creation text a write must begin with is the text's own creator.
  [[nodiscard]] std::string State() const {
    const controlled::Worker &first = scheduler_.Of(0);
    const controlled::Worker &second = scheduler_.Of(1);
    const int remembered = writes_ == 0 ? firstLocker_ : lastWriter_;
    return Text() + '|' + std::to_string(first.steps) + ',' +
           std::to_string(second.steps) + ',' + std::to_string(first.yields) +
           ',' + std::to_string(second.yields) + ',' + std::to_string(writes_) +
           ',' + std::to_string(remembered);
  }

  [[nodiscard]] std::string Failure(const std::string &what) const {
    return "schedule " + schedule_ + ": " + what +
           "\n  see it step by step: schedule_test --replay=" + schedule_;
  }

 private:
  controlled::GuardedText text_;
  controlled::Scheduler scheduler_;
  std::string schedule_;
  std::size_t outputSize_ = 0;
  int firstLocker_ = -1;
  int lastWriter_ = -1;
  int writes_ = 0;
};

// Makes the steps a schedule names, each checked, and the end checks if it
// ends the run. Returns the first fault, or nothing.
std::string Replay(ControlledRun &run, const std::string &schedule) {
  for (const char digit : schedule) {
    const int worker = digit - '1';
    if ((worker != 0 && worker != 1) || !run.CanStep(worker)) {
      return run.Failure(std::string("worker ") + digit +
                         " cannot take the lock next");
    }
    std::string fault = run.Step(worker);
    if (!fault.empty()) {
      return fault;
    }
  }
  return run.Ended() ? run.Finish() : "";
}

// Takes a run that has come to a state seen before on to its end, each step
// checked: the search itself need not go on from there, but a worker whose
// steps depend on more than the state (a count of its own, say) shows it on
// the way. The workers take turns, where they can: the way on that mixes
// their histories most.
std::string RunToTheEnd(ControlledRun &run) {
  while (!run.Ended()) {
    int worker = 1 - (run.Schedule().back() - '1');
    if (!run.CanStep(worker)) {
      worker = 1 - worker;
    }
    if (!run.CanStep(worker)) {
      return run.Failure("no worker can take the lock");
    }
    if (std::string fault = run.Step(worker); !fault.empty()) {
      return fault;
    }
  }
  return run.Finish();
}

struct Exploration {
  std::size_t states = 0;
  long transitions = 0;         // steps tried: each state's choices, once each
  long replays = 0;             // runs started again from an empty text
  std::size_t ends = 0;         // states with no step out
  std::uint64_t schedules = 0;  // runs from the start to an end
  double seconds = 0;
  std::string failure;
};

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

// Depth first over the choice of worker at each lock, visiting each state
// once: a run goes on while it finds new states, and every choice it passes
// by is left as a schedule to replay later.
Exploration Explore() {
  Exploration found;
  const auto start = std::chrono::steady_clock::now();
  Graph next;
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
      ++found.transitions;
      found.failure = Replay(run, schedule.substr(0, schedule.size() - 1));
      const std::string from = run.State();
      if (found.failure.empty()) {
        found.failure = Replay(run, schedule.substr(schedule.size() - 1));
      }
      next[from].push_back(run.State());
    }
    while (found.failure.empty() &&
           next.emplace(run.State(), std::vector<std::string>{}).second) {
      std::vector<int> choices;
      for (int worker = 0; worker < 2; ++worker) {
        if (run.CanStep(worker)) {
          choices.push_back(worker);
        }
      }
      if (choices.empty()) {
        if (!run.Ended()) {
          found.failure = run.Failure("no worker can take the lock");
        }
        break;
      }
      for (std::size_t i = choices.size() - 1; i > 0; --i) {
        pending.push_back(run.Schedule() + Digit(choices[i]));
      }
      ++found.transitions;
      const std::string from = run.State();
      found.failure = run.Step(choices[0]);
      if (found.failure.empty() && run.Ended()) {
        found.failure = run.Finish();
      }
      next[from].push_back(run.State());
    }
    if (found.failure.empty() && !run.Ended()) {
      found.failure = RunToTheEnd(run);
    }
  }
  found.states = next.size();
  found.ends = static_cast<std::size_t>(
      std::count_if(next.begin(), next.end(),
                    [](const auto &state) { return state.second.empty(); }));
  if (found.failure.empty()) {
    std::unordered_map<std::string, std::uint64_t> memo;
    found.schedules = RunsFrom(initial, next, memo);
  }
  found.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return found;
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
// from the first state to an end as ways to place 26 lock steps of thread1
// among 52.
TEST(Explorer, EveryReachableStateKeepsTheRules) {
  const Exploration found = Explore();
  std::cout << found.states << " states, " << found.transitions
            << " transitions, " << found.replays << " replays, " << found.ends
            << " end states, " << found.schedules << " schedules, "
            << found.seconds << " s\n";
  ASSERT_TRUE(found.failure.empty()) << found.failure;
  EXPECT_EQ(found.states, 4521u);
  EXPECT_EQ(found.transitions, 8680);
  EXPECT_EQ(found.ends, 8u);
  EXPECT_EQ(found.replays, 4167);
  EXPECT_EQ(found.schedules, Choose(std::uint64_t{2} * Steps, Steps));
  EXPECT_EQ(found.schedules, 495918532948104u);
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
  bool ended = false;
  {  // judged once the run is over and standard output is the test's again
    ControlledRun run;
    fault = Replay(run, known.schedule);
    ended = run.Ended();
    output = run.Output();
    left = run.Text();
  }
  ASSERT_TRUE(fault.empty()) << fault;
  EXPECT_TRUE(ended);
  EXPECT_EQ(output, known.output);
  EXPECT_EQ(left, known.left);
}

INSTANTIATE_TEST_SUITE_P(ByHand, KnownSchedule,
                         testing::ValuesIn(knownSchedules),
                         [](const auto &known) { return known.param.name; });

// What one step did, in a reader's words.
std::string Action(const std::string &before, const std::string &after,
                   bool wrote) {
  const std::string length = std::to_string(after.size()) + " characters";
  if (wrote) {
    return "writes the text and restarts it: " + length;
  }
  if (before.empty()) {
    return "creates the text: " + length;
  }
  if (after == before) {
    return "finds the text made and leaves it";
  }
  return "adds to the text: " + length;
}

// A schedule the replay cannot run: the message says why.
std::string Unrunnable(const std::string &schedule) {
  if (schedule.empty() ||
      schedule.find_first_not_of("12") != std::string::npos) {
    return "--replay takes the digits 1 and 2 only, one for each lock step, "
           "not \"" +
           schedule + "\"";
  }
  for (int worker = 0; worker < 2; ++worker) {
    const auto times =
        std::count(schedule.begin(), schedule.end(), Digit(worker));
    if (times > Steps) {
      return Name(worker) + " takes the lock 26 times, not " +
             std::to_string(times);
    }
  }
  return "";
}

// Shows one schedule step by step into shown, then what it wrote. Exit 0 if
// every step kept the rules, 1 on a fault. The run takes standard output
// over while it lives, so what it shows is printed once it is over.
int Replayed(const std::string &schedule, std::ostream &shown) {
  ControlledRun run;
  int passes = 0;  // of the run, by both workers
  for (std::size_t at = 0; at < schedule.size(); ++at) {
    const int worker = schedule[at] - '1';
    const int steps = run.StepsOf(worker);
    const std::string before = run.Text();
    const std::size_t written = run.Output().size();
    const std::string fault = Replay(run, schedule.substr(at, 1));
    shown << "step " << at + 1 << ": " << StepOf(worker, steps) << " ";
    if (steps > 0) {
      shown << "(pass " << ++passes << " of the run) ";
    }
    shown << Action(before, run.Text(), run.Output().size() > written) << "\n";
    if (!fault.empty()) {
      shown << "FAULT: " << fault << "\n";
      return 1;
    }
  }
  if (!run.Ended()) {
    shown << "unfinished: " << Name(0) << " has " << Steps - run.StepsOf(0)
          << " lock steps left, " << Name(1) << " " << Steps - run.StepsOf(1)
          << "\nwritten so far:"
          << (run.Output().empty() ? " nothing" : run.Output())
          << "\nthe text now:" << run.Text() << "\n";
    return 0;
  }
  shown << "written:" << run.Output() << "\nleft unwritten:" << run.Text()
        << "\n";
  return 0;
}

int ShowReplay(const std::string &schedule) {
  if (const std::string why = Unrunnable(schedule); !why.empty()) {
    std::cerr << "schedule_test: " << why << "\n";
    return 2;
  }
  std::ostringstream shown;
  const int status = Replayed(schedule, shown);
  std::cout << shown.str();
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string replay = "--replay";
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?") {
      std::cout << "schedule_test --replay=DIGITS (or --replay DIGITS)\n"
                   "      Replay one schedule step by step and print what it "
                   "writes. DIGITS name\n"
                   "      the worker, 1 or 2, that takes the lock at each "
                   "step, at most 26 each;\n"
                   "      fewer stop the run part-way. Exit 0 if every step "
                   "kept the rules, 1\n"
                   "      on a fault, 2 on a schedule that cannot be run.\n\n";
    } else if (arg.rfind(replay, 0) == 0) {
      // A replay takes the whole command line, in either form.
      if (arg.size() > replay.size() && arg[replay.size()] == '=' &&
          argc == 2) {
        return ShowReplay(arg.substr(replay.size() + 1));
      }
      if (arg == replay && argc == 3 && at == 1) {
        return ShowReplay(argv[2]);
      }
      std::cerr << "schedule_test: --replay takes one schedule, as "
                   "--replay=DIGITS or --replay DIGITS, and nothing else\n";
      return 2;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
