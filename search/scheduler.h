// A controlled stand-in for the Windows services the workers call. The
// build's own worker objects are linked against it in place of the
// platform's services (winposix_services.cpp natively, windows_services.cpp
// on Windows). Each worker runs as a fiber on the caller's own thread: every
// EnterCriticalSection hands control back to the caller, which decides
// which worker takes the lock next. Its callers: the search over every
// schedule (tests/schedule_test.cpp), and the explainer's --replay
// (explain/, through run.h), a program that is installed and shipped; each
// of the lab's loops and of the tests' mutants has both. Every program
// linked with it carries its replacement of the global operator new
// (page_allocation.h), where the build has one.
//
// It also checks the premise of every argument about the workers: the
// shared text and standard output are touched only under the lock.
// - The text, its std::string and its characters alike, lives on a page of
//   its own (GuardedText), which traps every access, read or write, from a
//   worker's release of the lock to its next EnterCriticalSection. Where a
//   trapped access can be stepped alone (natively on x86-64, without a
//   sanitizer), the worker stops before it: for good, the run over at its
//   fault, or, with access steps, until the schedule lets it go on. Where
//   the build cannot replace operator new (under clang's ThreadSanitizer),
//   only the std::string is there, and its characters on the heap: a
//   worker that reaches them by a pointer kept from a locked step, not
//   through the std::string, is not seen there.
//   It stays where the main routine's reserve put it: a step that moves its
//   characters or changes its capacity is a fault, for the page would no
//   longer guard them. The page is wiped for each run, as fresh memory.
// - std::cout goes to a buffer that asks, at every write and flush, whether
//   the writer holds the lock, and refuses the rest, seeks among them; and
//   below it, C stdio and the descriptor are sent to a file, looked at whenever
//   a worker takes or releases the lock (host.h's CapturedDescriptor::Take,
//   which reads it only where it may have changed). A byte kept in C stdio's
//   buffer shows a flush of it even when nothing else was buffered.
// - std::cout's own state (its flags, precision, fill, locale...) is what it
//   was at the run's start after every locked step and every time with the
//   lock free, and is put back when the run ends: a worker cannot keep a
//   count there, nor leave a mark for the next run.
// - The lock's own bytes are looked at whenever a worker calls it or ends:
//   a worker's code that changed them is named.
//
// Running the workers as fibers, not threads, makes a hand-off a switch of
// stacks, so the cost of a search is its own work, on an idle or a loaded
// machine alike. What that changes for the workers: they share the test
// thread's thread-local storage; the check of the worker objects
// (check_worker_objects.py) shows they have none, nor any other writable
// storage of their own.
#ifndef SEARCH_SCHEDULER_H
#define SEARCH_SCHEDULER_H

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "guarded_text.h"
#include "host.h"
#include "stream_state.h"

