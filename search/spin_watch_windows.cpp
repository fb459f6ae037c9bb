// The spin watch on Windows: a thread of its own that looks, LooksPerSecond
// times a second, at the CPU time the watched thread has used in its
// stretch, and ends the process past MostSeconds. It is ended, and waited
// for, at the process's exit: Wine now and then crashes in its teardown of
// a process that ends with another thread still running (tests/
// program_test.py), and a replay left the watch so in 2 of 400 runs at a
// load of 40.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "spin_watch.h"

namespace search::spin_watch {
namespace {

// Written by Begin with watching cleared; the watch reads the message only
// once the same stretch has gone on from look to look.
char message[4096];
DWORD length = 0;
std::atomic<bool> watching{false};
std::atomic<long> stretch{0};  // counts the stretches begun
HANDLE watched = nullptr;      // the thread that began the first stretch
HANDLE watch = nullptr;        // the watch's own thread
HANDLE stop = nullptr;         // set at exit: the watch ends

// The thread's user and kernel time, in units of 100 ns.
unsigned long long CpuTime() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetThreadTimes(watched, &created, &exited, &kernel, &user) == 0) {
    return 0;
  }
  const auto units = [](const FILETIME &time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32U) |
           time.dwLowDateTime;
  };
  return units(kernel) + units(user);
}

DWORD WINAPI Watch(void * /*unused*/) {
  constexpr unsigned long long UnitsPerSecond = 10000000ULL;
  long seen = -1;
  unsigned long long since = 0;  // the CPU time when the stretch was seen
  while (WaitForSingleObject(stop, 1000 / LooksPerSecond) == WAIT_TIMEOUT) {
    const long now = stretch.load();
    const unsigned long long cpu = CpuTime();
    if (!watching.load() || now != seen || cpu == 0) {  // 0: not read
      seen = now;
      since = cpu;
      continue;
    }
    if (cpu - since >= MostSeconds * UnitsPerSecond) {
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, length, &written,
                nullptr);
      TerminateProcess(GetCurrentProcess(), 1);
    }
  }
  return 0;
}

void EndWatch() {
  SetEvent(stop);
  WaitForSingleObject(watch, INFINITE);
  CloseHandle(watch);
}

}  // namespace

void Begin(const std::string &what) {
  watching.store(false);
  if (watched == nullptr) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(),
                    GetCurrentProcess(), &watched, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watch = CreateThread(nullptr, 0, &Watch, nullptr, 0, nullptr);
    if (stop == nullptr || watch == nullptr || std::atexit(&EndWatch) != 0) {
      std::abort();
    }
  }
  const std::size_t size = std::min(what.size() + 1, sizeof message);
  std::memcpy(message, what.data(), size - 1);
  message[size - 1] = '\n';
  length = static_cast<DWORD>(size);
  stretch.fetch_add(1);
  watching.store(true);
}

void End() { watching.store(false); }

}  // namespace search::spin_watch
