// The services the workers call, where winposix stands in for Windows: the
// build's own worker objects call these by the stand-in's names. The rest of
// the stand-in is here too, so that a changed worker that calls one still
// links, and the search names the call as a fault.
#include <process.h>
#include <windows.h>

#include "scheduler.h"

// winposix::EnterCriticalSection, by its mangled name (a name that does not
// match leaves the workers' call unresolved, and the link fails): records
// its caller's registers and where its stack begins (host.h, CallRecord),
// then goes on as controlledEnterCriticalSection. The registers are the
// caller's only before any compiled code of the callee runs, hence these
// few instructions. x86-64, System V: rbx, rbp, r12 to r15 are the
// caller's, and above the return address the stack is the caller's own.
#if defined(__x86_64__)
asm(R"(
  .pushsection .text
  .globl _ZN8winposix20EnterCriticalSectionEPNS_16CRITICAL_SECTIONE
  .type _ZN8winposix20EnterCriticalSectionEPNS_16CRITICAL_SECTIONE, @function
_ZN8winposix20EnterCriticalSectionEPNS_16CRITICAL_SECTIONE:
  leaq 8(%rsp), %rax
  movq %rax, controlledCallRecord(%rip)
  movq (%rsp), %rax
  movq %rax, controlledCallRecord+8(%rip)
  movq %rbx, controlledCallRecord+16(%rip)
  movq %rbp, controlledCallRecord+24(%rip)
  movq %r12, controlledCallRecord+32(%rip)
  movq %r13, controlledCallRecord+40(%rip)
  movq %r14, controlledCallRecord+48(%rip)
  movq %r15, controlledCallRecord+56(%rip)
  stmxcsr controlledCallRecord+64(%rip)
  fnstcw controlledCallRecord+72(%rip)
  jmp controlledEnterCriticalSection@PLT
  .size _ZN8winposix20EnterCriticalSectionEPNS_16CRITICAL_SECTIONE, .-_ZN8winposix20EnterCriticalSectionEPNS_16CRITICAL_SECTIONE
  .popsection
)");
#endif

extern "C" void controlledEnterCriticalSection(
    winposix::CRITICAL_SECTION *section) {
  controlled::Active().Enter(section);
}

#if !defined(__x86_64__)
// On another processor no registers are recorded, and the search keys on
// the steps and the text alone (host_posix.cpp): this entry notes only that
// the call came this way, from the worker's own stack.
void winposix::EnterCriticalSection(CRITICAL_SECTION *section) {
  const char here = 0;
  controlled::host::controlledCallRecord.stack = &here;
  controlledEnterCriticalSection(section);
}
#endif

namespace winposix {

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
