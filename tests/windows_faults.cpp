// Linked, for tests only, beside the build's own main and worker objects to
// make the Windows program's thread calls fail for real, and to catch a
// worker that allocates. It honours the variables that interpose.cpp does
// for the native program:
// - FAIL_THREAD_START=N[,N...]: those calls of _beginthreadex (counted from
//   1) return 0 with errno EAGAIN, as when the system is out of threads;
// - FAIL_THREAD_JOIN=N[,N...]: those calls of WaitForMultipleObjects return
//   WAIT_FAILED without waiting; and if exit handlers then run, which they
//   must not while a worker may still be running, a line on standard error
//   says so;
// - FAIL_ALLOCATION_OFF_MAIN_THREAD=1: operator new called by any thread but
//   the main one stops the process with a message.
//
// The program reaches _beginthreadex and WaitForMultipleObjects through
// import pointers, which this file takes over (see windows_imports.h).
#include <io.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "fault_plan.h"
#include "windows_imports.h"

// In windows_detach_watch.cpp, the DLL that says if detach code runs after
// a failed wait.
extern "C" __declspec(dllimport) void WatchForDetach();

namespace {

void Say(const char *message, unsigned size) {
  static_cast<void>(_write(2, message, size));
}

std::atomic<int> starts{0};
std::atomic<int> waits{0};

using BeginThreadEx = decltype(&_beginthreadex);
using WaitForMultiple = decltype(&WaitForMultipleObjects);

std::uintptr_t __cdecl FaultyBeginThreadEx(void *security, unsigned stackSize,
                                           unsigned(WINAPI *start)(void *),
                                           void *argument, unsigned flags,
                                           unsigned *threadId) {
  if (faults::FailsNow(starts, "FAIL_THREAD_START")) {
    errno = EAGAIN;
    return 0;
  }
  static const auto real =
      imports::Real<BeginThreadEx>("msvcrt.dll", "_beginthreadex");
  return real(security, stackSize, start, argument, flags, threadId);
}

DWORD WINAPI FaultyWaitForMultipleObjects(DWORD count, const HANDLE *handles,
                                          BOOL waitAll, DWORD milliseconds) {
  if (faults::FailsNow(waits, "FAIL_THREAD_JOIN")) {
    WatchForDetach();  // the call makes the program import the watching DLL
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  static const auto real =
      imports::Real<WaitForMultiple>("kernel32.dll", "WaitForMultipleObjects");
  return real(count, handles, waitAll, milliseconds);
}

const DWORD mainThread =
    GetCurrentThreadId();  // static initialisation runs there
const faults::ExitHandlersWatch<Say> exitHandlersWatch;

}  // namespace

extern "C" {
extern BeginThreadEx const beginThreadExImport IMPORT_POINTER("_beginthreadex",
                                                              "_beginthreadex");
extern WaitForMultiple const waitForMultipleObjectsImport
    IMPORT_POINTER("WaitForMultipleObjects", "WaitForMultipleObjects@16");
BeginThreadEx const beginThreadExImport = FaultyBeginThreadEx;
WaitForMultiple const waitForMultipleObjectsImport =
    FaultyWaitForMultipleObjects;
}

// The replaceable global operator new and its deletes, over malloc and
// free, checking the thread first. std::string allocates through this form.
void *operator new(std::size_t size) {
  if (GetCurrentThreadId() != mainThread &&
      std::getenv("FAIL_ALLOCATION_OFF_MAIN_THREAD") != nullptr) {  // NOLINT
    constexpr char message[] = "operator new called off the main thread\n";
    Say(message, sizeof message - 1);
    std::abort();
  }
  if (void *block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t /*size*/) noexcept {
  std::free(block);
}
