// The spin watch over POSIX: a periodic timer of the calling thread's CPU
// time, whose signal's handler ends a stretch seen at every look for
// MostSeconds.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "spin_watch.h"

namespace controlled::spin_watch {
namespace {

// Written by Begin with watching cleared, read by the handler: only the
// stretch's number and the flag change while the handler may run.
char message[4096];
std::size_t length = 0;
volatile std::sig_atomic_t watching = 0;
volatile std::sig_atomic_t stretch = 0;  // counts the stretches begun
std::sig_atomic_t seen = -1;             // the stretch at the last look
int looks = 0;                           // that found it the same
bool made = false;

void Look(int /*signal*/) {
  if (watching == 0 || stretch != seen) {
    seen = stretch;
    looks = 0;
    return;
  }
  if (++looks < MostSeconds * LooksPerSecond) {
    return;
  }
  const ssize_t written = write(STDERR_FILENO, message, length);
  _exit(written < 0 ? 2 : 1);
}

[[noreturn]] void Failed(const char *call) {
  std::perror(call);
  std::abort();
}

void Make() {
  struct sigaction action {};
  action.sa_handler = &Look;
  action.sa_flags = SA_RESTART;  // the search's own calls go on after a look
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGVTALRM, &action, nullptr) != 0) {
    Failed("sigaction");
  }
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGVTALRM;
  timer_t timer{};
  if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) != 0) {
    Failed("timer_create");
  }
  itimerspec every{};
  every.it_interval.tv_nsec = 1000000000L / LooksPerSecond;
  every.it_value = every.it_interval;
  if (timer_settime(timer, 0, &every, nullptr) != 0) {
    Failed("timer_settime");
  }
  made = true;
}

}  // namespace

void Begin(const std::string &what) {
  watching = 0;
  if (!made) {
    Make();
  }
  length = std::min(what.size() + 1, sizeof message);
  std::memcpy(message, what.data(), length - 1);
  message[length - 1] = '\n';
  stretch = stretch + 1;
  watching = 1;
}

void End() { watching = 0; }

}  // namespace controlled::spin_watch
