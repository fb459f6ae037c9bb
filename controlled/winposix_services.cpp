// The services the workers call, where winposix stands in for Windows: the
// build's own worker objects call these by the stand-in's names. The other
// services are left undefined on purpose: a worker that came to call one
// would fail to link.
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

}  // namespace winposix
