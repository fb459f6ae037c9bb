#include <process.h>
#include <pthread.h>
#include <sched.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace winposix {
namespace {

// A lock that cannot be trusted leaves nothing safe to do but stop.
void CheckLockCall(int error, const char *call) {
  if (error != 0) {
    const std::string reason = std::generic_category().message(error);
    std::fprintf(stderr, "%s failed: %s\n", call, reason.c_str());
    std::abort();
  }
}

// What a thread handle points to. joined records the wait, so that a second
// wait on an ended thread returns at once, as a Windows handle does.
struct Thread {
  pthread_t id;
  bool joined;
};

// Handed to the new thread, which owns and frees it: the handle may be
// closed before the thread has even begun.
struct Start {
  unsigned(WINAPI *routine)(void *);
  void *argument;
};

void *RunThread(void *startBlock) {
  const std::unique_ptr<Start> start(static_cast<Start *>(startBlock));
  start->routine(start->argument);
  return nullptr;
}

// The record of who holds a lock, read and written under its own lock.
class Holding {
 public:
  explicit Holding(CRITICAL_SECTION *section) : section_(section) {
    CheckLockCall(pthread_mutex_lock(&section_->holding), "pthread_mutex_lock");
  }
  ~Holding() {
    CheckLockCall(pthread_mutex_unlock(&section_->holding),
                  "pthread_mutex_unlock");
  }
  Holding(const Holding &) = delete;
  Holding &operator=(const Holding &) = delete;
  [[nodiscard]] bool Mine() const {
    return section_->held && pthread_equal(section_->holder, pthread_self());
  }
  void Took() {
    section_->holder = pthread_self();
    section_->held = true;
    section_->retaken = 0;
  }

 private:
  CRITICAL_SECTION *section_;
};

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION *section) {
  pthread_mutexattr_t attributes;
  CheckLockCall(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
  // Error-checking in every build: a second entry by the holder, or a release
  // by a thread that does not hold the lock, is reported instead of hanging
  // or corrupting the lock.
  CheckLockCall(
      pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK),
      "pthread_mutexattr_settype");
  CheckLockCall(pthread_mutex_init(&section->mutex, &attributes),
                "InitializeCriticalSection");
  CheckLockCall(pthread_mutex_init(&section->holding, nullptr),
                "InitializeCriticalSection");
  section->held = false;
  section->retaken = 0;
  CheckLockCall(pthread_mutexattr_destroy(&attributes),
                "pthread_mutexattr_destroy");
}

void EnterCriticalSection(CRITICAL_SECTION *section) {
  CheckLockCall(pthread_mutex_lock(&section->mutex), "EnterCriticalSection");
  Holding(section).Took();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION *section) {
  const int error = pthread_mutex_trylock(&section->mutex);
  Holding holding(section);
  if (error == 0) {
    holding.Took();
    return TRUE;
  }
  if (error != EBUSY) {
    CheckLockCall(error, "TryEnterCriticalSection");
  }
  if (!holding.Mine()) {
    return FALSE;
  }
  ++section->retaken;
  return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION *section) {
  {
    Holding holding(section);
    // Another thread's release is the mutex's to refuse.
    if (holding.Mine()) {
      if (section->retaken > 0) {
        --section->retaken;
        return;
      }
      section->held = false;
    }
  }
  CheckLockCall(pthread_mutex_unlock(&section->mutex), "LeaveCriticalSection");
}

void DeleteCriticalSection(CRITICAL_SECTION *section) {
  CheckLockCall(pthread_mutex_destroy(&section->mutex),
                "DeleteCriticalSection");
  CheckLockCall(pthread_mutex_destroy(&section->holding),
                "DeleteCriticalSection");
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // INFINITE, Windows' "for ever": its 49.7 days over and over.
  do {
    timespec left{static_cast<std::time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal handler cuts a sleep short; the rest is still owed.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  } while (milliseconds == INFINITE);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                             DWORD milliseconds) {
  if (count == 0 || handles == nullptr || !waitAll ||
      milliseconds != INFINITE) {
    return WAIT_FAILED;
  }
  for (DWORD i = 0; i < count; ++i) {
    auto *thread = static_cast<Thread *>(handles[i]);
    if (thread == nullptr) {
      return WAIT_FAILED;
    }
    if (!thread->joined) {
      if (pthread_join(thread->id, nullptr) != 0) {
        return WAIT_FAILED;
      }
      thread->joined = true;
    }
  }
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  auto *thread = static_cast<Thread *>(handle);
  if (thread == nullptr) {
    return FALSE;
  }
  if (!thread->joined && pthread_detach(thread->id) != 0) {
    return FALSE;
  }
  delete thread;
  return TRUE;
}

namespace {
// What GetCurrentProcess returns: Windows' own value for it, never a real
// handle.
HANDLE const currentProcess = reinterpret_cast<HANDLE>(-1);
}  // namespace

HANDLE GetCurrentProcess() { return currentProcess; }

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process != currentProcess) {
    return FALSE;
  }
  std::_Exit(static_cast<int>(exitCode));
}

std::uintptr_t _beginthreadex(void *security, unsigned stackSize,
                              unsigned(WINAPI *start)(void *), void *argument,
                              unsigned flags, unsigned *threadId) {
  if (security != nullptr || stackSize != 0 || start == nullptr || flags != 0 ||
      threadId != nullptr) {
    errno = EINVAL;
    return 0;
  }
  // cppcheck-suppress unreadVariable ; it misreads new (std::nothrow)
  std::unique_ptr<Thread> thread(new (std::nothrow) Thread{});
  // cppcheck-suppress unreadVariable
  std::unique_ptr<Start> startBlock(new (std::nothrow) Start{start, argument});
  if (!thread || !startBlock) {
    errno = ENOMEM;
    return 0;
  }
  const int error =
      pthread_create(&thread->id, nullptr, RunThread, startBlock.get());
  if (error != 0) {
    errno = error;
    return 0;
  }
  // The new thread owns the start block now, and frees it.
  static_cast<void>(startBlock.release());
  return reinterpret_cast<std::uintptr_t>(thread.release());
}

}  // namespace winposix
