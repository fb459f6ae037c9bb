// The services the workers call, on Windows. The build's own worker objects
// reach them through import pointers, which the build renames, in a copy of
// those objects, to the pointers defined here. Nothing else in the test
// program is redirected: its threads library calls the same services.
#include <windows.h>

#include "scheduler.h"

extern "C" {
// EnterCriticalSection and TryEnterCriticalSection as the workers reach
// them: each records its caller's registers and where its stack begins
// (host.h, CallRecord), then goes on as TARGET. The registers are the
// caller's only before any compiled code of the callee runs, hence these
// few instructions.
void WINAPI controlledRecordingEnter(LPCRITICAL_SECTION section);
BOOL WINAPI controlledRecordingTryEnter(LPCRITICAL_SECTION section);

void WINAPI controlledEnter(LPCRITICAL_SECTION section) {
  search::Active().Enter(section);
}

BOOL WINAPI controlledTryEnter(LPCRITICAL_SECTION section) {
  return search::Active().TryEnter(section);
}
}

#if defined(__x86_64__)
// x64: rbx, rbp, rdi, rsi, r12 to r15 and xmm6 to xmm15 are the caller's;
// above the return address, 32 bytes of home area are the callee's to write.
#define SEARCH_RECORDING_ENTRY(ENTRY, TARGET)             \
  asm(".text\n"                                           \
      ".globl " ENTRY "\n" ENTRY                          \
      ":\n"                                               \
      "  leaq 40(%rsp), %rax\n"                           \
      "  movq %rax, controlledCallRecord(%rip)\n"         \
      "  movq (%rsp), %rax\n"                             \
      "  movq %rax, controlledCallRecord+8(%rip)\n"       \
      "  movq %rbx, controlledCallRecord+16(%rip)\n"      \
      "  movq %rbp, controlledCallRecord+24(%rip)\n"      \
      "  movq %rdi, controlledCallRecord+32(%rip)\n"      \
      "  movq %rsi, controlledCallRecord+40(%rip)\n"      \
      "  movq %r12, controlledCallRecord+48(%rip)\n"      \
      "  movq %r13, controlledCallRecord+56(%rip)\n"      \
      "  movq %r14, controlledCallRecord+64(%rip)\n"      \
      "  movq %r15, controlledCallRecord+72(%rip)\n"      \
      "  movups %xmm6, controlledCallRecord+80(%rip)\n"   \
      "  movups %xmm7, controlledCallRecord+96(%rip)\n"   \
      "  movups %xmm8, controlledCallRecord+112(%rip)\n"  \
      "  movups %xmm9, controlledCallRecord+128(%rip)\n"  \
      "  movups %xmm10, controlledCallRecord+144(%rip)\n" \
      "  movups %xmm11, controlledCallRecord+160(%rip)\n" \
      "  movups %xmm12, controlledCallRecord+176(%rip)\n" \
      "  movups %xmm13, controlledCallRecord+192(%rip)\n" \
      "  movups %xmm14, controlledCallRecord+208(%rip)\n" \
      "  movups %xmm15, controlledCallRecord+224(%rip)\n" \
      "  stmxcsr controlledCallRecord+240(%rip)\n"        \
      "  fnstcw controlledCallRecord+244(%rip)\n"         \
      "  jmp " TARGET "\n")
SEARCH_RECORDING_ENTRY("controlledRecordingEnter", "controlledEnter");
SEARCH_RECORDING_ENTRY("controlledRecordingTryEnter", "controlledTryEnter");
#elif defined(__i386__)
// x86, stdcall: ebx, esi, edi, ebp are the caller's; above the return
// address, the argument is the callee's to take off.
#define SEARCH_RECORDING_ENTRY(ENTRY, TARGET)   \
  asm(".text\n"                                 \
      ".globl " ENTRY "\n" ENTRY                \
      ":\n"                                     \
      "  leal 8(%esp), %eax\n"                  \
      "  movl %eax, _controlledCallRecord\n"    \
      "  movl (%esp), %eax\n"                   \
      "  movl %eax, _controlledCallRecord+4\n"  \
      "  movl %ebx, _controlledCallRecord+8\n"  \
      "  movl %esi, _controlledCallRecord+12\n" \
      "  movl %edi, _controlledCallRecord+16\n" \
      "  movl %ebp, _controlledCallRecord+20\n" \
      "  stmxcsr _controlledCallRecord+24\n"    \
      "  fnstcw _controlledCallRecord+28\n"     \
      "  jmp " TARGET "\n")
SEARCH_RECORDING_ENTRY("_controlledRecordingEnter@4", "_controlledEnter@4");
SEARCH_RECORDING_ENTRY("_controlledRecordingTryEnter@4",
                       "_controlledTryEnter@4");
#else
#error "a caller's registers are recorded on x86 and x64 only: add this one's"
#endif

namespace {

void WINAPI Leave(LPCRITICAL_SECTION section) {
  search::Active().Leave(section);
}

void WINAPI Rest(DWORD milliseconds) { search::Active().Pause(milliseconds); }

}  // namespace

extern "C" {
extern void(WINAPI *const controlledEnterCriticalSection)(LPCRITICAL_SECTION);
extern BOOL(WINAPI *const controlledTryEnterCriticalSection)(
    LPCRITICAL_SECTION);
extern void(WINAPI *const controlledLeaveCriticalSection)(LPCRITICAL_SECTION);
extern void(WINAPI *const controlledSleep)(DWORD);
void(WINAPI *const controlledEnterCriticalSection)(LPCRITICAL_SECTION) =
    controlledRecordingEnter;
BOOL(WINAPI *const controlledTryEnterCriticalSection)
(LPCRITICAL_SECTION) = controlledRecordingTryEnter;
void(WINAPI *const controlledLeaveCriticalSection)(LPCRITICAL_SECTION) = Leave;
void(WINAPI *const controlledSleep)(DWORD) = Rest;
}
