// The Scheduler itself: the two workers' fibers, the test's steps of them,
// and what each worker did with the lock free, told as its faults.
#include "scheduler.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "host.h"
#include "misuse.h"
#include "scheduler_parts.h"

namespace search {
namespace {

Scheduler *active = nullptr;

}  // namespace

char Digit(int worker) { return static_cast<char>('1' + worker); }
std::string Name(int worker) { return std::string("thread") + Digit(worker); }

Scheduler &Active() {
  if (active == nullptr || active->running_ == Scheduler::TheTest) {
    Misused("a controlled service was called outside a Scheduler's worker");
  }
  return *active;
}

Scheduler::Scheduler(Routine first, Routine second, GuardedText &sharedText,
                     Options options)
    : accessSteps_(options.accessSteps),
      reentrant_(options.reentrant),
      callLines_(options.callLines),
      text_(&sharedText),
      savedOutput_(std::cout.rdbuf(&output_)),
      routines_{first, second} {
  if (active != nullptr) {
    Misused("two Schedulers at once");
  }
  active = this;
  if (accessSteps_ && !host::guarded_page::CanStep()) {
    Misused("access steps on a platform that cannot step an access");
  }
  // Where a touch can be stopped before it, it is: with access steps, to
  // go on later; without, for good, so that a worker that waits for the
  // text with the lock free cannot spin for ever.
  if (host::guarded_page::CanStep()) {
    std::uintptr_t frames[1];
    host::CallStack(frames, 1);  // loads the unwinder before any trap needs it
    host::guarded_page::OnEachAccess(&Touched);
  }
  Mark();
  lockBytes_ = LockBytes();
  RestoreStatics(first);
  for (int worker = 0; worker < 2; ++worker) {
    running_ = worker;
    FreeBegins();  // a worker starts with the lock free
    FiberOf(worker).Resume();
    running_ = TheTest;
  }
}

Scheduler::~Scheduler() {
  abandoned_ = true;
  for (int worker = 0; worker < 2; ++worker) {
    if (stuck_[worker]) {
      RenewFiber(worker);
    } else if (!gone_[worker]) {
      running_ = worker;
      FiberOf(worker).Resume();  // out of EnterCriticalSection, by Abandoned
      running_ = TheTest;
    }
  }
  host::guarded_page::Unguard();
  stream_.Restore();  // the next run starts from the same std::cout
  std::cout.rdbuf(savedOutput_);
  active = nullptr;
}

// One fiber for each worker, for the process's life: each Scheduler in turn
// runs its routine on it. Made once, since making one is dear under a
// sanitizer; started again on its own stack for a worker stopped for good
// at a touch.
host::Fiber *&Scheduler::FiberSlot(int worker) {
  static int workers[2] = {0, 1};
  // Taken down at the process's end, as a sanitizer wants its fibers: one
  // left behind keeps ThreadSanitizer a second at every exit.
  struct Fibers {
    Fibers()
        : at{new host::Fiber(&WorkerLoop, &workers[0]),
             new host::Fiber(&WorkerLoop, &workers[1])} {}
    Fibers(const Fibers &) = delete;
    Fibers &operator=(const Fibers &) = delete;
    // Not at an exit from inside a run, a worker's perhaps, on its fiber:
    // its stack, and the caller's continuation, are still in use.
    ~Fibers() {
      if (active != nullptr) {
        return;
      }
      delete at[0];
      delete at[1];
    }
    host::Fiber *at[2];
  };
  static Fibers fibers;
  return fibers.at[worker];
}

host::Fiber &Scheduler::FiberOf(int worker) { return *FiberSlot(worker); }

// The fiber, stopped in the trap handler, starts again on its own stack:
// a new one, elsewhere, would give the worker's own state other words, and
// the same state of a later run another key.
void Scheduler::RenewFiber(int worker) { FiberOf(worker).Restart(); }

void Scheduler::WorkerLoop(void *worker) {
  const int self = *static_cast<int *>(worker);
  for (;;) {
    host::ScrubStack();  // each run's frames find the same bytes under them
    active->RunWorker(self);
    FiberOf(self).Suspend();  // until the next Scheduler starts it again
  }
}

bool Scheduler::CanStep(int worker) const {
  return workers_[worker].waiting && holder_ == Free &&
         (owed_ == Free || owed_ == worker);
}

bool Scheduler::CanFail(int worker) const {
  const int other = 1 - worker;
  return workers_[worker].trying && (holder_ == other || CanStep(other));
}

void Scheduler::Fail(int worker) {
  failing_ = true;
  owed_ = 1 - worker;
  Step(worker);
}

void Scheduler::Step(int worker) {
  running_ = worker;
  FiberOf(worker).Resume();
  running_ = TheTest;
}

bool Scheduler::CanGo(int worker) const {
  return workers_[worker].atAccess || CanStep(worker);
}

void Scheduler::Go(int worker) { Step(worker); }

void Scheduler::Touched(const host::guarded_page::Access &access) {
  if (active == nullptr || active->running_ == TheTest) {
    Misused("the guarded page trapped outside a worker");
  }
  Touch touch;
  touch.access = access;
  active->Stop(active->running_, touch);
}

// The worker stops before its touch, as it would at the lock: the search
// may let the other go first.
void Scheduler::Stop(int worker, Touch touch) {
  Worker &record = workers_[worker];
  if (!touched_[worker]) {
    touched_[worker] = true;
    host::guarded_page::Trapped();  // told here, not again at the lock
    Fault(worker, std::string(touch.output ? "wrote to standard output"
                                           : "touched the shared text") +
                      " with the lock free" +
                      (touch.output ? ", " + After(record.steps)
                                    : TouchedWhen(record.steps)));
  }
  LookAtStatics(worker, true);
  if (touch.access.stack != nullptr) {
    touch.own =
        FiberOf(worker).OwnStateAt(touch.access.registers, touch.access.stack);
  }
  touch.frames[0] = touch.access.instruction;
  touch.depth =
      1 + host::CallStack(touch.frames.data() + 1, touch.frames.size() - 1);
  record.touch = touch;
  record.atAccess = true;
  host::guarded_page::Unguard();  // the search's own code looks at the text
  if (!accessSteps_) {
    stuck_[worker] = true;
    FiberOf(worker).Suspend();
    Misused("a worker stopped for good at a touch was resumed");
  }
  FiberOf(worker).Suspend();
  record.atAccess = false;
  ++record.accesses;
  if (touch.output) {
    host::guarded_page::Guard();  // a trapped access is guarded after its step
  }
}

void Scheduler::RunWorker(int worker) {
  try {
    routines_[worker](&text_->Get());
  } catch (const Abandoned &) {
    gone_[worker] = true;
    return;
  } catch (...) {
    // Out of a thread's start routine an exception ends the program.
    Fault(worker, "ends by an exception, which ends the program, " +
                      (holder_ == worker ? In(workers_[worker].steps)
                                         : After(workers_[worker].steps)));
  }
  gone_[worker] = true;
  workers_[worker].ended = true;
  CheckLock(worker);
  if (holder_ == worker) {
    Fault(worker, "ends holding the lock");
  }
  FreeEnds(worker);
}

bool Scheduler::OnlyMovesFrom(std::size_t first) const {
  for (std::size_t fault = first; fault < faults_.size(); ++fault) {
    if (std::find(moves_.begin(), moves_.end(), fault) == moves_.end()) {
      return false;
    }
  }
  return true;
}

void Scheduler::Fault(int worker, const std::string &what) {
  faults_.push_back(Name(worker) + " " + what);
}

void Scheduler::FreeBegins() {
  LookAtStatics(running_, false);  // what the locked step did is its own
  free_[running_] = true;
  // With access steps a worker's first touch of the run is its fault; each
  // touch is shown as a step of its own.
  if (!accessSteps_) {
    touched_[running_] = false;
  }
  host::guarded_page::Guard();
}

// What a worker did with the lock free, now that it is over.
void Scheduler::FreeEnds(int worker) {
  if (!free_[worker]) {
    return;
  }
  free_[worker] = false;
  host::guarded_page::Unguard();
  NoteTouch(worker);
  LookAtStatics(worker, true);
  const auto when = [&] {
    return "with the lock free, " + After(workers_[worker].steps);
  };
  const Below below = TakeBelow();
  if (below.flushed) {
    Fault(worker, "flushed C stdio's stdout " + when());
  }
  if (!below.written.empty()) {
    Fault(worker, "wrote \"" + below.written +
                      "\" to standard output, below std::cout, " + when());
    written_ += below.written;
  }
  if (const std::string what = stream_.Changed(); !what.empty()) {
    Fault(worker, what + ", " + when());
  }
}

// A touch of the text with the lock free, if the page trapped one.
void Scheduler::NoteTouch(int worker) {
  // With access steps each first touch was told as it stopped (Stop).
  if (host::guarded_page::Trapped() && !accessSteps_) {
    Fault(worker, "touched the shared text with the lock free" +
                      TouchedWhen(workers_[worker].steps));
  }
}

}  // namespace search
