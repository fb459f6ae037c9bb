// For the Windows test links that put functions of their own between the
// program and the services it imports (windows_faults.cpp,
// record/windows_calls.cpp): such a link defines the program's import
// pointers in place of the import library's, since the linker takes a
// definition from an object before one from a library, and reaches the real
// services from the DLLs that the shipped program imports them from.
#ifndef TESTS_WINDOWS_IMPORTS_H
#define TESTS_WINDOWS_IMPORTS_H

#include <windows.h>

namespace imports {

// The real service; GetProcAddress returns a generic function pointer.
template <typename Function>
Function Real(const char *dll, const char *name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA(dll), name)));
}

}  // namespace imports

// The import pointer for a service. The pointers' names are the linker's,
// which no C++ identifier can spell on 32-bit Windows, hence the assembler
// labels; there a WINAPI name is decorated with its arguments' size.
#if defined(_M_IX86) || defined(__i386__)
#define IMPORT_POINTER(name, decorated) asm("__imp__" decorated)
#else
#define IMPORT_POINTER(name, decorated) asm("__imp_" name)
#endif

#endif