namespace search {

using Routine = unsigned(WINAPI *)(void *);

// A worker (0 or 1) as schedules and messages write it: '1', "thread1".
char Digit(int worker);
std::string Name(int worker);

// A touch with the lock free, where a worker stopped for it: of the text (an
// access the guarded page trapped) or of standard output (a write).
struct Touch {
  bool output = false;
  host::guarded_page::Access access{};
  std::string written;  // of standard output
  // Where the code was: the instruction, then return addresses.
  std::array<std::uintptr_t, 32> frames{};
  std::size_t depth = 0;
  // What the worker keeps of its own there: Fiber::OwnStateAt for an
  // access that trapped, Fiber::OwnStateHere for a write to standard output.
  std::uint64_t own = 0;
};

// What the services saw one worker do.
struct Worker {
  int steps = 0;         // locked steps: times it was let into the lock
  int yields = 0;        // Sleep calls, of any length
  bool waiting = false;  // stopped in EnterCriticalSection, for its turn
  bool trying = false;   // there by TryEnterCriticalSection: its try may fail
  int failedTries = 0;   // tries that came back without the lock
  bool ended = false;    // its routine has returned
  // What it keeps of its own, as a digest, at its latest
  // EnterCriticalSection (host::Fiber::OwnState).
  std::uint64_t own = 0;
  // With access steps: stopped at a touch with the lock free, before it.
  bool atAccess = false;
  int accesses = 0;  // access steps made
  Touch touch{};     // the latest
  // With access steps: stopped, for good, yielding again and again holding
  // the lock, where nothing can change what it waits for.
  bool spinning = false;
  // With access steps or call lines: where it last called
  // EnterCriticalSection; with call lines, where it stopped for good at
  // its fault, if it did (atFault).
  Touch entered{};
  bool atFault = false;
};

// Runs two routines, each with the shared text as argument, one locked step
// at a time, and takes std::cout and the standard output descriptor over
// while it lives. Only one Scheduler may exist at a time.
class Scheduler {
 public:
  // Starts both workers; each runs until its first EnterCriticalSection. With
  // access steps (where host::guarded_page::CanStep()), every touch of the
  // text and every write of standard output with the lock free also stops
  // its worker, before it, until Go lets it make that one access; such a
  // run is never taken down, only left with its process. A reentrant lock
  // lets its holder in again, as a Windows critical section does, where the
  // stand-in's stops it.
  // With call lines, each worker's EnterCriticalSection is recorded where
  // it was called (Worker::entered), for the page to mark its line.
  struct Options {
    bool accessSteps = false;
    bool reentrant = false;
    bool callLines = false;
  };
  Scheduler(Routine first, Routine second, GuardedText &sharedText)
      : Scheduler(first, second, sharedText, Options{}) {}
  Scheduler(Routine first, Routine second, GuardedText &sharedText,
            Options options);
  // Abandons workers that have not ended and lets them unwind.
  ~Scheduler();
  Scheduler(const Scheduler &) = delete;
  Scheduler &operator=(const Scheduler &) = delete;

  // Whether worker (0 or 1) waits for the lock and the lock is free.
  [[nodiscard]] bool CanStep(int worker) const;
  // Lets worker take the lock, and runs it until it is back in
  // EnterCriticalSection or has ended. Requires CanStep(worker).
  void Step(int worker);
  // Whether worker's TryEnterCriticalSection may come back without the
  // lock: the other holds it, or may take it now. A try fails only while
  // the other holds the lock; the other's locked step touches nothing the
  // failing worker does with the lock free, so that step may come after
  // the failure, but it must be the next to take the lock: until then the
  // failing worker's tries may fail again, and nobody else takes it.
  [[nodiscard]] bool CanFail(int worker) const;
  // Its try returns FALSE, and it runs on with the lock free until it is
  // back at the lock or has ended. Requires CanFail(worker).
  void Fail(int worker);
  // With access steps: whether worker can go on, at the lock (CanStep) or
  // at an access; and Go lets it, until its next stop or its end.
  [[nodiscard]] bool CanGo(int worker) const;
  void Go(int worker);

  [[nodiscard]] const Worker &Of(int worker) const { return workers_[worker]; }
  // The worker that holds the lock, or -1.
  [[nodiscard]] int Holder() const { return holder_; }
  // After a failed try, the worker that must take the lock next, or -1.
  [[nodiscard]] int Owed() const { return owed_; }
  // What the workers wrote to standard output, through any channel.
  [[nodiscard]] const std::string &Output() const { return written_; }
  // Misuse seen so far: a yield or a sleep under the lock, a sleep for ever,
  // a second entry, a release of a lock not held, a worker ending with the
  // lock, a second lock, the text touched or standard output written,
  // flushed or sought with the lock free, the text moved, std::cout's state
  // changed, a call of its buffer a worker has no business making.
  [[nodiscard]] const std::vector<std::string> &Faults() const {
    return faults_;
  }
  // Whether each fault from the first-th on is the text's leaving its room,
  // which a step that broke a rule of its own (a fifth addition) may have
  // made only as that rule's consequence.
  [[nodiscard]] bool OnlyMovesFrom(std::size_t first) const;
  // The bytes, in hex, of the loop's own statics that a locked step may
  // change (loop_line.h's restorable ones), where the build's DWARF shows
  // them: state of the loop's, as much as the text. Empty where there are
  // none.
  [[nodiscard]] std::string StaticsKey() const;

  // Called by the services from the workers.
  void Enter(const CRITICAL_SECTION *section);
  BOOL TryEnter(const CRITICAL_SECTION *section);
  void Leave(const CRITICAL_SECTION *section);
  void Pause(DWORD milliseconds);    // Sleep
  void Refuse(const char *service);  // any other: none is a worker's to call

