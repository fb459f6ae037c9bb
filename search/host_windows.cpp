// The host services of the controlled layer on Windows: its own fibers, the
// guarded page by VirtualProtect and a vectored exception handler, standard
// output by _dup2 and SetStdHandle onto a temporary file.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guarded_page.h"
#include "host.h"

namespace search::host {

namespace {

[[noreturn]] void Die(const char *what) {
  std::fprintf(stderr, "%s failed: error %lu\n", what, GetLastError());
  std::abort();
}

constexpr SIZE_T StackSize = 256 * 1024;

}  // namespace

struct Fiber::Impl {
  Entry entry;
  void *argument;
  void *fiber = nullptr;
  void *caller = nullptr;

  static void WINAPI Start(void *impl) {
    auto *self = static_cast<Impl *>(impl);
    self->entry(self->argument);
    std::fputs("a fiber's entry returned\n", stderr);
    std::abort();
  }
};

Fiber::Fiber(Entry entry, void *argument) : impl_(new Impl{entry, argument}) {
  impl_->fiber = CreateFiber(StackSize, &Impl::Start, impl_);
  if (impl_->fiber == nullptr) {
    Die("CreateFiber");
  }
}

Fiber::~Fiber() {
  DeleteFiber(impl_->fiber);
  delete impl_;
}

void Fiber::Resume() {
  // The calling thread becomes a fiber itself, once, to be switched back to.
  // Fibers are resumed from the thread's own stack only, so that is where a
  // Suspend goes back to.
  static thread_local void *const self = ConvertThreadToFiber(nullptr);
  if (self == nullptr) {
    Die("ConvertThreadToFiber");
  }
  impl_->caller = self;
  SwitchToFiber(impl_->fiber);
}

void Fiber::Suspend() { SwitchToFiber(impl_->caller); }

// A fiber not running may be deleted whatever it was doing: no frame of it
// is unwound.
void Fiber::Restart() {
  DeleteFiber(impl_->fiber);
  impl_->fiber = CreateFiber(StackSize, &Impl::Start, impl_);
  if (impl_->fiber == nullptr) {
    Die("CreateFiber");
  }
}

// Windows' conventions pass a call's arguments on the stack (x64: from the
// fifth; x86: every one), at the bottom of the caller's frame, and the call
// leaves them there. So the caller's stack holds what it passed before, a
// dead value but one its steps do not tell: the workers' fifth argument of
// std::string's replace, written at a worker's first restart of the text,
// tells there whether it has restarted it yet. Keyed on the stack, the
// search of the real workers finds 8,455 states under x64 and 9,651 under
// x86, not 4,521; so only the registers are taken.
const Taken OwnStateTaken = Taken::Registers;

// No access steps here (guarded_page::CanStep), so no stop between calls.
std::uint64_t Fiber::OwnStateHere() const { return 0; }

// On the fiber, the thread's stack is the fiber's.
Fiber::Span Fiber::Stack() const {
  ULONG_PTR bottom = 0;
  ULONG_PTR top = 0;
  GetCurrentThreadStackLimits(&bottom, &top);
  return {reinterpret_cast<const char *>(bottom),
          reinterpret_cast<const char *>(top)};
}

// Eight bytes at a time: a fixed-size memcpy compiles to one read, and no
// call of the C runtime's memcmp, which is slow under Wine.
bool SameBytes(const void *one, const void *other, std::size_t size) {
  const auto *a = static_cast<const unsigned char *>(one);
  const auto *b = static_cast<const unsigned char *>(other);
  std::uint64_t differ = 0;
  std::size_t at = 0;
  for (; size - at >= 8; at += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    differ |= x ^ y;
  }
  for (; at < size; ++at) {
    differ |= static_cast<std::uint64_t>(a[at] ^ b[at]);
  }
  return differ == 0;
}

// No access steps here (guarded_page::CanStep), so nobody asks where one
// was.
std::size_t CallStack(std::uintptr_t *, std::size_t) { return 0; }

namespace guarded_page {
namespace {

LONG WINAPI OnTrap(EXCEPTION_POINTERS *exception) {
  const EXCEPTION_RECORD &record = *exception->ExceptionRecord;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      record.NumberParameters >= 2 &&
      TakeTrap(reinterpret_cast<const void *>(record.ExceptionInformation[1]),
               exception->ContextRecord)) {
    return EXCEPTION_CONTINUE_EXECUTION;  // the access runs again, and goes
                                          // through
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::size_t platform::PageSize() {
  static const std::size_t size = [] {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return static_cast<std::size_t>(system.dwPageSize);
  }();
  return size;
}

void platform::Protect(bool open) {
  DWORD was = 0;
  if (!VirtualProtect(Memory(), PageSize(),
                      open ? PAGE_READWRITE : PAGE_NOACCESS, &was)) {
    Die("VirtualProtect");
  }
}

// The handler's return leaves the page's protection as it is.
void platform::ProtectOnReturn(void *, bool open) { Protect(open); }

// Windows keeps no protection keys for a program's own use.
bool platform::UseKeys(bool) { return false; }

void *platform::MakePage() {
  void *page = VirtualAlloc(nullptr, PageSize(), MEM_COMMIT | MEM_RESERVE,
                            PAGE_READWRITE);
  if (page == nullptr) {
    Die("VirtualAlloc");
  }
  if (AddVectoredExceptionHandler(1, OnTrap) == nullptr) {
    Die("AddVectoredExceptionHandler");
  }
  return page;
}

// A vectored handler and the trap flag could step one access here too; not
// yet done: the first access lifts the guard.
bool platform::CanStep() { return false; }

}  // namespace guarded_page

struct CapturedDescriptor::Impl {
  HANDLE file = INVALID_HANDLE_VALUE;
  int descriptor = -1;
  int saved = -1;
  HANDLE savedHandle = nullptr;
  LONGLONG taken = 0;
};

CapturedDescriptor::CapturedDescriptor() : impl_(new Impl) {
  std::fflush(stdout);
  char folder[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  if (GetTempPathA(sizeof folder, folder) == 0 ||
      GetTempFileNameA(folder, "ctl", 0, path) == 0) {
    Die("GetTempFileName");
  }
  impl_->file = CreateFileA(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, CREATE_ALWAYS,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (impl_->file == INVALID_HANDLE_VALUE) {
    Die("CreateFile");
  }
  impl_->descriptor =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(impl_->file), _O_BINARY);
  impl_->saved = _dup(1);
  impl_->savedHandle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (impl_->descriptor < 0 || impl_->saved < 0 ||
      _dup2(impl_->descriptor, 1) != 0 ||
      !SetStdHandle(STD_OUTPUT_HANDLE,
                    reinterpret_cast<HANDLE>(_get_osfhandle(1)))) {
    Die("redirecting standard output");
  }
}

CapturedDescriptor::~CapturedDescriptor() {
  std::fflush(stdout);
  _dup2(impl_->saved, 1);
  SetStdHandle(STD_OUTPUT_HANDLE, impl_->savedHandle);
  _close(impl_->saved);
  _close(impl_->descriptor);  // closes the file, which deletes it
  delete impl_;
}

std::string CapturedDescriptor::Take() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(impl_->file, &size)) {
    Die("GetFileSizeEx");
  }
  std::string arrived;
  if (size.QuadPart > impl_->taken) {
    arrived.resize(static_cast<std::size_t>(size.QuadPart - impl_->taken));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(impl_->taken & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(impl_->taken >> 32);
    DWORD read = 0;
    if (!ReadFile(impl_->file, arrived.data(),
                  static_cast<DWORD>(arrived.size()), &read, &at) ||
        read != arrived.size()) {
      Die("ReadFile");
    }
    impl_->taken = size.QuadPart;
  }
  return arrived;
}

// The C standard has no way to ask; mingw-w64's default C runtime, msvcrt,
// shows its FILE, where the bytes buffered run from _base to _ptr. UCRT's
// is opaque.
#ifdef _UCRT
#error "the controlled services read C stdio's buffer as msvcrt lays it out"
#endif
std::size_t CapturedDescriptor::Pending() const {
  return stdout->_base == nullptr
             ? 0
             : static_cast<std::size_t>(stdout->_ptr - stdout->_base);
}

}  // namespace search::host
