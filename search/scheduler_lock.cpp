// The services the workers call, under the Scheduler: the lock's entry, try
// and release, each a stop for the test's pick, Sleep a yield, and the look
// at the lock's own bytes.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

#include "host.h"
#include "misuse.h"
#include "scheduler.h"
#include "scheduler_parts.h"
#include "workers.h"

namespace search {

std::array<unsigned char, sizeof(CRITICAL_SECTION)> LockBytes() {
  std::array<unsigned char, sizeof(CRITICAL_SECTION)> bytes{};
  std::memcpy(bytes.data(), &SharedTextLock, bytes.size());
  return bytes;
}

namespace {

// Where a worker called the service that runs now: its return addresses,
// after frames[0], the instruction, which a call has none of.
void CalledFrom(Touch &where) {
  where.depth =
      host::CallStack(where.frames.data() + 1, where.frames.size() - 1) + 1;
}

}  // namespace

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

bool Scheduler::Arrive(const CRITICAL_SECTION *section, bool letIn) {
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
    if (letIn) {
      ++reentries_;
      return true;
    }
  }
  return false;
}

void Scheduler::Enter(const CRITICAL_SECTION *section) {
  if (!Arrive(section, reentrant_)) {
    static_cast<void>(Wait(false));
  }
}

// The holder's try is let in by the stand-in's lock too, as by Windows':
// the stand-in stops only a second EnterCriticalSection
// (winposix/include/windows.h). It is told as a second entry all the same:
// the loop that makes it does not know what it holds.
BOOL Scheduler::TryEnter(const CRITICAL_SECTION *section) {
  return Arrive(section, true) || Wait(true) ? TRUE : FALSE;
}

bool Scheduler::Wait(bool trying) {
  const int self = running_;
  HandlingNone(self);
  workers_[self].own = FiberOf(self).OwnState();
  if (accessSteps_ || callLines_) {
    CalledFrom(workers_[self].entered);
  }
  workers_[self].waiting = true;
  workers_[self].trying = trying;
  FiberOf(self).Suspend();  // until the test picks this worker
  workers_[self].waiting = false;
  workers_[self].trying = false;
  if (abandoned_) {
    throw Abandoned{};
  }
  if (failing_) {
    failing_ = false;
    ++workers_[self].failedTries;
    FreeBegins();  // on with the lock free, as it came
    return false;
  }
  if (owed_ == self) {
    owed_ = Free;
  }
  holder_ = self;
  heldYields_ = 0;
  ++workers_[self].steps;
  return true;
}

// The record of the exceptions in flight and handled is the thread's, which
// both fibers share: a worker may not wait with one of its own there, or the
// other's would be mixed with it. A handled one is unwound now, before the
// other runs; one in flight cannot be, from here.
void Scheduler::HandlingNone(int worker) {
  if (std::uncaught_exceptions() > 0) {
    Misused("a worker waits for the lock while an exception unwinds its stack");
  }
  if (std::current_exception()) {
    Fault(worker, "waits for the lock while it handles an exception, " +
                      After(workers_[worker].steps));
    throw Abandoned{};
  }
}

void Scheduler::Leave(const CRITICAL_SECTION *section) {
  const int self = running_;
  CheckLock(self);
  if (section != section_ || holder_ != self) {
    Fault(self, "releases a lock it does not hold");
    return;
  }
  if (reentries_ > 0) {
    --reentries_;
    return;
  }
  // What the step wrote below std::cout; a flush is the holder's to make.
  written_ += TakeBelow().written;
  // With the lock free the page traps any touch: the text's room is looked
  // at here, after the locked part, and the stream after each part.
  if (const std::string what = stream_.Changed(); !what.empty()) {
    Fault(self, what + ", " + In(workers_[self].steps));
  }
  if (const std::string what = text_->Moved(); !what.empty()) {
    moves_.push_back(faults_.size());
    Fault(self, what + ", " + In(workers_[self].steps));
  }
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
  const std::size_t faults = faults_.size();
  if (milliseconds == INFINITE) {
    Fault(self, "sleeps for ever");
  }
  if (holder_ == self) {
    Fault(self, milliseconds == 0 ? "yields holding the lock"
                                  : "sleeps " + std::to_string(milliseconds) +
                                        " ms holding the lock");
  }
  ++workers_[self].yields;
  // A locked step of the program's loop yields not once, the lab's worst
  // once: ten thousand in one are a wait that no step of the other can end.
  constexpr int MostHeldYields = 10000;
  if (accessSteps_ && holder_ == self && ++heldYields_ > MostHeldYields) {
    workers_[self].spinning = true;
    FiberOf(self).Suspend();
    Misused("a worker stopped for good at its wait was resumed");
  }
  // Without access steps a fault ends the run: the worker stops at it, so
  // that one that waits holding the lock cannot go round for ever.
  if (!accessSteps_ && faults_.size() > faults) {
    host::guarded_page::Unguard();  // the search's own code looks at the text
    if (callLines_) {
      CalledFrom(workers_[self].entered);
      workers_[self].atFault = true;
    }
    FiberOf(self).Suspend();
    if (abandoned_) {
      throw Abandoned{};
    }
    Misused("a worker stopped at its fault was resumed");
  }
}

}  // namespace search
