// A DLL that the Windows fault-test program loads, for tests only, to see
// how the program ends after a failed wait. ExitProcess kills the other
// threads and then runs every DLL's detach code, which can meet a lock that
// a killed worker held; TerminateProcess ends the process there. So when
// the wait was made to fail, detach code must not run: if it does, this
// says so on standard error.
#include <io.h>
#include <windows.h>

#include <cstdlib>

namespace {
bool waitFails = false;
}  // namespace

// Imported by the test program, so that the loader loads this DLL.
extern "C" __declspec(dllexport) void WatchForDetach() {}

BOOL WINAPI DllMain(HINSTANCE /*dll*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    waitFails = std::getenv("FAIL_THREAD_JOIN") != nullptr;  // NOLINT
  } else if (reason == DLL_PROCESS_DETACH && waitFails) {
    constexpr char message[] = "detach code ran after the failed wait\n";
    static_cast<void>(_write(2, message, sizeof message - 1));
  }
  return TRUE;
}
