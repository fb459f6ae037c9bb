#include "scheduler.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>

#include "loop_line.h"
#include "page_allocation.h"
#include "workers.h"

namespace controlled {
namespace {

Scheduler *active = nullptr;
bool textMade = false;

// Where GuardedText asks for its characters to go: on the guarded page,
// after the std::string itself.
constexpr std::size_t CharactersAt = 64;

char *PageCharacters() {
  return static_cast<char *>(host::guarded_page::Memory()) + CharactersAt;
}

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

// When a worker touched the text with the lock free. Before its first locked
// step the touch is its creation check's own look at the text, where that
// check's lock is the one missing, or one before it: no creation check to
// be before.
std::string TouchedWhen(int steps) {
  return steps == 0 ? "" : ", " + After(steps);
}

// The locked step a worker is in, by the steps it has made with it.
std::string In(int steps) {
  return steps == 1 ? "in its creation check"
                    : "in its pass " + std::to_string(steps - 1);
}

// Kept in C stdio's buffer for standard output while a Scheduler lives. It
// reaches the descriptor only when that buffer is flushed, by whatever call
// (fflush, a seek, a write that fills it), so a flush shows even when
// nothing else was buffered. A NUL: no text a worker writes holds one.
constexpr char Marker = '\0';

// Takes the marker out of what reached the descriptor; whether it was there.
bool Unmark(std::string &arrived) {
  const auto at = arrived.find(Marker);
  if (at == std::string::npos) {
    return false;
  }
  arrived.erase(at, 1);
  return true;
}

bool Same(const void *one, const void *other, std::size_t size) {
  return host::SameBytes(one, other, size);
}

template <typename Value>
std::string Differs(const char *what, const Value &was, const Value &now) {
  std::ostringstream words;
  words << "changed std::cout's " << what << " from " << was << " to " << now;
  return words.str();
}

// SharedTextLock's bytes, padding and all: a mark could hide in any.
std::array<unsigned char, sizeof(CRITICAL_SECTION)> LockBytes() {
  std::array<unsigned char, sizeof(CRITICAL_SECTION)> bytes{};
  std::memcpy(bytes.data(), &SharedTextLock, bytes.size());
  return bytes;
}

// The loop's own statics, read once from its DWARF: every worker routine
// of a process is the same loop's.
const std::vector<LoopStatic> &StaticsOf(Routine routine) {
  static const std::vector<LoopStatic> statics =
      LoopStatics(reinterpret_cast<std::uintptr_t>(routine));
  return statics;
}

std::vector<unsigned char> BytesOf(const std::vector<LoopStatic> &statics) {
  std::vector<unsigned char> bytes;
  for (const LoopStatic &each : statics) {
    const auto *at = reinterpret_cast<const unsigned char *>(each.address);
    bytes.insert(bytes.end(), at, at + each.size);
  }
  return bytes;
}

// The statics as they were before the process's first run, saved at the
// first Scheduler, before any worker has run: every run starts from them,
// as the program's one run does. A forked run with access steps starts
// from its parent's, put back at the parent's run's start: the same.
const std::vector<unsigned char> &FirstBytes(Routine routine) {
  static const std::vector<unsigned char> bytes = BytesOf(StaticsOf(routine));
  return bytes;
}

// Puts back the statics whose bytes are all their value. Only those that
// differ are written: a constant of the loop's may lie in read-only pages.
void RestoreStatics(Routine routine) {
  const std::vector<unsigned char> &first = FirstBytes(routine);
  std::size_t at = 0;
  for (const LoopStatic &each : StaticsOf(routine)) {
    auto *now = reinterpret_cast<unsigned char *>(each.address);
    if (each.restorable && !Same(now, first.data() + at, each.size)) {
      std::memcpy(now, first.data() + at, each.size);
    }
    at += each.size;
  }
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
  // Laid afresh with the fill: nothing of the run before is left on the
  // page for a worker to find, and what it finds unwritten is not zero.
  std::memset(host::guarded_page::Memory(), host::Fill(),
              host::guarded_page::Size());
  text_ = new (host::guarded_page::Memory()) std::string;
  page_allocation::PlaceNext(PageCharacters(),
                             host::guarded_page::Size() - CharactersAt);
  text_->reserve(SharedTextMaxLength);
  reserved_ = text_->capacity();
  characters_ = text_->data();
  if (page_allocation::Replaced && !CharactersGuarded()) {
    Misused("reserve did not take the shared text's room from operator new");
  }
  // On the heap the room holds what malloc left there, a run before's text
  // perhaps: the fill, as on the page, past the empty text's terminator.
  std::memset(characters_ + 1, host::Fill(), reserved_);
}

bool GuardedText::CharactersGuarded() const {
  return characters_ == PageCharacters();
}

std::string GuardedText::Moved() const {
  if (text_->data() != characters_) {
    return "moved the shared text's characters from where reserve put them "
           "(a reallocation)";
  }
  if (text_->capacity() != reserved_) {
    return "changed the shared text's capacity from " +
           std::to_string(reserved_) + " to " +
           std::to_string(text_->capacity());
  }
  // Past the std::string and its room the page stays as laid: the fill.
  const auto *page = static_cast<const char *>(host::guarded_page::Memory());
  // Made again only when the fill changes: this runs at every step.
  static std::vector<char> laid;
  const auto fill = static_cast<char>(host::Fill());
  if (laid.empty() || laid.front() != fill) {
    laid.assign(host::guarded_page::Size(), fill);
  }
  const auto unused = [](const char *from, const char *to) {
    return Same(from, laid.data(), static_cast<std::size_t>(to - from));
  };
  const char *end = page + host::guarded_page::Size();
  const bool beside = CharactersGuarded()
                          ? !unused(page + sizeof(std::string), characters_) ||
                                !unused(characters_ + reserved_ + 1, end)
                          : !unused(page + sizeof(std::string), end);
  return beside ? "wrote to the guarded page beside the shared text" : "";
}

StreamState::StreamState()
    : flags(std::cout.flags()),
      precision(std::cout.precision()),
      width(std::cout.width()),
      fill(std::cout.fill()),
      exceptions(std::cout.exceptions()),
      state(std::cout.rdstate()),
      tie(std::cout.tie()),
      locale(std::cout.getloc()),
      buffer(std::cout.rdbuf()),
      bytes() {
  std::copy(Bytes(), Bytes() + bytes.size(), bytes.begin());
}

const unsigned char *StreamState::Bytes() {
  return reinterpret_cast<const unsigned char *>(&std::cout);
}

std::string StreamState::Changed() const {
  // In a sound run nothing changed: the quick look first.
  if (Same(bytes.data(), Bytes(), bytes.size()) &&
      std::cout.getloc() == locale) {
    return "";
  }
  const StreamState now;
  if (now.flags != flags) {
    std::ostringstream words;
    words << std::hex << std::showbase << "changed std::cout's flags from "
          << static_cast<long>(flags) << " to " << static_cast<long>(now.flags);
    return words.str();
  }
  if (now.precision != precision) {
    return Differs("precision", precision, now.precision);
  }
  if (now.width != width) {
    return Differs("width", width, now.width);
  }
  if (now.fill != fill) {
    return Differs("fill", int{fill}, int{now.fill});
  }
  if (now.exceptions != exceptions) {
    return Differs("exception mask", static_cast<int>(exceptions),
                   static_cast<int>(now.exceptions));
  }
  if (now.state != state) {
    return Differs("state", static_cast<int>(state),
                   static_cast<int>(now.state));
  }
  if (now.tie != tie) {
    return Differs("tie", static_cast<const void *>(tie),
                   static_cast<const void *>(now.tie));
  }
  if (now.locale != locale) {
    return Differs("locale", locale.name(), now.locale.name());
  }
  if (now.buffer != buffer) {
    return "replaced std::cout's buffer";
  }
  if (const auto at =
          std::mismatch(bytes.begin(), bytes.end(), now.bytes.begin());
      at.first != bytes.end()) {
    return "changed std::cout's object at its byte " +
           std::to_string(at.first - bytes.begin()) +
           " (its words for iword or pword, or its callbacks)";
  }
  return "";
}

void StreamState::Restore() const {
  std::cout.flags(flags);
  std::cout.precision(precision);
  std::cout.width(width);
  std::cout.fill(fill);
  std::cout.exceptions(std::ios_base::goodbit);  // so that clear cannot throw
  std::cout.clear(state);
  std::cout.exceptions(exceptions);
  std::cout.tie(tie);
  if (std::cout.getloc() != locale) {
    std::cout.imbue(locale);
  }
  std::cout.rdbuf(buffer);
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

void Scheduler::LookAtStatics(int worker, bool free) {
  const std::vector<LoopStatic> &statics = StaticsOf(routines_[0]);
  std::vector<unsigned char> now = BytesOf(statics);
  if (now != statics_ && statics_.size() == now.size()) {
    std::size_t at = 0;
    for (const LoopStatic &each : statics) {
      const bool changed =
          !std::equal(now.begin() + static_cast<std::ptrdiff_t>(at),
                      now.begin() + static_cast<std::ptrdiff_t>(at + each.size),
                      statics_.begin() + static_cast<std::ptrdiff_t>(at));
      at += each.size;
      if (changed && free) {
        Fault(worker, "changed " + each.name +
                          ", a static of the loop's own, with the lock free, " +
                          After(workers_[worker].steps));
        break;
      }
      // Under the lock a change is state, if the next run can be started
      // from the static as it was: a std::string's bytes point at its
      // characters, and put back they would not give it its value again.
      if (changed && !each.restorable) {
        Fault(worker, "changed " + each.name +
                          ", a static of the loop's own, " +
                          In(workers_[worker].steps) +
                          ": its bytes are not all its value (its type holds "
                          "a pointer, or is not of plain numbers), so no run "
                          "can be started from it as it was: the search "
                          "cannot vouch for the states after it; keep a "
                          "count in a plain number");
        break;
      }
    }
  }
  statics_ = std::move(now);
}

std::string Scheduler::StaticsKey() const {
  static const char *const digits = "0123456789abcdef";
  std::string key;
  for (const LoopStatic &each : StaticsOf(routines_[0])) {
    if (!each.restorable) {
      continue;  // unchanged, or a fault of the run
    }
    const auto *at = reinterpret_cast<const unsigned char *>(each.address);
    for (std::size_t i = 0; i < each.size; ++i) {
      key += digits[at[i] >> 4U];
      key += digits[at[i] & 0xfU];
    }
  }
  return key;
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

Scheduler::Below Scheduler::TakeBelow() {
  Below below{descriptor_.Take(), false};
  below.flushed = Unmark(below.written);
  bool marked = !below.flushed;
  // Anything in C stdio's buffer beyond the marker: written there, and to be
  // seen now.
  if (descriptor_.Pending() > (marked ? 1U : 0U)) {
    std::fflush(stdout);
    std::string more = descriptor_.Take();
    if (marked) {
      Unmark(more);
    }
    below.written += more;
    marked = false;
  }
  if (!marked) {
    Mark();
  }
  return below;
}

// Puts the marker into C stdio's buffer, which must then hold it alone.
void Scheduler::Mark() {
  std::fputc(Marker, stdout);
  if (descriptor_.Pending() != 1) {
    Misused(
        "C stdio does not buffer standard output: a flush of it cannot "
        "be seen");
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
  if (accessSteps_ && running_ != TheTest && holder_ != running_) {
    Touch touch;
    touch.output = true;
    touch.written = what;
    Stop(running_, touch);
    written_ += what;
    return;
  }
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

void Scheduler::GuardedOutput::Held(const char *what) {
  const int worker = owner_.running_;
  if (worker != TheTest && owner_.holder_ != worker) {
    owner_.Fault(worker, std::string(what) +
                             " standard output with the lock free, " +
                             After(owner_.workers_[worker].steps));
  }
}

void Scheduler::GuardedOutput::Refused(const char *call) {
  if (owner_.running_ != TheTest) {
    owner_.Fault(owner_.running_,
                 std::string("calls ") + call +
                     " of std::cout's buffer: a worker only writes standard "
                     "output and flushes it, holding the lock");
  }
}

int Scheduler::GuardedOutput::sync() {
  Held("flushed");
  return 0;
}

// A worker has no business seeking, even holding the lock: where standard
// output stands is an input that differs between a file and a pipe, and
// this buffer is neither. The seek fails, as on a pipe.
Scheduler::GuardedOutput::pos_type Scheduler::GuardedOutput::seekoff(
    off_type, std::ios_base::seekdir, std::ios_base::openmode) {
  Refused("seekoff");
  return {off_type(-1)};
}

Scheduler::GuardedOutput::pos_type Scheduler::GuardedOutput::seekpos(
    pos_type, std::ios_base::openmode) {
  Refused("seekpos");
  return {off_type(-1)};
}

// The test's own putting back of std::cout's locale comes here too.
void Scheduler::GuardedOutput::imbue(const std::locale &) { Refused("imbue"); }

std::streambuf *Scheduler::GuardedOutput::setbuf(char *, std::streamsize) {
  Refused("setbuf");
  return this;
}

std::streamsize Scheduler::GuardedOutput::showmanyc() {
  Refused("showmanyc");
  return -1;
}

std::streamsize Scheduler::GuardedOutput::xsgetn(char *, std::streamsize) {
  Refused("xsgetn");
  return 0;
}

Scheduler::GuardedOutput::int_type Scheduler::GuardedOutput::underflow() {
  Refused("underflow");
  return traits_type::eof();
}

Scheduler::GuardedOutput::int_type Scheduler::GuardedOutput::uflow() {
  Refused("uflow");
  return traits_type::eof();
}

Scheduler::GuardedOutput::int_type Scheduler::GuardedOutput::pbackfail(
    int_type) {
  Refused("pbackfail");
  return traits_type::eof();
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

namespace {

// Where a worker called the service that runs now: its return addresses,
// after frames[0], the instruction, which a call has none of.
void CalledFrom(Touch &where) {
  where.depth =
      host::CallStack(where.frames.data() + 1, where.frames.size() - 1) + 1;
}

}  // namespace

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

}  // namespace controlled
