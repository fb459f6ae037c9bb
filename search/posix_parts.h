// What the POSIX host files share: which sanitizer the build runs under,
// for each must be told of what they do behind its back, and the end of a
// call of the kernel's that failed.
#ifndef SEARCH_POSIX_PARTS_H
#define SEARCH_POSIX_PARTS_H

#include <cstdio>
#include <cstdlib>

// A sanitizer must be told of every switch of stacks, or it takes the new
// stack for a corrupted old one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEARCH_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define SEARCH_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SEARCH_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define SEARCH_TSAN 1
#endif

namespace search::host {

[[noreturn]] inline void Die(const char *what) {
  std::perror(what);
  std::abort();
}

}  // namespace search::host

#endif
