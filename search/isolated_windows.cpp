// Runs with access steps on Windows: not yet, for the guarded page cannot
// step one access there (host_windows.cpp); the search and the replay say
// so rather than call for these.
#include <cstdio>
#include <cstdlib>

#include "consequence.h"

namespace search {

bool CanRunAccessSteps() { return false; }

Isolated RunIsolated(const std::string &, bool, bool) {
  std::fputs("no access steps on this platform\n", stderr);
  std::abort();
}

}  // namespace search
