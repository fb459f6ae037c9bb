// The C runtime's thread start, over POSIX threads.
#ifndef WINPOSIX_PROCESS_H
#define WINPOSIX_PROCESS_H

#include <windows.h>

#include <cstdint>

namespace winposix {

// Starts a thread that runs start(argument) at once, on a stack of the
// default size. Returns a handle for WaitForMultipleObjects and CloseHandle,
// or 0 with errno set if the thread could not be started. Only the defaults
// are supported: no security, stack size 0, flags 0, no thread id.
std::uintptr_t _beginthreadex(void *security, unsigned stackSize,
                              unsigned(WINAPI *start)(void *), void *argument,
                              unsigned flags, unsigned *threadId);

}  // namespace winposix

#endif
