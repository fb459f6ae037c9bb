// The POSIX stand-in for the Windows services: what the program relies on.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace {

unsigned WINAPI Increment(void *counter) {
  ++*static_cast<std::atomic<int> *>(counter);
  return 0;
}

HANDLE Start(unsigned(WINAPI *routine)(void *), void *argument) {
  return reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, routine, argument, 0, nullptr));
}

struct Counted {
  CRITICAL_SECTION lock;
  long count = 0;  // plain, so that only the lock keeps it whole
};

unsigned WINAPI CountUnderLock(void *shared) {
  auto &counted = *static_cast<Counted *>(shared);
  for (int i = 0; i < 100000; ++i) {
    EnterCriticalSection(&counted.lock);
    const long seen = counted.count;
    if (i % 100 == 0) {
      Sleep(0);  // widen the window between read and write
    }
    counted.count = seen + 1;
    LeaveCriticalSection(&counted.lock);
  }
  return 0;
}

TEST(CriticalSection, LetsOneThreadInAtATime) {
  Counted counted;
  InitializeCriticalSection(&counted.lock);
  HANDLE threads[4];
  for (HANDLE &thread : threads) {
    thread = Start(CountUnderLock, &counted);
    ASSERT_NE(thread, nullptr);
  }
  ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE thread : threads) {
    EXPECT_EQ(CloseHandle(thread), TRUE);
  }
  EXPECT_EQ(counted.count, 400000);
  DeleteCriticalSection(&counted.lock);
}

// ThreadSanitizer stops a misused lock itself, before the layer can.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() \
  GTEST_SKIP() << "ThreadSanitizer reports the misuse itself"
#else
#define SKIP_UNDER_THREAD_SANITIZER() static_cast<void>(0)
#endif

TEST(CriticalSectionDeathTest, EnteringTwiceStopsTheProcess) {
  SKIP_UNDER_THREAD_SANITIZER();
  EXPECT_DEATH(
      {
        CRITICAL_SECTION lock;
        InitializeCriticalSection(&lock);
        EnterCriticalSection(&lock);
        EnterCriticalSection(&lock);
      },
      "EnterCriticalSection failed");
}

TEST(CriticalSectionDeathTest, LeavingWhatIsNotHeldStopsTheProcess) {
  SKIP_UNDER_THREAD_SANITIZER();
  EXPECT_DEATH(
      {
        CRITICAL_SECTION lock;
        InitializeCriticalSection(&lock);
        LeaveCriticalSection(&lock);
      },
      "LeaveCriticalSection failed");
}

TEST(Sleep, WaitsAtLeastThatLong) {
  const auto start = std::chrono::steady_clock::now();
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(20));
}

TEST(BeginThreadEx, RunsTheRoutineWithItsArgument) {
  std::atomic<int> counter{0};
  HANDLE threads[2] = {Start(Increment, &counter), Start(Increment, &counter)};
  ASSERT_NE(threads[0], nullptr);
  ASSERT_NE(threads[1], nullptr);
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter, 2);
  // The threads have ended: a second wait returns at once.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(threads[0]), TRUE);
  EXPECT_EQ(CloseHandle(threads[1]), TRUE);
}

TEST(BeginThreadEx, RefusesWhatItDoesNotSupport) {
  int security = 0;
  unsigned id = 0;
  std::atomic<int> counter{0};
  struct Call {
    void *security;
    unsigned stackSize;
    unsigned(WINAPI *routine)(void *);
    unsigned flags;
    unsigned *id;
  };
  const Call calls[] = {{&security, 0, Increment, 0, nullptr},
                        {nullptr, 65536, Increment, 0, nullptr},
                        {nullptr, 0, nullptr, 0, nullptr},
                        {nullptr, 0, Increment, 4, nullptr},
                        {nullptr, 0, Increment, 0, &id}};
  for (const Call &call : calls) {
    errno = 0;
    EXPECT_EQ(_beginthreadex(call.security, call.stackSize, call.routine,
                             &counter, call.flags, call.id),
              0u);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(counter, 0);
}

TEST(WaitForMultipleObjects, RefusesWhatItDoesNotSupport) {
  std::atomic<int> counter{0};
  HANDLE thread = Start(Increment, &counter);
  ASSERT_NE(thread, nullptr);
  HANDLE none = nullptr;
  EXPECT_EQ(WaitForMultipleObjects(0, &thread, TRUE, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, TRUE, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, &none, TRUE, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, &thread, FALSE, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, &thread, TRUE, 1000), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, &thread, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(CloseHandle(thread), TRUE);
  EXPECT_EQ(CloseHandle(nullptr), FALSE);
}

TEST(CloseHandle, LeavesAThreadNotWaitedForRunning) {
  std::atomic<int> counter{0};
  HANDLE thread = Start(Increment, &counter);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(CloseHandle(thread), TRUE);
  while (counter == 0) {
    Sleep(0);
  }
  EXPECT_EQ(counter, 1);
}

}  // namespace
