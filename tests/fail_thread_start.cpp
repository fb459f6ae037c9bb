// Preloaded into the program to make one thread start fail for real: the
// Nth call of pthread_create, N from FAIL_THREAD_START, returns EAGAIN as
// it does when the system is out of threads.
#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {
using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                       void *);
std::atomic<int> calls{0};
}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *argument) {
  // Nothing in the program changes its environment.
  const char *failAt =
      std::getenv("FAIL_THREAD_START");  // NOLINT(concurrency-mt-unsafe)
  if (failAt != nullptr && ++calls == std::atoi(failAt)) {
    return EAGAIN;
  }
  // dlsym returns an object pointer; POSIX guarantees it converts.
  static const auto real =
      reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, argument);
}
