// The loop of the lines' test: takes a stack at a line it records, in its
// own code, in an inline helper's, or in another file's function. The work
// after the stack is taken keeps each call a call, not a jump that would
// leave the loop's frame off the stack.
#include <execinfo.h>

#include "helper.h"
#include "stack.h"

namespace loop_line_fixture {

void Loop(Where where, Stack &stack) {
  switch (where) {
    case Where::InLoop:
      stack.Taken(backtrace(stack.frames.data(), Stack::Room), __LINE__);
      break;
    case Where::InInlineHelper:
      TakeInline(stack, __LINE__);
      break;
    case Where::InOtherFile:
      TakeElsewhere(stack, __LINE__);
      break;
  }
  ++stack.passes;
}

}  // namespace loop_line_fixture
