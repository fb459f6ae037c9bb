/*
 * Judges one run of two workers against a model of the locked step, and replays written schedules
 * in words. A step resumes a worker through the scheduler until it stops again, then compares the
 * text, the output and the yields with what the model derives from the text found before. Faults
 * travel as strings, where an empty one means that nothing went wrong, and each failure message
 * carries the schedule so far so that it can be replayed. Replaying and running on to the end both
 * drive the same checked steps, and make the end checks once both workers have ended. The
 * schedule, the count of writes and the remembered creator are carried from step to step, so steps
 * must go through the run, not straight to the scheduler.
 */
#include "run.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "loop_line.h"
#include "texts.h"
#include "workers.h"

// The lock the workers take, which the main routine owns in the program.
CRITICAL_SECTION SharedTextLock;

namespace search {

using texts::IsText;

namespace {
// Also the mark at which WithoutReplay cuts a fault, so every message that offers a replay must
// use this same text.
constexpr const char *ReplayHint = "\n  see it step by step: ";
}  // namespace

std::string StepOf(int worker, int stepsBefore) {
  return Name(worker) + (stepsBefore == 0
                             ? "'s creation check"
                             : "'s pass " + std::to_string(stepsBefore));
}

char FailDigit(int worker) { return static_cast<char>('a' + worker); }

// The inverse of Digit and FailDigit together: '2' and 'b' both give 1. A caller that must tell a
// step from a failed try compares the character with FailDigit again.
int WorkerOf(char digit) {
  for (int worker = 0; worker < 2; ++worker) {
    if (digit == Digit(worker) || digit == FailDigit(worker)) {
      return worker;
    }
  }
  return -1;
}

std::string TryOf(int worker) { return Name(worker) + "'s try of the lock"; }

std::string FailureOf(int worker) {
  return "fails: " + Name(1 - worker) + " takes it next, and " + Name(worker) +
         " goes on without it";
}

std::string FailedTryOf(int worker) {
  return TryOf(worker) + " " + FailureOf(worker);
}

// The model the real loop is held to. It works from the text found alone, so it needs no history
// of the run.
Outcome LockedStep(int worker, bool creation, const std::string &found) {
  const std::string created = texts::Created(Digit(worker));
  if (creation) {
    // A creation check that finds a text must leave it as it is, even one already long enough to
    // write.
    return {found.empty() ? created : found, ""};
  }
  // The length is tested before anything is added: the pass that brings the text to 70 characters
  // leaves it there, and the next pass, by whichever worker, writes it and restarts it with its
  // own creation text.
  if (found.size() >= PrintThreshold) {
    return {created, found};
  }
  return {found + texts::Added(Digit(worker)), ""};
}

namespace {
// What a spin is told as, once its stretch has run the watch's bound.
std::string Spins(const std::string &what) {
  return what + " has run " + std::to_string(spin_watch::MostSeconds) +
         " s of CPU time without coming back to the lock: it spins, calling "
         "nothing and touching nothing that could end its run";
}
}  // namespace

std::string ControlledRun::LineOf(int worker) const {
  const search::Worker &of = scheduler_.Of(worker);
  if (of.ended) {
    return "ended";
  }
  // Running, as no worker the test looks at is: where it called the lock
  // last is past.
  if (!of.waiting && !of.atFault) {
    // Without this the frames of an earlier lock call would be shown as the place where the worker
    // now stands.
    return search::UnknownLine;
  }
  // Thread1Proc's address is handed over for both workers, whichever of them is asked about.
  return search::LoopLine(of.entered.frames.data(), of.entered.depth,
                          reinterpret_cast<std::uintptr_t>(&Thread1Proc));
}

// Called while scheduler_'s arguments are evaluated, because the Scheduler's constructor already
// runs both workers to their first lock. The members declared after scheduler_, schedule_ among
// them, do not exist yet, so this is static and spells out the message that Failure would build.
search::GuardedText &ControlledRun::WatchStart(search::GuardedText &text) {
  const std::string none = "(no locked step yet)";
  spin_watch::Begin("schedule " + none + ": " +
                    Spins("a worker on its way to its first lock") +
                    ReplayHint + Explainer + " --replay=");
  return text;
}

std::string ControlledRun::FirstFault() const {
  const auto &faults = scheduler_.Faults();
  return faults.empty() ? "" : Failure(faults.front());
}

// A recorded fault comes first, since a worker stopped for good at its fault may be the very
// reason that neither can go on.
std::string ControlledRun::Stuck() const {
  std::string fault = FirstFault();
  return fault.empty() ? Failure("no worker can take the lock") : fault;
}

std::string ControlledRun::Step(int worker) {
  // A fault made before any step: by a worker on its way to the lock.
  if (std::string fault = FirstFault(); !fault.empty()) {
    return fault;
  }
  // A copy, not a reference: the scheduler updates its record during the step, and the counts
  // before it are needed for the comparisons below.
  const search::Worker was = scheduler_.Of(worker);
  const std::string before = Text();
  const std::string what = StepOf(worker, was.steps);
  // Added before the worker runs, so that the spin message and every failure below name a schedule
  // that includes this step.
  schedule_ += Digit(worker);
  spin_watch::Begin(Failure(Spins(what + ", and its run to the next lock,")));
  scheduler_.Step(worker);
  spin_watch::End();
  const search::Worker &now = scheduler_.Of(worker);
  const std::string output = scheduler_.Output();
  // Output accumulates over the whole run; the part past the size seen last time is what this step
  // wrote.
  const std::string written = output.substr(outputSize_);
  outputSize_ = output.size();
  if (firstLocker_ < 0) {
    firstLocker_ = worker;
  }

  // The text's leaving its room is told only where the step broke no rule:
  // a fifth addition outgrows the room, and what the step did wrong is the
  // line it failed to write, whatever the storage did.
  std::string moved = FirstFault();
  if (!moved.empty() && !scheduler_.OnlyMovesFrom(0)) {
    return moved;
  }
  const bool creation = was.steps == 0;
  if (was.steps >= Steps) {
    return Failure(what +
                   " is one locked step more than the 26 a worker takes");
  }
  const Outcome expected = LockedStep(worker, creation, before);
  // A write was due, so the messages below can say which half of the write and restart went wrong.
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
  // The creation check goes to the next lock without yielding, and a pass yields exactly once on
  // its way there or to its end.
  if (now.yields - was.yields != (creation ? 0 : 1)) {
    return Failure(what + " yielded " +
                   std::to_string(now.yields - was.yields) + " times");
  }
  if (!written.empty()) {
    if (!IsText(written, 3)) {
      return Failure(what + " wrote \"" + written +
                     "\", not a creation text and three additions");
    }
    // The first text was created by whoever took the lock first, each later one by the restart of
    // the writer before. If thread1 locks first and thread2 writes first, that text must begin
    // with thread1's creation text and the next one with thread2's.
    const int creator = (writes_ == 0 ? firstLocker_ : lastWriter_);
    if (written.rfind(texts::Created(Digit(creator)), 0) != 0) {
      return Failure(what + " wrote \"" + written + "\", which should begin " +
                     (writes_ == 0 ? "with the creation text of the worker "
                                     "that took the lock first, "
                                   : "with the creation text of the writer "
                                     "of the text before, ") +
                     Name(creator));
    }
    lastWriter_ = worker;
    ++writes_;
  }
  // Empty, or the text's leaving its room, held back until every other check has passed.
  return moved;
}

std::string ControlledRun::Fail(int worker) {
  if (std::string fault = FirstFault(); !fault.empty()) {
    return fault;
  }
  const int yields = scheduler_.Of(worker).yields;
  scheduler_.Fail(worker);
  schedule_ += FailDigit(worker);
  // Kept apart because Finish and State take these yields off the worker's total, which leaves
  // those of its locked steps.
  failYields_[worker] += scheduler_.Of(worker).yields - yields;
  // With the lock free a worker touches nothing the services do not see.
  return FirstFault();
}

std::string ControlledRun::Finish() const {
  // A fault made outside any step: by a worker that never came to the lock.
  if (std::string fault = FirstFault(); !fault.empty()) {
    return fault;
  }
  // The two workers make 50 passes. A text takes three additions and then a pass that writes it,
  // four passes in all, so 12 texts take 48 passes and the last two passes leave a creation text
  // with two additions, the 62 characters checked below.
  if (writes_ != Lines) {
    return Failure(std::to_string(writes_) + " texts written, not 12");
  }
  if (Text().size() != 62 || !IsText(Text(), 2)) {
    return Failure("left \"" + Text() +
                   "\", not a creation text and two additions");
  }
  for (int worker = 0; worker < 2; ++worker) {
    const search::Worker &record = scheduler_.Of(worker);
    // Yields while it tried and failed are the wait's, not the passes'.
    const int yields = record.yields - failYields_[worker];
    if (record.steps != Steps || yields != Steps - 1) {
      return Failure(Name(worker) + " made " + std::to_string(record.steps) +
                     " locked steps and " + std::to_string(yields) +
                     " yields, not 26 and 25");
    }
  }
  return "";
}

std::string ControlledRun::State() const {
  const search::Worker &first = scheduler_.Of(0);
  const search::Worker &second = scheduler_.Of(1);
  // The worker whose creation text the next write must begin with, as Step will check it; -1
  // before any locked step.
  const int remembered = writes_ == 0 ? firstLocker_ : lastWriter_;
  // Built in place: the search asks for it at every step.
  std::string state;
  state.reserve(Text().size() + 96);
  state += Text();
  for (const long long number :
       {static_cast<long long>(first.steps),
        static_cast<long long>(second.steps),
        static_cast<long long>(first.yields - failYields_[0]),
        static_cast<long long>(second.yields - failYields_[1]),
        static_cast<long long>(writes_), static_cast<long long>(remembered),
        static_cast<long long>(scheduler_.Owed())}) {
    // Only the first number finds the state as long as the text, so it gets the bar and the others
    // commas. After the schedule "1" the numbers begin "|1,0,0,0,0,0,": steps, yields, writes,
    // then worker 0 as first locker.
    state += state.size() == Text().size() ? '|' : ',';
    state += std::to_string(number);
  }
  if (const std::string statics = scheduler_.StaticsKey(); !statics.empty()) {
    state += "|statics ";
    state += statics;
  }
  // The digests come last, behind the mark, so that a reader can split them from the rest of the
  // state.
  state += OwnMark;
  state += std::to_string(first.own);
  state += ',';
  state += std::to_string(second.own);
  return state;
}

std::string ControlledRun::Failure(const std::string &what) const {
  return "schedule " +
         (schedule_.empty() ? "(no locked step yet)" : schedule_) + ": " +
         what + ReplayHint + Explainer + " --replay=" + schedule_;
}

// Goes on from wherever the run stands, so a schedule may be fed whole or one character at a time.
std::string Replay(ControlledRun &run, const std::string &schedule) {
  for (const char digit : schedule) {
    const int worker = WorkerOf(digit);
    const bool fails = worker >= 0 && digit == FailDigit(worker);
    // The test for -1 comes first and keeps an unknown character from reaching the scheduler as a
    // worker's index.
    if (worker < 0 || !(fails ? run.CanFail(worker) : run.CanStep(worker))) {
      return run.Failure(std::string("worker ") + digit +
                         (fails ? " cannot fail a try of the lock next"
                                : " cannot take the lock next"));
    }
    std::string fault = fails ? run.Fail(worker) : run.Step(worker);
    if (!fault.empty()) {
      return fault;
    }
  }
  // An empty schedule comes straight here, which is how a fault made before the first lock is
  // found.
  return run.Ended() ? run.Finish() : run.FirstFault();
}

std::string RunToTheEnd(ControlledRun &run) {
  while (!run.Ended()) {
    // The last character names whose turn it was, a failed try counting as a turn too. The run
    // must have made at least one step, for back() needs a schedule that is not empty.
    int worker = 1 - WorkerOf(run.Schedule().back());
    if (!run.CanStep(worker)) {
      worker = 1 - worker;
    }
    if (!run.CanStep(worker)) {
      return run.Stuck();
    }
    if (std::string fault = run.Step(worker); !fault.empty()) {
      return fault;
    }
  }
  return run.Finish();
}
// The order of the tests matters: a write is told first, since the restart it makes would
// otherwise look like a text begun again without writing.
std::string Action(const std::string &before, const std::string &after,
                   bool wrote) {
  const std::string length = std::to_string(after.size()) + " characters";
  if (wrote) {
    return (after == before ? "writes the text and leaves it: "
                            : "writes the text and restarts it: ") +
           length;
  }
  if (before.empty()) {
    return "creates the text: " + length;
  }
  if (after == before) {
    return "finds the text made and leaves it";
  }
  // Shorter, or as long with other words: begun again, not added to.
  if (after.size() <= before.size()) {
    return "starts the text again without writing it: " + length;
  }
  return "adds to the text: " + length;
}

std::string WithoutReplay(const std::string &fault) {
  // Where the hint is absent, find gives npos and the whole fault is kept.
  return fault.substr(0, fault.find(ReplayHint));
}

// Looks at the characters alone, and lets the empty schedule pass. Whether the workers can make
// the steps asked for shows only in the run.
std::string Unrunnable(const std::string &schedule) {
  if (schedule.find_first_not_of("12ab") != std::string::npos) {
    return "--replay takes the digits 1 and 2 only, one for each locked step, "
           "and a and b, one for each failed try, not \"" +
           schedule + "\"";
  }
  return "";
}

int Replayed(const std::string &schedule, std::ostream &shown,
             std::string &refused) {
  ControlledRun run;
  // Each worker has run up to its first lock: a fault on the way shows now.
  if (const std::string fault = Replay(run, ""); !fault.empty()) {
    shown << "before the first locked step:\nFAULT: " << WithoutReplay(fault)
          << "\n";
    return 1;
  }
  int passes = 0;  // of the run, by both workers
  for (std::size_t at = 0; at < schedule.size(); ++at) {
    // Relies on a schedule that Unrunnable accepts: any other character would give -1, which the
    // run would use as an index.
    const int worker = WorkerOf(schedule[at]);
    const int steps = run.StepsOf(worker);
    if (schedule[at] == FailDigit(worker)) {
      if (!run.CanFail(worker)) {
        shown << "step " << at + 1 << ": " << Name(worker)
              << "'s try of the lock cannot fail here: the schedule asks for "
                 "a step this run has not\n";
        refused =
            "the schedule asks for a failed try of the lock where none "
            "can fail";
        return 2;
      }
      // One character at a time, so that each step can be shown; the character that ends the run
      // also brings the end checks.
      const std::string fault = Replay(run, schedule.substr(at, 1));
      shown << "step " << at + 1 << ": " << FailedTryOf(worker) << "\n";
      if (!fault.empty()) {
        shown << "FAULT: " << WithoutReplay(fault) << "\n";
        return 1;
      }
      continue;
    }
    // A loop may take the lock more or fewer times than 26: how many the
    // schedule may ask of it shows only as it runs.
    if (!run.CanStep(worker)) {
      shown << "step " << at + 1 << ": " << Name(worker)
            << " cannot take the lock, after its " << steps
            << " locked steps: the schedule asks for a step this run has not\n";
      refused = "the schedule asks for more locked steps than this loop takes";
      return 2;
    }
    // Taken before the step, as Action compares the text found with the text left, and growth of
    // the output tells a write.
    const std::string before = run.Text();
    const std::size_t written = run.Output().size();
    const std::string fault = Replay(run, schedule.substr(at, 1));
    shown << "step " << at + 1 << ": " << StepOf(worker, steps) << " ";
    if (steps > 0) {
      shown << "(pass " << ++passes << " of the run) ";
    }
    // Shown before the fault is looked at, so the reader sees what the faulty step did as well as
    // what was wrong with it.
    shown << Action(before, run.Text(), run.Output().size() > written) << "\n";
    if (!fault.empty()) {
      shown << "FAULT: " << WithoutReplay(fault) << "\n";
      return 1;
    }
  }
  if (!run.Ended()) {
    shown << "unfinished: " << Name(0) << " has " << Steps - run.StepsOf(0)
          << " locked steps left, " << Name(1) << " " << Steps - run.StepsOf(1)
          << "\nwritten so far:"
          << (run.Output().empty() ? " nothing" : run.Output())
          << "\nthe text now:" << run.Text() << "\n";
    // A schedule that stops early is no fault: its steps kept the rules, and the end checks do not
    // apply yet.
    return 0;
  }
  shown << "written:" << run.Output() << "\nleft unwritten:" << run.Text()
        << "\n";
  return 0;
}

}  // namespace search
