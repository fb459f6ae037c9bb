// The few Windows kernel services the program calls, over POSIX threads.
//
// Only what the program uses is here, and only with the arguments it passes;
// anything else is refused rather than half-supported. Lock calls that fail
// end the process with a message: carrying on past a broken lock would turn
// a clear fault into corrupted data.
#ifndef WINPOSIX_WINDOWS_H
#define WINPOSIX_WINDOWS_H

#include <pthread.h>

#include <cstdint>

// Calling convention of a thread start routine: it matters only on 32-bit
// Windows, where the real header defines it.
#define WINAPI

// A leading underscore makes some of these names the implementation's in the
// global namespace, so the layer declares them in its own namespace; the
// directive at the end lets the program call them unqualified, as on Windows.
namespace winposix {

using BOOL = int;
using DWORD = std::uint32_t;
using HANDLE = void *;
using UINT = unsigned int;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Not re-entrant, unlike the Windows one: a thread that enters twice, or
// leaves what it does not hold, is stopped at once. Only a try lets the
// holder in again, as Windows' does: a loop that tries does not know it
// holds the lock, and each try that succeeds is left once.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  // Who holds it, for a try to tell its holder from another thread: under
  // a lock of its own, since any thread may ask.
  pthread_mutex_t holding;
  pthread_t holder;
  bool held;
  unsigned retaken;  // the holder's tries since it took it
};

void InitializeCriticalSection(CRITICAL_SECTION *section);
void EnterCriticalSection(CRITICAL_SECTION *section);
// Takes the lock if it is free or the caller holds it, and returns TRUE;
// else returns FALSE at once, without waiting.
BOOL TryEnterCriticalSection(CRITICAL_SECTION *section);
void LeaveCriticalSection(CRITICAL_SECTION *section);
void DeleteCriticalSection(CRITICAL_SECTION *section);

// Sleep(0) yields the processor to a ready thread, if there is one, and never
// sleeps. Any other duration sleeps at least that many milliseconds, signal
// handlers run on the way included; INFINITE, as on Windows, never returns.
void Sleep(DWORD milliseconds);

// Waits for every thread in the list, without time limit: waitAll must be
// TRUE and milliseconds INFINITE.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                             DWORD milliseconds);

// Releases a thread handle; a thread not yet waited for runs on detached.
BOOL CloseHandle(HANDLE handle);

// The calling process, as a handle for TerminateProcess.
HANDLE GetCurrentProcess();

// Ends the calling process at once with exitCode: no exit handlers run and
// no stream is flushed. Only the calling process can be ended; any other
// handle is refused with FALSE.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

}  // namespace winposix

using namespace winposix;  // NOLINT(google-global-names-in-headers)

#endif