 private:
  friend Scheduler &Active();

  static constexpr int Free = -1;     // as the holder: nobody holds the lock
  static constexpr int TheTest = -1;  // as the one running: no worker runs

  // std::cout's buffer while the Scheduler lives: unbuffered, so that every
  // call of std::cout's comes here at once. Every virtual of std::streambuf
  // is here, so that none goes unseen: a write or a flush must hold the
  // lock; the rest, seeking, reading, setting a buffer or a locale, is no
  // worker's business.
  class GuardedOutput : public std::streambuf {
   public:
    explicit GuardedOutput(Scheduler &owner) : owner_(owner) {}

   protected:
    std::streamsize xsputn(const char *text, std::streamsize size) override;
    int_type overflow(int_type character) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    void imbue(const std::locale &locale) override;
    std::streambuf *setbuf(char *buffer, std::streamsize size) override;
    std::streamsize showmanyc() override;
    std::streamsize xsgetn(char *text, std::streamsize size) override;
    int_type underflow() override;
    int_type uflow() override;
    int_type pbackfail(int_type character) override;

   private:
    // A write or a flush: by the lock's holder only.
    void Held(const char *what);
    void Refused(const char *call);
    Scheduler &owner_;
  };

  // Standard output below std::cout since the last look: what reached the
  // descriptor, and whether C stdio's buffer was flushed.
  struct Below {
    std::string written;
    bool flushed = false;
  };

  static host::Fiber *&FiberSlot(int worker);
  static host::Fiber &FiberOf(int worker);
  static void RenewFiber(int worker);
  static void WorkerLoop(void *worker);
  void HandlingNone(int worker);  // at a wait: no exception of its own
  void RunWorker(int worker);
  void Fault(int worker, const std::string &what);
  static void Touched(const host::guarded_page::Access &access);
  void Stop(int worker, Touch touch);  // at an access step
  void FreeBegins();          // the running worker no longer holds the lock
  void FreeEnds(int worker);  // it has come back to the lock, or ended
  void NoteTouch(int worker);
  void CheckLock(int worker);
  // The start of either entry: whether the holder came in again, where
  // letIn lets it.
  bool Arrive(const CRITICAL_SECTION *section, bool letIn);
  // Waits for the test's pick; whether the worker took the lock.
  bool Wait(bool trying);
  // Whether the loop's own statics changed since the last look: a fault
  // where the worker ran with the lock free, or where a locked step changed
  // one whose bytes cannot be put back.
  void LookAtStatics(int worker, bool free);
  void Wrote(const std::string &what);
  Below TakeBelow();
  void Mark();

  int running_ = TheTest;
  int holder_ = Free;
  bool free_[2] = {false, false};  // the worker runs with the lock free
  const CRITICAL_SECTION *section_ = nullptr;  // the one lock in use
  bool abandoned_ = false;
  bool accessSteps_ = false;
  bool reentrant_ = false;
  bool callLines_ = false;
  int heldYields_ = 0;    // by the holder, since it took the lock
  int reentries_ = 0;     // of a reentrant lock, by its holder, not yet left
  int owed_ = Free;       // after a failed try: who must take the lock next
  bool failing_ = false;  // the worker resumed is to fail its try
  bool touched_[2] = {false, false};    // in its time with the lock free
  std::vector<unsigned char> statics_;  // their bytes at the last look
  // Without access steps: stopped for good before its first touch.
  bool stuck_[2] = {false, false};
  Worker workers_[2];
  std::vector<std::string> faults_;
  std::vector<std::size_t> moves_;  // of faults_, those of GuardedText::Moved
  GuardedText *text_;
  std::string written_;
  GuardedOutput output_{*this};
  std::streambuf *savedOutput_;
  StreamState stream_;  // as the run started, our buffer in place
  host::CapturedDescriptor descriptor_;
  Routine routines_[2];
  bool gone_[2] = {false, false};  // its routine has returned or unwound
  // SharedTextLock's bytes, which only the lock's own calls may change (and
  // these services never do): a mark a worker left in them would outlive
  // the run, and the state.
  std::array<unsigned char, sizeof(CRITICAL_SECTION)> lockBytes_{};
};

// The Scheduler, for a service called by one of its workers.
Scheduler &Active();

}  // namespace search

#endif
