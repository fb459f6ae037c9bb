// The services the workers call, on Windows. The build's own worker objects
// reach them through import pointers, which the build renames, in a copy of
// those objects, to the pointers defined here. Nothing else in the test
// program is redirected: its threads library calls the same services.
#include <windows.h>

#include "scheduler.h"

extern "C" {
// EnterCriticalSection as the workers reach it: records its caller's
// registers and where its stack begins (host.h, CallRecord), then goes on
// as controlledEnter. The registers are the caller's only before any
// compiled code of the callee runs, hence these few instructions.
void WINAPI controlledRecordingEnter(LPCRITICAL_SECTION section);

void WINAPI controlledEnter(LPCRITICAL_SECTION section) {
  controlled::Active().Enter(section);
}
}

#if defined(__x86_64__)
// x64: rbx, rbp, rdi, rsi, r12 to r15 and xmm6 to xmm15 are the caller's;
// above the return address, 32 bytes of home area are the callee's to write.
asm(R"(
  .text
  .globl controlledRecordingEnter
controlledRecordingEnter:
  leaq 40(%rsp), %rax
  movq %rax, controlledCallRecord(%rip)
  movq (%rsp), %rax
  movq %rax, controlledCallRecord+8(%rip)
  movq %rbx, controlledCallRecord+16(%rip)
  movq %rbp, controlledCallRecord+24(%rip)
  movq %rdi, controlledCallRecord+32(%rip)
  movq %rsi, controlledCallRecord+40(%rip)
  movq %r12, controlledCallRecord+48(%rip)
  movq %r13, controlledCallRecord+56(%rip)
  movq %r14, controlledCallRecord+64(%rip)
  movq %r15, controlledCallRecord+72(%rip)
  movups %xmm6, controlledCallRecord+80(%rip)
  movups %xmm7, controlledCallRecord+96(%rip)
  movups %xmm8, controlledCallRecord+112(%rip)
  movups %xmm9, controlledCallRecord+128(%rip)
  movups %xmm10, controlledCallRecord+144(%rip)
  movups %xmm11, controlledCallRecord+160(%rip)
  movups %xmm12, controlledCallRecord+176(%rip)
  movups %xmm13, controlledCallRecord+192(%rip)
  movups %xmm14, controlledCallRecord+208(%rip)
  movups %xmm15, controlledCallRecord+224(%rip)
  stmxcsr controlledCallRecord+240(%rip)
  fnstcw controlledCallRecord+244(%rip)
  jmp controlledEnter
)");
#elif defined(__i386__)
// x86, stdcall: ebx, esi, edi, ebp are the caller's; above the return
// address, the argument is the callee's to take off.
asm(R"(
  .text
  .globl _controlledRecordingEnter@4
_controlledRecordingEnter@4:
  leal 8(%esp), %eax
  movl %eax, _controlledCallRecord
  movl (%esp), %eax
  movl %eax, _controlledCallRecord+4
  movl %ebx, _controlledCallRecord+8
  movl %esi, _controlledCallRecord+12
  movl %edi, _controlledCallRecord+16
  movl %ebp, _controlledCallRecord+20
  stmxcsr _controlledCallRecord+24
  fnstcw _controlledCallRecord+28
  jmp _controlledEnter@4
)");
#else
#error "a caller's registers are recorded on x86 and x64 only: add this one's"
#endif

namespace {

void WINAPI Leave(LPCRITICAL_SECTION section) {
  controlled::Active().Leave(section);
}

void WINAPI Rest(DWORD milliseconds) {
  controlled::Active().Pause(milliseconds);
}

}  // namespace

extern "C" {
extern void(WINAPI *const controlledEnterCriticalSection)(LPCRITICAL_SECTION);
extern void(WINAPI *const controlledLeaveCriticalSection)(LPCRITICAL_SECTION);
extern void(WINAPI *const controlledSleep)(DWORD);
void(WINAPI *const controlledEnterCriticalSection)(LPCRITICAL_SECTION) =
    controlledRecordingEnter;
void(WINAPI *const controlledLeaveCriticalSection)(LPCRITICAL_SECTION) = Leave;
void(WINAPI *const controlledSleep)(DWORD) = Rest;
}
