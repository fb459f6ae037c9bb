// The spin watch over POSIX: a thread of its own that looks, LooksPerSecond
// times a second, at the CPU time the watched thread has used in its
// stretch, and ends the process past MostSeconds. A thread, not a timer's
// signal: ThreadSanitizer holds a signal back until its thread calls out,
// which a spinning worker never does.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "spin_watch.h"

namespace search::spin_watch {
namespace {

// Written by Begin with watching cleared; the watch reads the message only
// once the same stretch has gone on from look to look.
char message[4096];
std::size_t length = 0;
std::atomic<bool> watching{false};
std::atomic<long> stretch{0};  // counts the stretches begun
clockid_t watched{};           // the CPU clock of the thread that began one
bool made = false;

std::int64_t CpuNanoseconds() {
  timespec now{};
  if (clock_gettime(watched, &now) != 0) {
    return 0;
  }
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void Watch() {
  constexpr std::int64_t Most = std::int64_t{MostSeconds} * 1000000000;
  long seen = -1;
  std::int64_t since = 0;  // the CPU time when the stretch was first seen
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000) /
                                LooksPerSecond);
    const long now = stretch.load();
    const std::int64_t cpu = CpuNanoseconds();
    if (!watching.load() || now != seen || cpu == 0) {  // 0: not read
      seen = now;
      since = cpu;
      continue;
    }
    if (cpu - since >= Most) {
      const ssize_t written = write(STDERR_FILENO, message, length);
      _exit(written < 0 ? 2 : 1);
    }
  }
}

}  // namespace

void Begin(const std::string &what) {
  watching.store(false);
  if (!made) {
    if (pthread_getcpuclockid(pthread_self(), &watched) != 0) {
      std::abort();
    }
    std::thread(&Watch).detach();
    made = true;
  }
  length = std::min(what.size() + 1, sizeof message);
  std::memcpy(message, what.data(), length - 1);
  message[length - 1] = '\n';
  stretch.fetch_add(1);
  watching.store(true);
}

void End() { watching.store(false); }

}  // namespace search::spin_watch
