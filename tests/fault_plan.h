// What the fault injectors (interpose.cpp natively, windows_faults.cpp for
// Windows) share: which calls they make fail, where a variable such as
// FAIL_THREAD_START=1,2 lists the numbers of the calls, counted from 1; and
// the watch for exit handlers after a failed wait.
#ifndef TESTS_FAULT_PLAN_H
#define TESTS_FAULT_PLAN_H

#include <atomic>
#include <cstdlib>

namespace faults {

// Counts this call and says whether variable lists its number. Nothing in
// the program changes its environment, so reading it from any thread is
// safe.
inline bool FailsNow(std::atomic<int> &calls, const char *variable) {
  const char *failAt = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
  if (failAt == nullptr) {
    return false;
  }
  const long call = ++calls;
  for (char *end = nullptr;; failAt = end + 1) {
    if (std::strtol(failAt, &end, 10) == call) {
      return true;
    }
    if (end == failAt || *end != ',') {
      return false;
    }
  }
}

// Destroyed by the exit handlers, if they run: in a run whose wait was made
// to fail (FAIL_THREAD_JOIN) they must not, for a worker may still be
// running, so Say, which writes to standard error, says so.
template <void (*Say)(const char *message, unsigned size)>
class ExitHandlersWatch {
 public:
  ExitHandlersWatch() = default;
  ExitHandlersWatch(const ExitHandlersWatch &) = delete;
  ExitHandlersWatch &operator=(const ExitHandlersWatch &) = delete;
  ~ExitHandlersWatch() {
    if (std::getenv("FAIL_THREAD_JOIN") != nullptr) {  // NOLINT
      constexpr char message[] = "exit handlers ran after the failed wait\n";
      Say(message, sizeof message - 1);
    }
  }
};

}  // namespace faults

#endif
