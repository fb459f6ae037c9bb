#include "calls.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "workers.h"

namespace record {
namespace {

constexpr int MostLines = 4096;  // a run makes about 220
constexpr int LineSize = 256;
constexpr int WhatSize = 160;
char lines[MostLines][LineSize];
std::atomic<int> used{0};

const std::uint64_t mainThread = ThisThread();  // static initialisation
std::atomic<std::uint64_t> workerThreads[2];

struct Wrapped {
  Routine routine = nullptr;
  void *argument = nullptr;
  int worker = 0;  // 0 or 1, in the order of the calls
  std::atomic<HANDLE> handle{nullptr};
};
Wrapped starts[2];
std::atomic<int> startsMade{0};

// The worker (0 or 1) the calling thread runs, or -1.
int ThisWorker() {
  const std::uint64_t self = ThisThread();
  for (int worker = 0; worker < 2; ++worker) {
    if (workerThreads[worker] == self) {
      return worker;
    }
  }
  return -1;
}

const char *ThreadName() {
  if (ThisThread() == mainThread) {
    return "main";
  }
  const int worker = ThisWorker();
  return worker < 0 ? "another" : worker == 0 ? "thread1" : "thread2";
}

// Counts what std::cout takes, and hands it on unchanged.
class Counting : public std::streambuf {
 public:
  Counting() : next_(std::cout.rdbuf(this)) {}
  ~Counting() override { std::cout.rdbuf(next_); }
  Counting(const Counting &) = delete;
  Counting &operator=(const Counting &) = delete;
  [[nodiscard]] long long Taken() const { return taken_; }

 protected:
  std::streamsize xsputn(const char *text, std::streamsize size) override {
    const std::streamsize put = next_->sputn(text, size);
    taken_ += put;
    return put;
  }
  int_type overflow(int_type character) override {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
      return traits_type::not_eof(character);
    }
    const int_type put = next_->sputc(traits_type::to_char_type(character));
    taken_ += traits_type::eq_int_type(put, traits_type::eof()) ? 0 : 1;
    return put;
  }
  int sync() override { return next_->pubsync(); }

 private:
  std::streambuf *next_;
  std::atomic<long long> taken_{0};
};

// Writes the record out when the process ends normally.
class Printed {
 public:
  Printed() = default;
  Printed(const Printed &) = delete;
  Printed &operator=(const Printed &) = delete;
  ~Printed() {
    const int count = used < MostLines ? used.load() : MostLines;
    for (int line = 0; line < count; ++line) {
      std::fputs(lines[line], stderr);
    }
    if (used > MostLines) {
      std::fputs("record full\n", stderr);
    }
  }
};

Counting counting;
const Printed printed;

// Appends one line to the record, after the calling thread's name.
void Line(const char *format, ...) {
  const int at = used++;
  if (at >= MostLines) {
    return;
  }
  char what[WhatSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(what, sizeof what, format, arguments);
  va_end(arguments);
  std::snprintf(lines[at], LineSize, "%s %s written=%lld\n", ThreadName(), what,
                counting.Taken());
}

// The worker (0 or 1) whose handle this is, or -1: one of the library's.
int WorkerOf(HANDLE handle) {
  for (int worker = 0; worker < 2; ++worker) {
    if (handle != nullptr && handle == starts[worker].handle) {
      return worker;
    }
  }
  return -1;
}

const char *NameOf(HANDLE handle) {
  const int worker = WorkerOf(handle);
  return worker < 0 ? "another-handle" : worker == 0 ? "handle1" : "handle2";
}

const char *NameOf(Routine routine) {
  if (routine == Thread1Proc) {
    return "Thread1Proc";
  }
  return routine == Thread2Proc ? "Thread2Proc" : "another-routine";
}

const char *Milliseconds(DWORD milliseconds) {
  return milliseconds == INFINITE ? "INFINITE" : "a limit";
}

// What _beginthreadex is given in place of the program's routine: the
// thread takes its name, records its start and end, and runs the routine.
unsigned WINAPI RunWrapped(void *wrapped) {
  auto &start = *static_cast<Wrapped *>(wrapped);
  workerThreads[start.worker] = ThisThread();
  Line("starts %s argument=%p", NameOf(start.routine), start.argument);
  const unsigned status = start.routine(start.argument);
  Line("returns %u", status);
  return status;
}

}  // namespace

// Lock calls on other locks, the threads library's own, pass unrecorded.
void WINAPI Initialize(CRITICAL_SECTION *section) {
  if (section == &SharedTextLock) {
    Line("InitializeCriticalSection lock");
  }
  Real().initialize(section);
}

void WINAPI Enter(CRITICAL_SECTION *section) {
  Real().enter(section);
  if (section == &SharedTextLock) {
    Line("EnterCriticalSection lock");  // once it is held
  }
}

void WINAPI Leave(CRITICAL_SECTION *section) {
  if (section == &SharedTextLock) {
    Line("LeaveCriticalSection lock");  // while it is still held
  }
  Real().leave(section);
}

void WINAPI Remove(CRITICAL_SECTION *section) {
  if (section == &SharedTextLock) {
    Line("DeleteCriticalSection lock");
  }
  Real().remove(section);
}

void WINAPI Pause(DWORD milliseconds) {
  // A worker's or the main routine's: a pause of main's between the starts
  // holds the second back. Another thread's is the threads library's own.
  if (ThisWorker() >= 0 || ThisThread() == mainThread) {
    Line("Sleep %lu", static_cast<unsigned long>(milliseconds));
  }
  Real().sleep(milliseconds);
}

std::uintptr_t BeginThread(void *security, unsigned stackSize, Routine routine,
                           void *argument, unsigned flags, unsigned *id) {
  Line("_beginthreadex security=%s stack=%u routine=%s argument=%p flags=%u",
       security == nullptr ? "none" : "some", stackSize, NameOf(routine),
       argument, flags);
  const int worker = startsMade++;
  if (worker >= 2) {
    return Real().beginThread(security, stackSize, routine, argument, flags,
                              id);
  }
  Wrapped &start = starts[worker];
  start.routine = routine;
  start.argument = argument;
  start.worker = worker;
  const std::uintptr_t handle =
      Real().beginThread(security, stackSize, RunWrapped, &start, flags, id);
  start.handle = reinterpret_cast<HANDLE>(handle);
  Line("_beginthreadex returned %s", handle == 0 ? "0" : NameOf(start.handle));
  return handle;
}

DWORD WINAPI Wait(DWORD count, const HANDLE *handles, BOOL all,
                  DWORD milliseconds) {
  Line("WaitForMultipleObjects count=%lu handles=%s,%s all=%d milliseconds=%s",
       static_cast<unsigned long>(count), NameOf(handles[0]),
       count > 1 ? NameOf(handles[1]) : "none", all,
       Milliseconds(milliseconds));
  const DWORD result = Real().wait(count, handles, all, milliseconds);
  Line("WaitForMultipleObjects returned %lu",
       static_cast<unsigned long>(result));
  return result;
}

BOOL WINAPI Close(HANDLE handle) {
  if (WorkerOf(handle) >= 0) {  // a worker's: the library's pass
    Line("CloseHandle %s", NameOf(handle));
  }
  return Real().close(handle);
}

}  // namespace record
