// One run of the real workers under the controlled services, from an empty
// text, each locked step judged against what a locked step must do: for the
// search over every schedule (tests/schedule_test.cpp) and for the replay
// of one schedule (the explainer's --replay).
//
// A schedule is written as the digits of the workers in the order they take
// the lock: "1122" is thread1's creation check and first pass, then
// thread2's. A try of the lock that fails is a step of its own, written a
// for thread1's, b for thread2's: "1a2" is thread1's creation check, then
// its try that fails while thread2 takes the lock for its creation check.
#ifndef SEARCH_RUN_H
#define SEARCH_RUN_H

#include <cstddef>
#include <ostream>
#include <string>

#include "explainer.h"
#include "scheduler.h"
#include "spin_watch.h"
#include "workers.h"

namespace search {

constexpr std::size_t PrintThreshold = 70;
constexpr int Steps = 26;  // the creation check and 25 passes
constexpr int Lines = 12;
// In a State, what comes after it is what the workers keep of their own.
constexpr const char *OwnMark = "|own ";

// A worker's locked step, by the steps it made before: its creation check,
// then its passes from 1.
std::string StepOf(int worker, int stepsBefore);

// How a schedule writes a worker's failed try: 'a' or 'b'.
char FailDigit(int worker);
// The worker a schedule's character names, a step or a failed try, or -1.
int WorkerOf(char digit);
// A failed try, in the replay's words: who tries, and what then.
std::string TryOf(int worker);
std::string FailureOf(int worker);
std::string FailedTryOf(int worker);

// What one locked step must leave and write, given the text it found.
struct Outcome {
  std::string text;
  std::string written;
};

Outcome LockedStep(int worker, bool creation, const std::string &found);

// One run of both workers from an empty text, one checked step at a time.
class ControlledRun {
 public:
  // The workers' runs to their first lock are watched for a spin there.
  ControlledRun() : ControlledRun(false) {}
  // With lines, LineOf tells where each worker waits: for the page.
  explicit ControlledRun(bool lines)
      : scheduler_(Thread1Proc, Thread2Proc, WatchStart(text_),
                   {false, false, lines}) {
    spin_watch::End();
  }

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
  [[nodiscard]] bool CanFail(int worker) const {
    return scheduler_.CanFail(worker);
  }
  [[nodiscard]] bool EndedOf(int worker) const {
    return scheduler_.Of(worker).ended;
  }
  // What the services saw the worker do: where it stopped, for one.
  [[nodiscard]] const search::Worker &Of(int worker) const {
    return scheduler_.Of(worker);
  }
  // Where the worker stands in its loop's file, as loop_line.h tells it:
  // at the call of the lock it waits for, or of the service where it
  // stopped at its fault, "ended", or UnknownLine (a run made without
  // lines, or a build without a line table).
  [[nodiscard]] std::string LineOf(int worker) const;
  [[nodiscard]] bool Ended() const {
    return scheduler_.Of(0).ended && scheduler_.Of(1).ended;
  }

  // The worker takes the lock for one step. Returns what the step did wrong,
  // or nothing.
  std::string Step(int worker);
  // The worker's try of the lock fails, and it goes on with the lock free
  // to its next call of the lock. Returns what it did wrong, or nothing.
  std::string Fail(int worker);

  // What the whole run did wrong, once both workers have ended.
  [[nodiscard]] std::string Finish() const;

  // The state: each worker's locked steps and the text, with what the checks
  // remember of the past; the bytes of the loop's own statics that a locked
  // step may change (Scheduler::StaticsKey), where there are any; then,
  // after OwnMark, what each worker keeps of its
  // own, its registers and stack at its latest EnterCriticalSection, as a
  // digest. In a sound run that is no more than the steps and the text
  // tell: yields and writes follow from the steps, the worker whose creation
  // text a write must begin with is the text's own creator, and a worker
  // that keeps nothing else leaves its stack alike at each step of the same
  // number. A worker that keeps a count of its own makes more states, and
  // the search tries its steps from each. The yields are those of locked
  // steps: a wait's tries and yields follow from nothing the loop keeps,
  // or its own digest shows them. After a failed try, the worker that
  // must take the lock next is there too.
  [[nodiscard]] std::string State() const;

  // The first misuse the services saw, as a failure of the run so far.
  [[nodiscard]] std::string FirstFault() const;

  // Why neither worker can take the lock, with both not ended: the first
  // misuse, where a worker was stopped at it, or else that they wait.
  [[nodiscard]] std::string Stuck() const;

  [[nodiscard]] std::string Failure(const std::string &what) const;

 private:
  // Begins the watch of the workers' start, as the scheduler takes text.
  static search::GuardedText &WatchStart(search::GuardedText &text);
  search::GuardedText text_;
  search::Scheduler scheduler_;
  std::string schedule_;
  std::size_t outputSize_ = 0;
  int firstLocker_ = -1;
  int lastWriter_ = -1;
  int writes_ = 0;
  int failYields_[2] = {0, 0};  // yields in failed tries, not locked steps
};

// Makes the steps a schedule names, each checked, and the end checks if it
// ends the run. Returns the first fault, or nothing.
std::string Replay(ControlledRun &run, const std::string &schedule);

// Takes a run that has come to a state seen before on to its end, each step
// checked: the search itself need not go on from there, but a worker whose
// steps depend on more than the state (a count of its own, say) shows it on
// the way. The workers take turns, where they can: the way on that mixes
// their histories most.
std::string RunToTheEnd(ControlledRun &run);

// What a step did, in the replay's words, from the text it found, the text
// it left, and whether it wrote.
std::string Action(const std::string &before, const std::string &after,
                   bool wrote);

// A fault as the replay shows it: without the hint to replay it.
std::string WithoutReplay(const std::string &fault);

// A schedule the replay cannot even begin: the message says why.
std::string Unrunnable(const std::string &schedule);

// Shows one schedule step by step into shown, then what it wrote; the empty
// schedule shows the workers up to their first lock. Exit 0 if every step
// kept the rules, 1 on a fault, 2 where the schedule asks a worker for a
// locked step it does not take, or a failed try it cannot make: then refused
// says which. The run takes standard output over while it lives, so what
// it shows is printed once it is over.
int Replayed(const std::string &schedule, std::ostream &shown,
             std::string &refused);

}  // namespace search

#endif
