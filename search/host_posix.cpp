// The host services over POSIX that are neither a fiber, nor the guarded
// page, nor standard output's capture: a comparison of bytes, and the call
// stack, by glibc's backtrace.
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "host.h"

namespace search::host {

// By the C runtime's memcmp, which compares many bytes an instruction.
bool SameBytes(const void *one, const void *other, std::size_t size) {
  return std::memcmp(one, other, size) == 0;
}

std::size_t CallStack(std::uintptr_t *frames, std::size_t most) {
  void *addresses[64];
  const int got = backtrace(addresses, static_cast<int>(std::min<std::size_t>(
                                           most, std::size(addresses))));
  for (int at = 0; at < got; ++at) {
    frames[at] = reinterpret_cast<std::uintptr_t>(addresses[at]);
  }
  return static_cast<std::size_t>(got);
}

}  // namespace search::host
