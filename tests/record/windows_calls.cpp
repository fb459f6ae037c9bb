// The recording services on Windows. The program's objects reach the
// services through import pointers, which this file defines in place of the
// import library's, as windows_faults.cpp does; the real services come from
// the DLLs that the shipped program imports them from.
#include <process.h>
#include <windows.h>

#include <cstdint>

#include "calls.h"

namespace {

template <typename Function>
Function Real(const char *dll, const char *name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA(dll), name)));
}

}  // namespace

namespace record {

const Services &Real() {
  static const Services real = {
      ::Real<decltype(Services::initialize)>("kernel32.dll",
                                             "InitializeCriticalSection"),
      ::Real<decltype(Services::enter)>("kernel32.dll", "EnterCriticalSection"),
      ::Real<decltype(Services::leave)>("kernel32.dll", "LeaveCriticalSection"),
      ::Real<decltype(Services::remove)>("kernel32.dll",
                                         "DeleteCriticalSection"),
      ::Real<decltype(Services::sleep)>("kernel32.dll", "Sleep"),
      ::Real<decltype(Services::beginThread)>("msvcrt.dll", "_beginthreadex"),
      ::Real<decltype(Services::wait)>("kernel32.dll",
                                       "WaitForMultipleObjects"),
      ::Real<decltype(Services::close)>("kernel32.dll", "CloseHandle")};
  return real;
}

std::uint64_t ThisThread() { return GetCurrentThreadId(); }

}  // namespace record

// The pointers' names are the linker's, which no C++ identifier can spell
// on 32-bit Windows, hence the assembler labels.
#if defined(_M_IX86) || defined(__i386__)
#define IMPORT_POINTER(name, decorated) asm("__imp__" decorated)
#else
#define IMPORT_POINTER(name, decorated) asm("__imp_" name)
#endif

extern "C" {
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
extern decltype(record::Services::beginThread)
    const beginThreadImport IMPORT_POINTER("_beginthreadex", "_beginthreadex");
extern decltype(record::Services::wait)
    const waitImport IMPORT_POINTER("WaitForMultipleObjects",
                                    "WaitForMultipleObjects@16");
extern decltype(record::Services::close)
    const closeImport IMPORT_POINTER("CloseHandle", "CloseHandle@4");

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
