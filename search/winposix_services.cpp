// The services the workers call, where winposix stands in for Windows: the
// build's own worker objects call these by the stand-in's names. The rest of
// the stand-in is here too, so that a changed worker that calls one still
// links, and the search names the call as a fault.
#include <process.h>
#include <windows.h>

#include "scheduler.h"

// winposix::EnterCriticalSection and TryEnterCriticalSection, by their
// mangled names (a name that does not match leaves the workers' call
// unresolved, and the link fails): each records its caller's registers and
// where its stack begins (host.h, CallRecord), then goes on as TARGET. The
// registers are the caller's only before any compiled code of the callee
// runs, hence these few instructions. x86-64, System V: rbx, rbp, r12 to
// r15 are the caller's, and above the return address the stack is the
// caller's own.
#if defined(__x86_64__)
#define SEARCH_RECORDING_ENTRY(ENTRY, TARGET)        \
  asm(".pushsection .text\n"                         \
      ".globl " ENTRY                                \
      "\n"                                           \
      ".type " ENTRY ", @function\n" ENTRY           \
      ":\n"                                          \
      "  leaq 8(%rsp), %rax\n"                       \
      "  movq %rax, controlledCallRecord(%rip)\n"    \
      "  movq (%rsp), %rax\n"                        \
      "  movq %rax, controlledCallRecord+8(%rip)\n"  \
      "  movq %rbx, controlledCallRecord+16(%rip)\n" \
      "  movq %rbp, controlledCallRecord+24(%rip)\n" \
      "  movq %r12, controlledCallRecord+32(%rip)\n" \
      "  movq %r13, controlledCallRecord+40(%rip)\n" \
      "  movq %r14, controlledCallRecord+48(%rip)\n" \
      "  movq %r15, controlledCallRecord+56(%rip)\n" \
      "  stmxcsr controlledCallRecord+64(%rip)\n"    \
      "  fnstcw controlledCallRecord+72(%rip)\n"     \
      "  jmp " TARGET                                \
      "@PLT\n"                                       \
      ".size " ENTRY ", .-" ENTRY                    \
      "\n"                                           \
      ".popsection\n")
SEARCH_RECORDING_ENTRY(
    "_ZN8winposix20EnterCriticalSectionEPNS_16CRITICAL_SECTIONE",
    "controlledEnterCriticalSection");
SEARCH_RECORDING_ENTRY(
    "_ZN8winposix23TryEnterCriticalSectionEPNS_16CRITICAL_SECTIONE",
    "controlledTryEnterCriticalSection");
#endif

extern "C" void controlledEnterCriticalSection(
    winposix::CRITICAL_SECTION *section) {
  search::Active().Enter(section);
}

extern "C" winposix::BOOL controlledTryEnterCriticalSection(
    winposix::CRITICAL_SECTION *section) {
  return search::Active().TryEnter(section);
}

#if !defined(__x86_64__)
// On another processor no registers are recorded, and the search keys on
// the steps and the text alone (fiber_posix.cpp): these entries note only
// that the call came this way, from the worker's own stack.
void winposix::EnterCriticalSection(CRITICAL_SECTION *section) {
  const char here = 0;
  search::host::controlledCallRecord.stack = &here;
  controlledEnterCriticalSection(section);
}

winposix::BOOL winposix::TryEnterCriticalSection(CRITICAL_SECTION *section) {
  const char here = 0;
  search::host::controlledCallRecord.stack = &here;
  return controlledTryEnterCriticalSection(section);
}
#endif

namespace winposix {

void LeaveCriticalSection(CRITICAL_SECTION *section) {
  search::Active().Leave(section);
}

void Sleep(DWORD milliseconds) { search::Active().Pause(milliseconds); }

void InitializeCriticalSection(CRITICAL_SECTION * /*section*/) {
  search::Active().Refuse("InitializeCriticalSection");
}

void DeleteCriticalSection(CRITICAL_SECTION * /*section*/) {
  search::Active().Refuse("DeleteCriticalSection");
}

DWORD WaitForMultipleObjects(DWORD /*count*/, const HANDLE * /*handles*/,
                             BOOL /*waitAll*/, DWORD /*milliseconds*/) {
  search::Active().Refuse("WaitForMultipleObjects");
  return WAIT_FAILED;
}

BOOL CloseHandle(HANDLE /*handle*/) {
  search::Active().Refuse("CloseHandle");
  return FALSE;
}

HANDLE GetCurrentProcess() {
  search::Active().Refuse("GetCurrentProcess");
  return nullptr;
}

BOOL TerminateProcess(HANDLE /*process*/, UINT /*exitCode*/) {
  search::Active().Refuse("TerminateProcess");
  return FALSE;
}

std::uintptr_t _beginthreadex(void * /*security*/, unsigned /*stackSize*/,
                              unsigned(WINAPI * /*start*/)(void *),
                              void * /*argument*/, unsigned /*flags*/,
                              unsigned * /*threadId*/) {
  search::Active().Refuse("_beginthreadex");
  return 0;
}

}  // namespace winposix
