// LoopLine (search/loop_line.h) on stacks taken for real at lines of a
// loop of the test's own (loop_line/), each line recorded where it is
// written: the loop's own code, an inline helper from another header, a
// function of another file; and where it must say it cannot tell.
#include "loop_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loop_line/stack.h"

namespace {

using loop_line_fixture::Stack;
using loop_line_fixture::Where;

std::uintptr_t AddressOf(const void *pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

template <typename Function>
std::uintptr_t AddressOfFunction(Function *function) {
  return reinterpret_cast<std::uintptr_t>(function);
}

// The frames as a stopped worker's come: backtrace gives return addresses
// only, and its innermost one, less one, lies in its call, an
// instruction's own address, as the trapping instruction's is.
std::vector<std::uintptr_t> Frames(const Stack &stack) {
  std::vector<std::uintptr_t> frames;
  frames.reserve(static_cast<std::size_t>(stack.count));
  for (int i = 0; i < stack.count; ++i) {
    frames.push_back(AddressOf(stack.frames.at(static_cast<std::size_t>(i))));
  }
  if (!frames.empty()) {
    frames.front() -= 1;
  }
  return frames;
}

Stack TakenIn(Where where) {
  Stack stack;
  loop_line_fixture::Loop(where, stack);
  return stack;
}

std::string InLoop(const Stack &stack) {
  return "tests/loop_line/loop.cpp:" + std::to_string(stack.loopLine);
}

struct Case {
  const char *name;
  Stack (*take)();
  std::uintptr_t (*loopFunction)();
  std::string (*expected)(const Stack &stack);
};

void PrintTo(const Case &known, std::ostream *out) { *out << known.name; }

std::uintptr_t TheLoop() { return AddressOfFunction(&loop_line_fixture::Loop); }

std::string Unknown(const Stack & /*stack*/) { return search::UnknownLine; }

const Case cases[] = {
    {"StraightInTheLoop", [] { return TakenIn(Where::InLoop); }, TheLoop,
     InLoop},
    // The line that called the helper, not the helper's own.
    {"InAnInlineHelper", [] { return TakenIn(Where::InInlineHelper); }, TheLoop,
     InLoop},
    // The loop's line of the call, one frame out.
    {"InAFunctionOfAnotherFile", [] { return TakenIn(Where::InOtherFile); },
     TheLoop, InLoop},
    // The loop's file is the one of the function named, whichever it is.
    {"InTheFileOfTheFunctionNamed", [] { return TakenIn(Where::InOtherFile); },
     [] { return AddressOfFunction(&loop_line_fixture::TakeElsewhere); },
     [](const Stack &stack) {
       return "tests/loop_line/elsewhere.cpp:" +
              std::to_string(stack.innerLine);
     }},
    // Its callee has lines, but the loop has none to tell.
    {"InALoopWithoutLines",
     [] {
       Stack stack;
       LoopWithoutLines(stack);
       return stack;
     },
     [] { return AddressOfFunction(&loop_line_fixture::LoopWithoutLines); },
     Unknown},
    {"NoFrames", [] { return Stack(); }, TheLoop, Unknown},
    // Frames in no code: low memory, the stack, the heap, and the test's
    // own data, which lies in a module with lines.
    {"FramesOutsideAnyCode",
     [] {
       Stack stack;
       static int inData = 0;
       const auto onHeap = std::make_unique<int>(0);
       stack.frames = {reinterpret_cast<void *>(0x10), &stack, onHeap.get(),
                       &inData};
       stack.count = 4;
       return stack;
     },
     TheLoop, Unknown},
    // A loop function that is no code.
    {"LoopFunctionOutsideAnyCode", [] { return TakenIn(Where::InLoop); },
     [] { return AddressOf(std::make_unique<int>(0).get()); }, Unknown},
};

class LoopLineOf : public testing::TestWithParam<Case> {};

TEST_P(LoopLineOf, StackTaken) {
  const Case &known = GetParam();
  const Stack stack = known.take();
  const std::vector<std::uintptr_t> frames = Frames(stack);
  EXPECT_EQ(
      search::LoopLine(frames.data(), frames.size(), known.loopFunction()),
      known.expected(stack));
}

INSTANTIATE_TEST_SUITE_P(Stacks, LoopLineOf, testing::ValuesIn(cases),
                         [](const auto &known) { return known.param.name; });

// What the cases stand on: the helper inlined, its call adding no frame, and
// the other file's function called, adding one; and lines recorded.
TEST(LoopLineFixture, InlinesTheHelperAndCallsTheOtherFile) {
  const Stack straight = TakenIn(Where::InLoop);
  const Stack inlined = TakenIn(Where::InInlineHelper);
  const Stack called = TakenIn(Where::InOtherFile);
  ASSERT_GT(straight.count, 1);
  EXPECT_EQ(inlined.count, straight.count);
  EXPECT_EQ(called.count, straight.count + 1);
  EXPECT_NE(inlined.loopLine, straight.loopLine);
  EXPECT_GT(called.innerLine, 0);
}

}  // namespace
