// The recording services on Windows, put in the program's import pointers
// (see windows_imports.h).
#include <process.h>
#include <windows.h>

#include <cstdint>

#include "calls.h"
#include "windows_imports.h"

namespace record {

// Builds the table of real services by looking each one up by DLL and name, and defines import
// pointers that lead to the recorders instead. A call from the program loads its pointer, lands in
// the recorder, and goes on from there through the table.
const Services &Real() {
  // Filled by position, so the order must be that of the fields in Services. The four critical
  // section entries share one type, so swapping two of them would still compile.
  static const Services real = {
      imports::Real<decltype(Services::initialize)>(
          "kernel32.dll", "InitializeCriticalSection"),
      imports::Real<decltype(Services::enter)>("kernel32.dll",
                                               "EnterCriticalSection"),
      imports::Real<decltype(Services::leave)>("kernel32.dll",
                                               "LeaveCriticalSection"),
      imports::Real<decltype(Services::remove)>("kernel32.dll",
                                                "DeleteCriticalSection"),
      imports::Real<decltype(Services::sleep)>("kernel32.dll", "Sleep"),
      imports::Real<decltype(Services::beginThread)>("msvcrt.dll",
                                                     "_beginthreadex"),
      imports::Real<decltype(Services::wait)>("kernel32.dll",
                                              "WaitForMultipleObjects"),
      imports::Real<decltype(Services::close)>("kernel32.dll", "CloseHandle")};
  return real;
}

// The DWORD widens to the 64 bits that both platforms share. Windows may give an ended thread's
// number to a new one.
std::uint64_t ThisThread() { return GetCurrentThreadId(); }

}  // namespace record

extern "C" {
// A const at namespace scope is otherwise local to its object file; these extern declarations,
// coming first, give the definitions below external linkage.
extern decltype(record::Services::initialize)
    const initializeImport IMPORT_POINTER("InitializeCriticalSection",
                                          "InitializeCriticalSection@4");
extern decltype(record::Services::enter)
    const enterImport IMPORT_POINTER("EnterCriticalSection",
                                     "EnterCriticalSection@4");
extern decltype(record::Services::leave)
    const leaveImport IMPORT_POINTER("LeaveCriticalSection",
                                     "LeaveCriticalSection@4");
extern decltype(record::Services::remove)
    const removeImport IMPORT_POINTER("DeleteCriticalSection",
                                      "DeleteCriticalSection@4");
extern decltype(record::Services::sleep)
    const sleepImport IMPORT_POINTER("Sleep", "Sleep@4");
// A __cdecl function, so its name has no @ suffix.
extern decltype(record::Services::beginThread)
    const beginThreadImport IMPORT_POINTER("_beginthreadex", "_beginthreadex");
// On 32-bit x86 the stdcall suffix counts argument bytes: four arguments of 4 bytes make @16.
extern decltype(record::Services::wait)
    const waitImport IMPORT_POINTER("WaitForMultipleObjects",
                                    "WaitForMultipleObjects@16");
extern decltype(record::Services::close)
    const closeImport IMPORT_POINTER("CloseHandle", "CloseHandle@4");

// Function addresses are constants, so these pointers are set before any dynamic initialiser runs.
decltype(record::Services::initialize) const initializeImport =
    record::Initialize;
decltype(record::Services::enter) const enterImport = record::Enter;
decltype(record::Services::leave) const leaveImport = record::Leave;
decltype(record::Services::remove) const removeImport = record::Remove;
decltype(record::Services::sleep) const sleepImport = record::Pause;
decltype(record::Services::beginThread) const beginThreadImport =
    record::BeginThread;
decltype(record::Services::wait) const waitImport = record::Wait;
decltype(record::Services::close) const closeImport = record::Close;
}
