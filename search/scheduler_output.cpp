// Standard output under the Scheduler: std::cout's guarded buffer, which
// lets only the lock's holder write and flush, and what reached C stdio and
// the descriptor below it, seen by a marker in C stdio's buffer.
#include <cstdio>
#include <string>

#include "misuse.h"
#include "scheduler.h"
#include "scheduler_parts.h"

namespace search {
namespace {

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

}  // namespace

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

void Scheduler::Wrote(const std::string &what) {
  if (accessSteps_ && running_ != TheTest && holder_ != running_) {
    Touch touch;
    touch.output = true;
    touch.written = what;
    touch.own = FiberOf(running_).OwnStateHere();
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

}  // namespace search
