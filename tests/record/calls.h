// The program's calls to the platform, recorded in order, for tests only.
// A test link of the build's own main and worker objects puts recording
// functions between them and the real services: winposix_calls.cpp
// natively, by the linker's --wrap, and windows_calls.cpp for Windows, by
// the import pointers. When the process ends normally the record goes to
// standard error, one call a line:
//   THREAD CALL ARGUMENTS written=BYTES
// THREAD is main, thread1 or thread2; BYTES, what std::cout had taken by
// then. The lock is "lock" when it is SharedTextLock; a handle is "handle1"
// or "handle2", in the order _beginthreadex returned them.
//
// Nothing here takes a lock or uses thread-local storage: on Windows the
// threads library itself reaches the same import pointers, and its calls
// on locks of its own pass unrecorded.
#ifndef TESTS_RECORD_CALLS_H
#define TESTS_RECORD_CALLS_H

#include <windows.h>

#include <cstdint>

namespace record {

using Routine = unsigned(WINAPI *)(void *);

// The calling thread, as the platform numbers it; per platform file.
std::uint64_t ThisThread();

// The services, each recording its call and handing it to the real one.
struct Services {
  void(WINAPI *initialize)(CRITICAL_SECTION *);
  void(WINAPI *enter)(CRITICAL_SECTION *);
  void(WINAPI *leave)(CRITICAL_SECTION *);
  void(WINAPI *remove)(CRITICAL_SECTION *);
  void(WINAPI *sleep)(DWORD);
  std::uintptr_t (*beginThread)(void *, unsigned, Routine, void *, unsigned,
                                unsigned *);
  DWORD(WINAPI *wait)(DWORD, const HANDLE *, BOOL, DWORD);
  BOOL(WINAPI *close)(HANDLE);
};
// The real services, as the platform file finds them.
const Services &Real();

// The recording ones, which the platform file puts in their place.
void WINAPI Initialize(CRITICAL_SECTION *section);
void WINAPI Enter(CRITICAL_SECTION *section);
void WINAPI Leave(CRITICAL_SECTION *section);
void WINAPI Remove(CRITICAL_SECTION *section);
void WINAPI Pause(DWORD milliseconds);
std::uintptr_t BeginThread(void *security, unsigned stackSize, Routine routine,
                           void *argument, unsigned flags, unsigned *id);
DWORD WINAPI Wait(DWORD count, const HANDLE *handles, BOOL all,
                  DWORD milliseconds);
BOOL WINAPI Close(HANDLE handle);

}  // namespace record

#endif
