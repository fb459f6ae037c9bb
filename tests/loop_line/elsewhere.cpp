// A function of another file than the loop of the lines' test, called from
// it and not inlined (no link-time optimisation), as libstdc++'s
// _M_append or libc's memcpy are called from a worker's loop.
#include <execinfo.h>

#include "stack.h"

namespace loop_line_fixture {

void TakeElsewhere(Stack &stack, int line) {
  stack.Taken(backtrace(stack.frames.data(), Stack::Room), line);
  stack.innerLine = __LINE__ - 1;
}

}  // namespace loop_line_fixture
