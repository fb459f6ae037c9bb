// The end of a program that misuses the controlled services: a caller's
// fault, not a worker's, so not a run's fault but the process's end.
#ifndef SEARCH_MISUSE_H
#define SEARCH_MISUSE_H

#include <cstdio>
#include <cstdlib>

namespace search {

[[noreturn]] inline void Misused(const char *what) {
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace search

#endif
