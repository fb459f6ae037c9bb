// Preloaded into the program to make a thread call fail for real: the Nth
// call of pthread_create, N from FAIL_THREAD_START, returns EAGAIN as when
// the system is out of threads; the Nth call of pthread_join, N from
// FAIL_THREAD_JOIN, returns EDEADLK without waiting.
#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// Whether this is the call that should fail. Nothing in the program changes
// its environment, so reading it from any thread is safe.
bool FailsNow(std::atomic<int> &calls, const char *variable) {
  const char *failAt = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
  return failAt != nullptr && ++calls == std::atoi(failAt);
}

// dlsym returns an object pointer; POSIX guarantees it converts.
template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<int> creates{0};
std::atomic<int> joins{0};

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *argument) {
  using Create =
      int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  if (FailsNow(creates, "FAIL_THREAD_START")) {
    return EAGAIN;
  }
  static const auto real = Next<Create>("pthread_create");
  return real(thread, attr, start, argument);
}

extern "C" int pthread_join(pthread_t thread, void **result) {
  using Join = int (*)(pthread_t, void **);
  if (FailsNow(joins, "FAIL_THREAD_JOIN")) {
    return EDEADLK;
  }
  static const auto real = Next<Join>("pthread_join");
  return real(thread, result);
}
