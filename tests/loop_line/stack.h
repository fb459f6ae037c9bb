// The loop of the lines' test (loop_line_test.cpp) and what it takes: a
// stack, as glibc's backtrace gives it, at a line it records as it goes.
#ifndef TESTS_LOOP_LINE_STACK_H
#define TESTS_LOOP_LINE_STACK_H

#include <array>

namespace loop_line_fixture {

struct Stack {
  static constexpr int Room = 64;
  std::array<void *, Room> frames{};
  int count = 0;
  int loopLine = 0;   // the line of the loop's file that took it
  int innerLine = 0;  // elsewhere.cpp's line that took it, if that did
  int passes = 0;     // a loop's work after the stack was taken
  void Taken(int frameCount, int line) {
    count = frameCount;
    loopLine = line;
  }
};

// Where the loop takes its stack: on its own line, in an inline helper of
// another header (helper.h), or in a function of another file
// (elsewhere.cpp), as a worker traps in its own code, in libstdc++'s
// inlined code, or in a function of libstdc++ or libc.
enum class Where { InLoop, InInlineHelper, InOtherFile };

void Loop(Where where, Stack &stack);  // loop.cpp, with lines
void LoopWithoutLines(Stack &stack);   // loop_without_lines.cpp, built -g0
void TakeElsewhere(Stack &stack, int line);  // elsewhere.cpp

}  // namespace loop_line_fixture

#endif
