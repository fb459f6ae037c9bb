// The end of a program that misuses the controlled services: a caller's
// fault, not a worker's, so not a run's fault but the process's end.
#ifndef CONTROLLED_MISUSE_H
#define CONTROLLED_MISUSE_H

#include <cstdio>
#include <cstdlib>

namespace controlled {

[[noreturn]] inline void Misused(const char *what) {
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace controlled

#endif
