// Preloaded into the program to provoke faults for real, and to catch one:
// - FAIL_THREAD_START=N[,N...]: those calls of pthread_create (counted from
//   1) return EAGAIN, as when the system is out of threads;
// - FAIL_THREAD_JOIN=N[,N...]: those calls of pthread_join return EDEADLK
//   without waiting; and if exit handlers then run, which they must not
//   while a worker may still be running, a line on standard error says so;
// - FAIL_ALLOCATION_OFF_MAIN_THREAD=1: operator new called by any thread but
//   the main one stops the process with a message, for the workers must
//   never allocate.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "fault_plan.h"

namespace {

// dlsym returns an object pointer; POSIX guarantees it converts.
template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<int> creates{0};
std::atomic<int> joins{0};

bool OffTheMainThread() { return gettid() != getpid(); }

void Say(const char *message, unsigned size) {
  static_cast<void>(write(STDERR_FILENO, message, size));
}

const faults::ExitHandlersWatch<Say> exitHandlersWatch;

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *argument) {
  using Create =
      int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  if (faults::FailsNow(creates, "FAIL_THREAD_START")) {
    return EAGAIN;
  }
  static const auto real = Next<Create>("pthread_create");
  return real(thread, attr, start, argument);
}

extern "C" int pthread_join(pthread_t thread, void **result) {
  using Join = int (*)(pthread_t, void **);
  if (faults::FailsNow(joins, "FAIL_THREAD_JOIN")) {
    return EDEADLK;
  }
  static const auto real = Next<Join>("pthread_join");
  return real(thread, result);
}

// The replaceable global operator new, checking, then handing the call to
// the one it replaces (libstdc++'s, or a sanitizer's), so that each
// allocation still meets its own operator delete. std::string allocates
// through this form.
void *operator new(std::size_t size) {
  if (OffTheMainThread() &&
      std::getenv("FAIL_ALLOCATION_OFF_MAIN_THREAD") !=  // NOLINT
          nullptr) {
    constexpr char message[] = "operator new called off the main thread\n";
    Say(message, sizeof message - 1);
    std::abort();
  }
  using New = void *(*)(std::size_t);
  // Its name in the Itanium C++ ABI, which Linux compilers follow.
  static const auto real =
      Next<New>(std::is_same_v<std::size_t, unsigned long> ? "_Znwm" : "_Znwj");
  return real(size);
}
