// The services the workers call, on Windows. The build's own worker objects
// reach them through import pointers, which the build renames, in a copy of
// those objects, to the pointers defined here. Nothing else in the test
// program is redirected: its threads library calls the same services.
#include <windows.h>

#include "scheduler.h"

namespace {

void WINAPI Enter(LPCRITICAL_SECTION section) {
  controlled::Active().Enter(section);
}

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
void(WINAPI *const controlledEnterCriticalSection)(LPCRITICAL_SECTION) = Enter;
void(WINAPI *const controlledLeaveCriticalSection)(LPCRITICAL_SECTION) = Leave;
void(WINAPI *const controlledSleep)(DWORD) = Rest;
}
