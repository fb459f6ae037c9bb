// The POSIX stand-in for the Windows services: what the program relies on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <process.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <thread>

#include "quota.h"

// Failures the tests provoke on purpose. This program replaces
// pthread_create and the nothrow operator new, the two calls through which
// _beginthreadex can fail: each does the real thing unless a test has asked
// it to fail. Not the operator where the runtime defines it for good, as
// clang's ThreadSanitizer runtime does (tests/CMakeLists.txt): there no
// allocation can be made to fail.
namespace {
std::atomic<bool> failThreadStart{false};
std::atomic<int> allocationsBeforeFailure{-1};  // -1: none fails
}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *argument) {
  using Create =
      int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  if (failThreadStart.exchange(false)) {
    return EAGAIN;
  }
  // The one this stands before: a sanitizer's, which must see every thread
  // start, or the C library's. A sanitizer's runtime linked into the
  // program, as clang links its, is in this program under its own name, and
  // the next one is the C library's. dlsym returns an object pointer; POSIX
  // guarantees it converts.
  static const auto real = [] {
    void *own = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create");
    return reinterpret_cast<Create>(
        own != nullptr ? own : dlsym(RTLD_NEXT, "pthread_create"));
  }();
  return real(thread, attr, start, argument);
}

#ifdef WINPOSIX_TEST_REPLACES_NEW
constexpr bool AllocationsCanFail = true;

