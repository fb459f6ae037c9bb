#include "scheduler.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "workers.h"

namespace {

// GuardedText asks for its characters to be put on the guarded page, after
// the std::string itself: the next allocation goes there.
bool placeOnPage = false;
constexpr std::size_t CharactersAt = 64;

char *PageCharacters() {
  return static_cast<char *>(controlled::host::guarded_page::Memory()) +
         CharactersAt;
}

}  // namespace

// Every allocation of the test program comes here; all but the one that
// GuardedText asks for go to the C heap, as they would have.
void *operator new(std::size_t size) {
  if (placeOnPage) {
    placeOnPage = false;
    if (size <= controlled::host::guarded_page::Size() - CharactersAt) {
      return PageCharacters();
    }
  }
  if (void *memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void *memory) noexcept {
  if (memory != PageCharacters()) {
    std::free(memory);
  }
}

void operator delete(void *memory, std::size_t) noexcept {
  operator delete(memory);
}

namespace controlled {
namespace {

Scheduler *active = nullptr;
bool textMade = false;

// Thrown from EnterCriticalSection to a worker the test no longer needs: a
// worker cannot be stopped from outside, and unwinding its own stack is the
// one way out that leaves nothing of it behind.
struct Abandoned {};

// Where a worker is, by the locked steps it has made: the first is its
// creation check, the others its passes.
std::string After(int steps) {
  if (steps == 0) {
    return "before its creation check";
  }
  if (steps == 1) {
    return "after its creation check";
  }
  return "after its pass " + std::to_string(steps - 1);
}

// SharedTextLock's bytes, padding and all: a mark could hide in any.
std::array<unsigned char, sizeof(CRITICAL_SECTION)> LockBytes() {
  std::array<unsigned char, sizeof(CRITICAL_SECTION)> bytes{};
  std::memcpy(bytes.data(), &SharedTextLock, bytes.size());
  return bytes;
}

[[noreturn]] void Misused(const char *what) {
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace

char Digit(int worker) { return static_cast<char>('1' + worker); }
std::string Name(int worker) { return std::string("thread") + Digit(worker); }

GuardedText::GuardedText() {
  if (textMade) {
    Misused("two GuardedTexts at once");
  }
  textMade = true;
  text_ = new (host::guarded_page::Memory()) std::string;
  placeOnPage = true;
  text_->reserve(SharedTextMaxLength);
  placeOnPage = false;
}

GuardedText::~GuardedText() {
  text_->~basic_string();
  textMade = false;
}

Scheduler &Active() {
  if (active == nullptr || active->running_ == Scheduler::TheTest) {
    Misused("a controlled service was called outside a Scheduler's worker");
  }
  return *active;
}

Scheduler::Scheduler(Routine first, Routine second, GuardedText &sharedText)
    : text_(&sharedText.Get()),
      savedOutput_(std::cout.rdbuf(&output_)),
      routines_{first, second} {
  if (active != nullptr) {
    Misused("two Schedulers at once");
  }
  active = this;
  lockBytes_ = LockBytes();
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
    if (!gone_[worker]) {
      running_ = worker;
      FiberOf(worker).Resume();  // out of EnterCriticalSection, by Abandoned
      running_ = TheTest;
    }
  }
  host::guarded_page::Unguard();
  std::cout.rdbuf(savedOutput_);
  active = nullptr;
}

// One fiber for each worker, for the process's life: each Scheduler in turn
// runs its routine on it.
host::Fiber &Scheduler::FiberOf(int worker) {
  static int workers[2] = {0, 1};
  // cppcheck-suppress constVariable ; Resume and Suspend change a fiber
  static host::Fiber fibers[2] = {{&WorkerLoop, &workers[0]},
                                  {&WorkerLoop, &workers[1]}};
  return fibers[worker];
}

void Scheduler::WorkerLoop(void *worker) {
  const int self = *static_cast<int *>(worker);
  for (;;) {
    active->RunWorker(self);
    FiberOf(self).Suspend();  // until the next Scheduler starts it again
  }
}

bool Scheduler::CanStep(int worker) const {
  return workers_[worker].waiting && holder_ == Free;
}

void Scheduler::Step(int worker) {
  running_ = worker;
  FiberOf(worker).Resume();
  running_ = TheTest;
}

void Scheduler::RunWorker(int worker) {
  try {
    routines_[worker](text_);
  } catch (const Abandoned &) {
    gone_[worker] = true;
    return;
  }
  gone_[worker] = true;
  workers_[worker].ended = true;
  CheckLock(worker);
  if (holder_ == worker) {
    Fault(worker, "ends holding the lock");
  }
  FreeEnds(worker);
}

void Scheduler::Fault(int worker, const std::string &what) {
  faults_.push_back(Name(worker) + " " + what);
}

void Scheduler::FreeBegins() {
  free_ = true;
  host::guarded_page::Guard();
}

// What a worker did with the lock free, now that it is over.
void Scheduler::FreeEnds(int worker) {
  if (!free_) {
    return;
  }
  free_ = false;
  host::guarded_page::Unguard();
  NoteTouch(worker);
  if (const std::string below = descriptor_.Take(); !below.empty()) {
    Fault(worker, "wrote \"" + below +
                      "\" to standard output, below std::cout, with the lock "
                      "free, " +
                      After(workers_[worker].steps));
    written_ += below;
  }
}

// A touch of the text with the lock free, if the page trapped one.
void Scheduler::NoteTouch(int worker) {
  if (host::guarded_page::Trapped()) {
    Fault(worker, "touched the shared text with the lock free, " +
                      After(workers_[worker].steps));
  }
}

// A change of the lock's bytes since the worker's last call to the lock.
void Scheduler::CheckLock(int worker) {
  if (const auto bytes = LockBytes(); bytes != lockBytes_) {
    Fault(worker,
          "changed the bytes of SharedTextLock itself, not by a call to "
          "the lock, " +
              After(workers_[worker].steps));
    lockBytes_ = bytes;  // one fault for one change
  }
}

void Scheduler::Wrote(const std::string &what) {
  if (running_ != TheTest && holder_ != running_) {
    NoteTouch(running_);  // it came first
    Fault(running_, "wrote \"" + what +
                        "\" to standard output with the lock free, " +
                        After(workers_[running_].steps));
  }
  written_ += what;
}

std::streamsize Scheduler::GuardedOutput::xsputn(const char *text,
                                                 std::streamsize size) {
  owner_.Wrote(std::string(text, static_cast<std::size_t>(size)));
  return size;
}

Scheduler::GuardedOutput::int_type Scheduler::GuardedOutput::overflow(
    int_type character) {
  if (!traits_type::eq_int_type(character, traits_type::eof())) {
    owner_.Wrote(std::string(1, traits_type::to_char_type(character)));
  }
  return traits_type::not_eof(character);
}

int Scheduler::GuardedOutput::sync() {
  const int worker = owner_.running_;
  if (worker != TheTest && owner_.holder_ != worker) {
    owner_.Fault(worker, "flushed standard output with the lock free, " +
                             After(owner_.workers_[worker].steps));
  }
  return 0;
}

void Scheduler::Enter(const CRITICAL_SECTION *section) {
  const int self = running_;
  FreeEnds(self);
  CheckLock(self);
  if (section_ == nullptr) {
    section_ = section;
  } else if (section != section_) {
    Fault(self, "takes a second lock");
  }
  if (holder_ == self) {
    Fault(self, "enters the lock it holds");
  }
  workers_[self].waiting = true;
  FiberOf(self).Suspend();  // until the test picks this worker
  workers_[self].waiting = false;
  if (abandoned_) {
    throw Abandoned{};
  }
  holder_ = self;
  ++workers_[self].steps;
}

void Scheduler::Leave(const CRITICAL_SECTION *section) {
  const int self = running_;
  CheckLock(self);
  if (section != section_ || holder_ != self) {
    Fault(self, "releases a lock it does not hold");
    return;
  }
  written_ += descriptor_.Take();  // what the step wrote below std::cout
  holder_ = Free;
  FreeBegins();
}

void Scheduler::Refuse(const char *service) {
  Fault(running_, std::string("calls ") + service +
                      ": a worker only takes and releases the lock and yields");
}

// Here a sleep of any length is a yield: the test, not time, decides who
// runs next. A sleep for ever would never come back, so it is a fault.
void Scheduler::Pause(DWORD milliseconds) {
  const int self = running_;
  if (milliseconds == INFINITE) {
    Fault(self, "sleeps for ever");
  }
  if (holder_ == self) {
    Fault(self, milliseconds == 0 ? "yields holding the lock"
                                  : "sleeps " + std::to_string(milliseconds) +
                                        " ms holding the lock");
  }
  ++workers_[self].yields;
}

}  // namespace controlled
