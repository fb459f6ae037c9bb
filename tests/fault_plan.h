// Which calls the fault injectors (interpose.cpp natively,
// windows_faults.cpp for Windows) make fail: a variable such as
// FAIL_THREAD_START=1,2 lists the numbers of the calls, counted from 1.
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

}  // namespace faults

#endif
