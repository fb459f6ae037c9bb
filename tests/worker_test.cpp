// The worker routines, called directly: one after the other on one thread,
// where the whole output is known, and at once on two threads, where only
// its shape is.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "quota.h"
#include "texts.h"
#include "workers.h"

// The workers' lock, which the main routine owns in the program.
CRITICAL_SECTION SharedTextLock;

namespace {

using texts::IsText;
using texts::Repeat;
using texts::Text;

// Catches what the workers write to std::cout, and makes the lock ready.
class WorkerTest : public testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&SharedTextLock); }
  void TearDown() override { DeleteCriticalSection(&SharedTextLock); }
  std::string Output() { return captured.Take(); }

  texts::CapturedOutput captured;
};

using Proc = unsigned(WINAPI *)(void *);

struct InTurn {
  const char *name;
  Proc first;
  Proc second;
  std::string output;
  std::string left;
};

void PrintTo(const InTurn &inTurn, std::ostream *out) { *out << inTurn.name; }

class WorkersInTurn : public WorkerTest,
                      public testing::WithParamInterface<InTurn> {};

// The first worker makes all its 25 passes alone: 6 texts of its own, and 44
// characters left. The second's creation check then finds the text made and
// leaves it; its two additions finish the 7th text, and 5 of its own follow.
const InTurn inTurnCases[] = {
    {"Thread1ThenThread2", Thread1Proc, Thread2Proc,
     Repeat(Text('1', "111"), 6) + Text('1', "122") +
         Repeat(Text('2', "222"), 5),
     Text('2', "22")},
    {"Thread2ThenThread1", Thread2Proc, Thread1Proc,
     Repeat(Text('2', "222"), 6) + Text('2', "211") +
         Repeat(Text('1', "111"), 5),
     Text('1', "11")},
};

TEST_P(WorkersInTurn, WriteKnownTextsAndLeave62Characters) {
  const InTurn &order = GetParam();
  std::string text;
  EXPECT_EQ(order.first(&text), 0u);
  EXPECT_EQ(order.second(&text), 0u);
  EXPECT_EQ(Output(), order.output);
  EXPECT_EQ(text, order.left);
  EXPECT_EQ(text.size(), 62u);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, WorkersInTurn,
                         testing::ValuesIn(inTurnCases),
                         [](const auto &testCase) {
                           return testCase.param.name;
                         });

// Both workers at once, as in the program, many times over: whatever the
// interleaving, 12 texts of a creation text and three additions, 62
// characters left unwritten, and a text that never had to grow its room.
// As many runs as fit in a time, within bounds: 2,000 runs take 0.4 s here
// alone, but 137 s to 276 s on two CPUs shared with busy loops, where every
// Sleep(0) gives another process its time slice, and in the whole suite
// there 100 runs took more than 60 s. 20 runs at least, then as many as fit
// in 15 s: the test prints how many it made.
TEST_F(WorkerTest, ConcurrentRunsAlwaysWriteTwelveWholeTexts) {
  const auto started = std::chrono::steady_clock::now();
  const Quota quota(20, 2000, std::chrono::seconds(15));
  long run = 0;
  for (; quota.Another(run); ++run) {
    std::string text;
    text.reserve(SharedTextMaxLength);
    const auto room = text.capacity();
    HANDLE workers[2] = {reinterpret_cast<HANDLE>(_beginthreadex(
                             nullptr, 0, Thread1Proc, &text, 0, nullptr)),
                         reinterpret_cast<HANDLE>(_beginthreadex(
                             nullptr, 0, Thread2Proc, &text, 0, nullptr))};
    ASSERT_NE(workers[0], nullptr);
    ASSERT_NE(workers[1], nullptr);
    ASSERT_NE(WaitForMultipleObjects(2, workers, TRUE, INFINITE), WAIT_FAILED);
    CloseHandle(workers[0]);
    CloseHandle(workers[1]);

    const std::string output = Output();
    ASSERT_EQ(output.size(), 12 * SharedTextMaxLength)
        << "run " << run << " wrote:" << output;
    for (std::size_t at = 0; at < output.size(); at += SharedTextMaxLength) {
      ASSERT_TRUE(IsText(output.substr(at, SharedTextMaxLength), 3))
          << "run " << run << " wrote:" << output;
    }
    ASSERT_TRUE(IsText(text, 2)) << "run " << run << " left:" << text;
    ASSERT_EQ(text.capacity(), room) << "run " << run;
  }
  std::printf(
      "%ld runs in %.1f s\n", run,  // past the capture of std::cout
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count());
}

}  // namespace
