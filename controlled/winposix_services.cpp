// The services the workers call, where winposix stands in for Windows: the
// build's own worker objects call these by the stand-in's names. The rest of
// the stand-in is here too, so that a changed worker that calls one still
// links, and the search names the call as a fault.
#include <process.h>
#include <windows.h>

#include "scheduler.h"

namespace winposix {

void EnterCriticalSection(CRITICAL_SECTION *section) {
  controlled::Active().Enter(section);
}

void LeaveCriticalSection(CRITICAL_SECTION *section) {
  controlled::Active().Leave(section);
}

void Sleep(DWORD milliseconds) { controlled::Active().Pause(milliseconds); }

void InitializeCriticalSection(CRITICAL_SECTION * /*section*/) {
  controlled::Active().Refuse("InitializeCriticalSection");
}

void DeleteCriticalSection(CRITICAL_SECTION * /*section*/) {
  controlled::Active().Refuse("DeleteCriticalSection");
}

DWORD WaitForMultipleObjects(DWORD /*count*/, const HANDLE * /*handles*/,
                             BOOL /*waitAll*/, DWORD /*milliseconds*/) {
  controlled::Active().Refuse("WaitForMultipleObjects");
  return WAIT_FAILED;
}

BOOL CloseHandle(HANDLE /*handle*/) {
  controlled::Active().Refuse("CloseHandle");
  return FALSE;
}

HANDLE GetCurrentProcess() {
  controlled::Active().Refuse("GetCurrentProcess");
  return nullptr;
}

BOOL TerminateProcess(HANDLE /*process*/, UINT /*exitCode*/) {
  controlled::Active().Refuse("TerminateProcess");
  return FALSE;
}

std::uintptr_t _beginthreadex(void * /*security*/, unsigned /*stackSize*/,
                              unsigned(WINAPI * /*start*/)(void *),
                              void * /*argument*/, unsigned /*flags*/,
                              unsigned * /*threadId*/) {
  controlled::Active().Refuse("_beginthreadex");
  return 0;
}

}  // namespace winposix
