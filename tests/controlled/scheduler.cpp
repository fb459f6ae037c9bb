/*
 * Runs two worker routines on real threads but lets just one side move at a time, so the test
 * decides the order of the locked steps. The turn is running_, guarded by mutex_ and signalled
 * through turn_: Step hands it to a worker, and Enter or the end of the routine hands it back. The
 * lock itself is only the number in holder_; no real critical section is taken. Around each locked
 * step the real text and the decoy change places, which is how changes made outside the lock are
 * found.
 */
#include "scheduler.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace controlled {
namespace {

Scheduler *active = nullptr;
// Set once in RunWorker. The test's own thread keeps -1, so Active refuses it and Wrote lets its
// output pass.
thread_local int self = -1;  // which worker this thread runs, if any

// Thrown from EnterCriticalSection to a worker the test no longer needs.
struct Abandoned {};

std::string Name(int worker) { return "thread" + std::to_string(worker + 1); }

// Where a worker is, by the locked steps it has made: the first is its
// creation check, the others its passes.
std::string After(int steps) {
  if (steps == 0) {
    return "before its creation check";
  }
  if (steps == 1) {
    return "after its creation check";
  }
  // Step 1 was the creation check, so 4 steps mean pass 3.
  return "after its pass " + std::to_string(steps - 1);
}

}  // namespace

Scheduler &Active() {
  if (active == nullptr || self < 0) {
    std::fputs("a controlled service was called outside a Scheduler's worker\n",
               stderr);
    std::abort();
  }
  return *active;
}

// output_ is declared before savedOutput_, so the buffer already exists when std::cout is pointed
// at it.
Scheduler::Scheduler(Routine first, Routine second, std::string *sharedText)
    : text_(sharedText), savedOutput_(std::cout.rdbuf(&output_)) {
  if (active != nullptr) {
    std::fputs("two Schedulers at once\n", stderr);
    std::abort();
  }
  active = this;
  const Routine routines[2] = {first, second};
  for (int worker = 0; worker < 2; ++worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = worker;
    HideText();  // a worker starts with the lock free
    threads_[worker] =
        std::thread(&Scheduler::RunWorker, this, worker, routines[worker]);
    // Waiting inside the loop keeps the second thread from starting until the first has stopped at
    // the lock or ended.
    turn_.wait(lock, [this] { return running_ == Nobody; });
  }
}

Scheduler::~Scheduler() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  turn_.notify_all();
  // Join before restoring std::cout and clearing active, since a worker that is unwinding may
  // still use both.
  for (std::thread &thread : threads_) {
    thread.join();
  }
  std::cout.rdbuf(savedOutput_);
  active = nullptr;
}

bool Scheduler::CanStep(int worker) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return workers_[worker].waiting && holder_ == Nobody;
}

// A worker that has ended would never give the turn back, and this wait would not return.
void Scheduler::Step(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  running_ = worker;
  turn_.notify_all();
  turn_.wait(lock, [this] { return running_ == Nobody; });
}

void Scheduler::RunWorker(int worker, Routine routine) {
  self = worker;
  try {
    routine(text_);
  } catch (const Abandoned &) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  workers_[worker].ended = true;
  // holder_ stays set here, so CanStep is false for both workers from then on.
  if (holder_ == worker) {
    Fault(worker, "ends holding the lock");
  }
  ShowText(worker);
  running_ = Nobody;
  turn_.notify_all();
}

// Gives control to the test and waits until it picks this worker again.
void Scheduler::WaitForTheTest(std::unique_lock<std::mutex> &lock) {
  running_ = Nobody;
  turn_.notify_all();
  // Both workers and the test share turn_, so each wakes on every notify and checks whether the
  // turn is its own.
  turn_.wait(lock, [this] { return running_ == self || abandoned_; });
  if (abandoned_) {
    throw Abandoned{};
  }
}

void Scheduler::Fault(int worker, const std::string &what) {
  faults_.push_back(Name(worker) + " " + what);
}

// Puts the decoy in the text's place and keeps the real text aside.
void Scheduler::HideText() {
  if (!hidden_) {
    aside_.swap(*text_);
    hidden_ = true;
  }
}

// Puts the real text back, after checking that the decoy was left alone.
void Scheduler::ShowText(int worker) {
  if (!hidden_) {
    return;
  }
  if (*text_ != Decoy) {
    Fault(worker, "changed the text with the lock free, " +
                      After(workers_[worker].steps) + ": it holds \"" + *text_ +
                      "\"");
    *text_ = Decoy;
  }
  // Swapping exchanges the buffers, so the real text returns with the room reserved for it.
  aside_.swap(*text_);
  hidden_ = false;
}

// Takes mutex_ itself, so it must not be called with that mutex held.
void Scheduler::Wrote(const std::string &what) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (self >= 0 && holder_ != self) {
    Fault(self, "wrote \"" + what +
                    "\" to standard output with the lock free, " +
                    After(workers_[self].steps));
  }
}

std::streamsize Scheduler::GuardedOutput::xsputn(const char *text,
                                                 std::streamsize size) {
  owner_.Wrote(std::string(text, static_cast<std::size_t>(size)));
  return std::stringbuf::xsputn(text, size);
}

Scheduler::GuardedOutput::int_type Scheduler::GuardedOutput::overflow(
    int_type character) {
  if (!traits_type::eq_int_type(character, traits_type::eof())) {
    owner_.Wrote(std::string(1, traits_type::to_char_type(character)));
  }
  return std::stringbuf::overflow(character);
}

void Scheduler::Enter(const CRITICAL_SECTION *section) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Done before the turn goes back, so the test sees the real text between steps.
  ShowText(self);
  if (section_ == nullptr) {
    section_ = section;
  } else if (section != section_) {
    Fault(self, "takes a second lock");
  }
  if (holder_ == self) {
    Fault(self, "enters the lock it holds");
  }
  workers_[self].waiting = true;
  WaitForTheTest(lock);
  workers_[self].waiting = false;
  holder_ = self;
  ++workers_[self].steps;
}

void Scheduler::Leave(const CRITICAL_SECTION *section) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (section != section_ || holder_ != self) {
    Fault(self, "releases a lock it does not hold");
    return;
  }
  holder_ = Nobody;
  HideText();
}

void Scheduler::Pause(DWORD milliseconds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (milliseconds != 0) {
    Fault(self, "sleeps " + std::to_string(milliseconds) + " ms");
  }
  if (holder_ == self) {
    Fault(self, "yields holding the lock");
  }
  ++workers_[self].yields;
}

}  // namespace controlled
