// An inline helper of the loop of the lines' test, in a header of its own:
// inlined into the loop, as std::string's members are into a worker's.
#ifndef TESTS_LOOP_LINE_HELPER_H
#define TESTS_LOOP_LINE_HELPER_H

#include <execinfo.h>

#include "stack.h"

namespace loop_line_fixture {

inline void TakeInline(Stack &stack, int line) {
  stack.Taken(backtrace(stack.frames.data(), Stack::Room), line);
}

}  // namespace loop_line_fixture

#endif
