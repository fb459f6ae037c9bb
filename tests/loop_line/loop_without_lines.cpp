// A loop of the lines' test built without debugging information (-g0):
// it has no lines to tell, though the function it calls has.
#include "stack.h"

namespace loop_line_fixture {

void LoopWithoutLines(Stack &stack) {
  TakeElsewhere(stack, __LINE__);
  ++stack.passes;
}

}  // namespace loop_line_fixture