// What the standard's own nothrow form does, unless a failure is due.
void *operator new(std::size_t size,
                   const std::nothrow_t & /*unused*/) noexcept {
  int due = allocationsBeforeFailure;
  while (due >= 0 &&
         !allocationsBeforeFailure.compare_exchange_weak(due, due - 1)) {
  }
  if (due == 0) {
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
#else
constexpr bool AllocationsCanFail = false;
#endif

namespace {

unsigned WINAPI Returns(void *) { return 0; }

unsigned WINAPI Increment(void *counter) {
  ++*static_cast<std::atomic<int> *>(counter);
  return 0;
}

HANDLE Start(unsigned(WINAPI *routine)(void *), void *argument) {
  return reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, routine, argument, 0, nullptr));
}

// Four threads count into one plain counter under the lock, each keeping
// its own count too: the shared count is their sum only if the lock let one
// thread in at a time. As many entries as fit in a time, within bounds:
// 400,000 take 0.03 s here alone, but more than 60 s on 15 CPUs at a load
// of 170, where a thread that yields or is preempted with the lock held
// keeps the other three waiting for its next time slice. 1,000 entries each
// at least, then as many as fit in 2 s, up to 100,000 each.
struct Counted {
  CRITICAL_SECTION lock;
  long count = 0;  // plain, so that only the lock keeps it whole
  Quota entries{1000, 100000, std::chrono::seconds(2)};  // each thread's
};

struct Counter {
  Counted *counted;
  long entries = 0;  // this thread's own
};

unsigned WINAPI CountUnderLock(void *counter) {
  auto &mine = *static_cast<Counter *>(counter);
  Counted &counted = *mine.counted;
  for (; counted.entries.Another(mine.entries); ++mine.entries) {
    EnterCriticalSection(&counted.lock);
    const long seen = counted.count;
    if (mine.entries % 100 == 0) {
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
  Counter counters[4];
  HANDLE threads[4];
  for (int at = 0; at < 4; ++at) {
    counters[at].counted = &counted;
    threads[at] = Start(CountUnderLock, &counters[at]);
    ASSERT_NE(threads[at], nullptr);
  }
  ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  long entries = 0;
  for (int at = 0; at < 4; ++at) {
    EXPECT_EQ(CloseHandle(threads[at]), TRUE);
    entries += counters[at].entries;
  }
  EXPECT_EQ(counted.count, entries);
  std::cout << "4 threads entered " << entries << " times in all\n";
  DeleteCriticalSection(&counted.lock);
}

// Ends a death test's statement that deadlocks, with a message, instead of
// leaving it to wait for ever.
void StopIfStillRunningAfter(unsigned seconds) {
  static_cast<void>(std::signal(SIGALRM, [](int) {
    constexpr char message[] = "still running after the alarm: deadlocked\n";
    static_cast<void>(write(STDERR_FILENO, message, sizeof message - 1));
    _exit(2);
  }));
  alarm(seconds);
}

constexpr unsigned DeathTestSeconds = 10;

void EnterTwice() {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  EnterCriticalSection(&lock);
  EnterCriticalSection(&lock);
}

void LeaveUnheld() {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  LeaveCriticalSection(&lock);
}

void LeaveMoreThanTaken() {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  EnterCriticalSection(&lock);
  static_cast<void>(TryEnterCriticalSection(&lock));
  LeaveCriticalSection(&lock);
  LeaveCriticalSection(&lock);
  LeaveCriticalSection(&lock);
}

// The holder took it twice; another thread's release is still not the
// holder's, and must not count against what the holder took.
void LeaveAnotherThreadsRetaken() {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  EnterCriticalSection(&lock);
  static_cast<void>(TryEnterCriticalSection(&lock));
  std::thread([&lock] { LeaveCriticalSection(&lock); }).join();
}

void DeleteHeld() {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  EnterCriticalSection(&lock);
  DeleteCriticalSection(&lock);
}

// GCC says so by a macro, clang by a feature.
#if defined(__SANITIZE_THREAD__)
constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool UnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool UnderThreadSanitizer = false;
#endif

// A call the layer cannot carry out soundly stops the process, saying why.
struct Refused {
  const char *name;
  void (*call)();
  const char *message;
};

void PrintTo(const Refused &refused, std::ostream *out) {
  *out << refused.name;
}

class RefusedDeathTest : public testing::TestWithParam<Refused> {};

const Refused refusedCalls[] = {
    {"EnteringTwice", EnterTwice, "EnterCriticalSection failed"},
    {"LeavingWhatIsNotHeld", LeaveUnheld, "LeaveCriticalSection failed"},
    {"LeavingMoreThanTaken", LeaveMoreThanTaken, "LeaveCriticalSection failed"},
    {"LeavingAnotherThreadsRetakenLock", LeaveAnotherThreadsRetaken,
     "LeaveCriticalSection failed"},
    {"DeletingAHeldLock", DeleteHeld, "DeleteCriticalSection failed"},
};

TEST_P(RefusedDeathTest, StopsTheProcess) {
  const Refused &refused = GetParam();
  if (UnderThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer reports the misuse itself";
  }
  // By abort, not exit: no exit handler may run, no stream be flushed,
  // beside threads that may hold the lock.
  EXPECT_EXIT(
      {
        StopIfStillRunningAfter(DeathTestSeconds);
        refused.call();
      },
      testing::KilledBySignal(SIGABRT), refused.message);
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedDeathTest,
                         testing::ValuesIn(refusedCalls),
                         [](const auto &refused) {
                           return refused.param.name;
                         });

// One try by another thread, which leaves what it took.
struct Tried {
  CRITICAL_SECTION *lock;
  std::atomic<bool> took{false};
};

unsigned WINAPI TryOnce(void *tried) {
  auto &mine = *static_cast<Tried *>(tried);
  mine.took = TryEnterCriticalSection(mine.lock) != FALSE;
  if (mine.took) {
    LeaveCriticalSection(mine.lock);
  }
  return 0;
}

// Whether the lock is free for another thread now.
bool FreeElsewhere(CRITICAL_SECTION &lock) {
  Tried tried{&lock};
  HANDLE thread = Start(TryOnce, &tried);
  EXPECT_NE(thread, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(1, &thread, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(thread), TRUE);
  return tried.took;
}

TEST(TryEnterCriticalSection, TakesAFreeLock) {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  ASSERT_NE(TryEnterCriticalSection(&lock), FALSE);
  EXPECT_FALSE(FreeElsewhere(lock));
  LeaveCriticalSection(&lock);
  EXPECT_TRUE(FreeElsewhere(lock));
  DeleteCriticalSection(&lock);
}

// The holder's try succeeds, however it took the lock, and each success is
// left once more before another thread can have it.
class TryByHolder : public testing::TestWithParam<bool> {};

TEST_P(TryByHolder, SucceedsAndIsLeftOnceMore) {
  const bool tookByTry = GetParam();
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  if (tookByTry) {
    ASSERT_NE(TryEnterCriticalSection(&lock), FALSE);
  } else {
    EnterCriticalSection(&lock);
  }
  ASSERT_NE(TryEnterCriticalSection(&lock), FALSE);
  ASSERT_NE(TryEnterCriticalSection(&lock), FALSE);
  LeaveCriticalSection(&lock);
  LeaveCriticalSection(&lock);
  EXPECT_FALSE(FreeElsewhere(lock)) << "free after two of three leaves";
  LeaveCriticalSection(&lock);
  EXPECT_TRUE(FreeElsewhere(lock)) << "held after three of three leaves";
  DeleteCriticalSection(&lock);
}

INSTANTIATE_TEST_SUITE_P(Taken, TryByHolder, testing::Bool(),
                         [](const auto &taken) {
                           return taken.param ? "ByTry" : "ByEnter";
                         });

// Holds the lock until told, or for 10 s at most: a try that waited for it
// would come back with it then, and fail the test instead of hanging it.
struct Held {
  CRITICAL_SECTION lock;
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
};

unsigned WINAPI HoldUntilDone(void *shared) {
  auto &holding = *static_cast<Held *>(shared);
  EnterCriticalSection(&holding.lock);
  holding.held = true;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!holding.done && std::chrono::steady_clock::now() < until) {
    Sleep(1);
  }
  LeaveCriticalSection(&holding.lock);
  return 0;
}

// A try of a lock another thread holds fails at once. A try that waited
// would sleep in the kernel: that shows in the thread's voluntary context
// switches, one a try, however busy the machine, where the time it takes
// would not. Measured: 0.03 us a try here, idle and at a load of 8 on 15
// CPUs; 100 tries at least, then as many as fit in 1 s, up to 100,000.
TEST(TryEnterCriticalSection, FailsAtOnceWhereAnotherThreadHoldsIt) {
  Held holding;
  InitializeCriticalSection(&holding.lock);
  HANDLE holder = Start(HoldUntilDone, &holding);
  ASSERT_NE(holder, nullptr);
  while (!holding.held) {
    Sleep(0);
  }
  const Quota quota(100, 100000, std::chrono::seconds(1));
  rusage before{};
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
  const auto started = std::chrono::steady_clock::now();
  long tries = 0;
  long took = 0;
  for (; quota.Another(tries); ++tries) {
    if (TryEnterCriticalSection(&holding.lock) != FALSE) {
      ++took;
      LeaveCriticalSection(&holding.lock);
    }
  }
  const std::chrono::duration<double, std::micro> spent =
      std::chrono::steady_clock::now() - started;
  rusage after{};
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
  holding.done = true;
  ASSERT_EQ(WaitForMultipleObjects(1, &holder, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(holder), TRUE);
  EXPECT_EQ(took, 0) << "of " << tries << " tries took the held lock";
  // As for Sleep(0): 0 to 2 from page faults and the like, idle or loaded.
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, tries / 10) << tries << " tries";
  std::cout << tries << " tries failed, "
            << spent.count() / static_cast<double>(tries) << " us each\n";
  DeleteCriticalSection(&holding.lock);
}

// Two threads on one CPU take the lock in turn, each yielding after its
// release. A yield that gives the processor to the ready thread hands the
// lock over at nearly every pass; without it, one thread makes all its
// passes in one time slice and the lock changes hands once or twice. 1,000
// passes each took 48 s on 15 CPUs at a load of 250, each yield there a
// wait for a turn: 100 each at least, then as many as fit in 2 s.
struct Turns {
  CRITICAL_SECTION lock;
  std::atomic<int> ready{0};
  int last = 0;  // the thread that took the lock last; under the lock
  int handOffs = 0;
  long passes[2] = {};                              // each thread's own
  Quota quota{100, 1000, std::chrono::seconds(2)};  // each thread's
};

template <int self>
unsigned WINAPI TakeTurns(void *shared) {
  auto &turns = *static_cast<Turns *>(shared);
  ++turns.ready;
  while (turns.ready < 2) {
    Sleep(0);
  }
  long &passes = turns.passes[self - 1];
  for (; turns.quota.Another(passes); ++passes) {
    EnterCriticalSection(&turns.lock);
    if (turns.last != 0 && turns.last != self) {
      ++turns.handOffs;
    }
    turns.last = self;
    LeaveCriticalSection(&turns.lock);
    Sleep(0);
  }
  return 0;
}

// Sleep(0) yields and never sleeps: a thread that sleeps gives the
// processor up of its own will, one that yields stays ready to run. So a
// sleeping Sleep(0) shows in the thread's voluntary context switches, one a
// call, however busy the machine, where the time it takes would not. As
// many calls as fit in a time: 1,000 took 15 s to 29 s on 15 CPUs at a load
// of 170, each yield there a wait for a turn. 100 at least, then as many as
// fit in 2 s, up to 1,000.
TEST(Sleep, ZeroNeverSleeps) {
  const Quota quota(100, 1000, std::chrono::seconds(2));
  rusage before{};
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
  long calls = 0;
  for (; quota.Another(calls); ++calls) {
    Sleep(0);
  }
  rusage after{};
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
  // Idle, with two busy loops on two CPUs, or at a load of 250 on 15, 0 to
  // 2 here, from page faults and the like; a Sleep(0) that sleeps a
  // millisecond makes one a call.
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, calls / 10) << calls << " calls";
}

TEST(Sleep, ZeroHandsTheProcessorToAReadyThread) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // Threads started from here inherit it.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Turns turns;
  InitializeCriticalSection(&turns.lock);
  HANDLE threads[2] = {Start(TakeTurns<1>, &turns),
                       Start(TakeTurns<2>, &turns)};
  ASSERT_NE(threads[0], nullptr);
  ASSERT_NE(threads[1], nullptr);
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  CloseHandle(threads[0]);
  CloseHandle(threads[1]);
  DeleteCriticalSection(&turns.lock);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  // Of about twice the fewer passes possible hand-offs, at least half.
  const long fewer = std::min(turns.passes[0], turns.passes[1]);
  EXPECT_GE(turns.handOffs, fewer)
      << turns.handOffs << " hand-offs in " << turns.passes[0] << " and "
      << turns.passes[1] << " passes";
}

// Sleep(n) lasts at least n ms, also when a signal handler runs part-way
// through, which cuts nanosleep short. No upper bound: on a loaded machine a
// thread whose time is up still waits for a processor.
TEST(Sleep, LastsAtLeastItsDuration) {
  struct Timed {
    DWORD milliseconds;
    long signalAfterMicroseconds;  // 0: none
  };
  const Timed cases[] = {{1, 0}, {20, 0}, {20, 5000}};
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGALRM, &handled, &saved), 0);
  for (const Timed &timed : cases) {
    const itimerval once{{0, 0}, {0, timed.signalAfterMicroseconds}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    Sleep(timed.milliseconds);
    const auto slept = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(slept.count(), 1000L * timed.milliseconds)
        << "us slept by Sleep(" << timed.milliseconds << "), a signal after "
        << timed.signalAfterMicroseconds << " us (0: none)";
  }
  const itimerval off{};  // a Sleep that returned early leaves it armed
  ASSERT_EQ(setitimer(ITIMER_REAL, &off, nullptr), 0);
  ASSERT_EQ(sigaction(SIGALRM, &saved, nullptr), 0);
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

// A start that fails leaves nothing behind: the result is 0, errno says
// why, the routine never runs, and nothing is leaked (LeakSanitizer and
// memcheck check that).
struct StartFailure {
  const char *name;
  bool threadStartFails;
  int allocationsBeforeFailure;
  int error;
};

void PrintTo(const StartFailure &failure, std::ostream *out) {
  *out << failure.name;
}

class BeginThreadExFailure : public testing::TestWithParam<StartFailure> {};

const StartFailure startFailures[] = {
    {"NoThreadToBeHad", true, -1, EAGAIN},
    {"NoMemoryForTheHandle", false, 0, ENOMEM},
    {"NoMemoryForTheStartBlock", false, 1, ENOMEM},
};

TEST_P(BeginThreadExFailure, ReturnsZeroAndSetsErrno) {
  const StartFailure &failure = GetParam();
  if (failure.allocationsBeforeFailure >= 0 && !AllocationsCanFail) {
    GTEST_SKIP() << "the runtime's operator new cannot be replaced here";
  }
  std::atomic<int> counter{0};
  failThreadStart = failure.threadStartFails;
  allocationsBeforeFailure = failure.allocationsBeforeFailure;
  errno = 0;
  const auto handle =
      _beginthreadex(nullptr, 0, Increment, &counter, 0, nullptr);
  const int error = errno;
  failThreadStart = false;
  allocationsBeforeFailure = -1;
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(error, failure.error);
  // Had it started anyway, it would have counted by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(counter, 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, BeginThreadExFailure,
                         testing::ValuesIn(startFailures),
                         [](const auto &failure) {
                           return failure.param.name;
                         });

// A thread that waits for itself: that wait fails, as on Windows.
struct SelfWait {
  std::atomic<HANDLE> self{nullptr};
  std::atomic<bool> waitFailed{false};
  std::atomic<bool> waited{false};
  std::atomic<bool> ended{false};
};

unsigned WINAPI WaitForItself(void *shared) {
  auto &wait = *static_cast<SelfWait *>(shared);
  HANDLE self = nullptr;
  while ((self = wait.self) == nullptr) {
    Sleep(0);
  }
  wait.waitFailed =
      WaitForMultipleObjects(1, &self, TRUE, INFINITE) == WAIT_FAILED;
  wait.waited = true;
  // Long enough for a wait that did not wait to return first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wait.ended = true;
  return 0;
}

// A wait that failed has not waited: a later wait must still wait.
TEST(WaitForMultipleObjects, WaitsAfterAWaitThatFailed) {
  if (UnderThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer loses track of a thread that joins itself";
  }
  SelfWait wait;
  HANDLE thread = Start(WaitForItself, &wait);
  ASSERT_NE(thread, nullptr);
  wait.self = thread;
  while (!wait.waited) {
    Sleep(0);
  }
  EXPECT_TRUE(wait.waitFailed);
  EXPECT_EQ(WaitForMultipleObjects(1, &thread, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(wait.ended) << "the wait returned before the thread had ended";
  EXPECT_EQ(CloseHandle(thread), TRUE);
}

// Ends the process there and then: with its status, and without running
// the exit handlers, which would flush streams under running threads.
TEST(TerminateProcessDeathTest, EndsAtOnceWithTheStatus) {
  EXPECT_EXIT(
      {
        static_cast<void>(std::atexit([] {
          constexpr char message[] = "exit handlers ran";
          static_cast<void>(write(STDERR_FILENO, message, sizeof message - 1));
        }));
        TerminateProcess(GetCurrentProcess(), 3);
      },
      testing::ExitedWithCode(3), "^$");
}

TEST(TerminateProcess, RefusesAnotherProcess) {
  HANDLE thread = Start(Returns, nullptr);
  ASSERT_NE(thread, nullptr);
  for (HANDLE other : {static_cast<HANDLE>(nullptr), thread,
                       reinterpret_cast<HANDLE>(std::uintptr_t{4})}) {
    EXPECT_EQ(TerminateProcess(other, 3), FALSE) << other;
  }
  ASSERT_EQ(WaitForMultipleObjects(1, &thread, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(thread), TRUE);
}

TEST(CloseHandle, LeavesAThreadNotWaitedForRunning) {
  std::atomic<int> counter{0};
  HANDLE thread = Start(Increment, &counter);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(CloseHandle(thread), TRUE);
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counter == 0 && std::chrono::steady_clock::now() < giveUp) {
    Sleep(0);
  }
  EXPECT_EQ(counter, 1) << "the thread did not run within 10 s";
}

}  // namespace
