// The guarded page over POSIX: its protection by a protection key where the
// processor has them, else by mprotect, a SIGSEGV handler for its traps,
// and, for access steps, the trap flag and SIGTRAP.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fnv.h"
#include "guarded_page.h"
#include "host.h"
#include "posix_parts.h"

// Protection keys, by the x86-64 processor's PKRU register.
#if defined(__x86_64__) && defined(__linux__)
#define SEARCH_KEYS 1
#include <cpuid.h>
#endif

namespace search::host::guarded_page {
namespace {

struct sigaction previous {};

// x86-64's trap flag: the processor traps after the next instruction.
#if defined(__x86_64__) && defined(__linux__) && !defined(SEARCH_ASAN) && \
    !defined(SEARCH_TSAN)
#define SEARCH_STEPS 1
constexpr greg_t TrapFlag = 0x100;
// Below the stack pointer, the bytes a function that calls nothing may keep
// its locals in (the x86-64 ABI's red zone): an access there may be in one.
constexpr std::ptrdiff_t RedZone = 128;
constexpr greg_t WriteFault = 0x2;  // in the page fault's error code
#endif

// A protection key of the page's own, where the processor has them: the
// guard is then the key's rights in the thread's PKRU register, set by one
// instruction, where mprotect is a call of the kernel (3 µs each, two at
// every step of the search). The fibers all run on one thread, and the
// register is the thread's, so a switch of fibers keeps it.
//
// A signal handler starts with the register's default, every key but 0
// closed, and its return restores the value in the signal frame's XSAVE
// area: a change of the guard for the code the handler returns to is
// written there (ProtectOnReturn), and the code that runs inside the
// handler, the access hook and whatever it switches to, sees the register.
#ifdef SEARCH_KEYS
// The signal frame's layout, by the kernel's ABI: the 512-byte FXSAVE area,
// whose last 48 bytes the kernel fills with the magic word, the size and
// the state components of the XSAVE area behind it; then the XSAVE header,
// whose first word has a bit for each component held in the frame (a
// component without one is restored to its initial value, for PKRU 0: every
// key open). Where PKRU lies in it the processor tells.
constexpr std::size_t FrameMagicAt = 464;
constexpr std::uint32_t FrameMagic = 0x46505853;  // "FPXS"
constexpr std::size_t FrameComponentsAt = 472;
constexpr std::size_t FrameHeldAt = 512;
constexpr unsigned PkruComponent = 9;

// Where the XSAVE area keeps a state component, as the processor tells, or
// 0 where it has no room of at least size bytes for it.
std::size_t ComponentAt(unsigned component, std::size_t size) {
  unsigned held = 0;
  unsigned offset = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid_count(0xD, component, &held, &offset, &ecx, &edx) == 0 ||
      held < size) {
    return 0;
  }
  return offset;
}

// Where the XSAVE area keeps PKRU, or 0 where it has no room for it.
std::size_t PkruAt() {
  return ComponentAt(PkruComponent, sizeof(std::uint32_t));
}

struct Key {
  int key = -1;  // -1: none
  std::size_t pkruAt = 0;
};

const Key &PageKey() {
  static const Key made = [] {
    Key own;
    own.pkruAt = PkruAt();
    if (own.pkruAt != 0) {
      own.key = pkey_alloc(0, 0);
    }
    return own;
  }();
  return made;
}
#endif

// Whether Protect sets the key's rights (UseKeys).
std::atomic<bool> keyed{false};

void Retag(void *page, bool keys) {
#ifdef SEARCH_KEYS
  const int key = PageKey().key;
  if (key < 0) {
    keyed = false;
    return;
  }
  // The page itself stays open to reads and writes: the key guards it.
  if (pkey_set(key, 0) != 0 ||
      pkey_mprotect(page, platform::PageSize(), PROT_READ | PROT_WRITE,
                    keys ? key : 0) != 0) {
    Die("pkey_mprotect");
  }
  keyed = keys;
#else
  static_cast<void>(page);
  static_cast<void>(keys);
  keyed = false;
#endif
}

#ifdef SEARCH_STEPS
// The XSAVE component of the upper halves of the AVX registers, and where
// the processor lays it.
constexpr unsigned AvxComponent = 2;
constexpr std::size_t AvxSize = 256;

const std::size_t avxAt = ComponentAt(AvxComponent, AvxSize);

// What the trapping code holds in its registers, as a digest: anywhere in
// its code any of them may be live, a vector register too (a copy loads
// before it stores). Not what the kernel tells of the trap itself, nor the
// flags but the arithmetic ones.
std::uint64_t RegistersOf(const ucontext_t &context) {
  std::uint64_t digest = FnvStart;
  const auto &registers = context.uc_mcontext.gregs;
  for (const int held : {REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13,
                         REG_R14, REG_R15, REG_RDI, REG_RSI, REG_RBP, REG_RBX,
                         REG_RDX, REG_RAX, REG_RCX, REG_RSP, REG_RIP}) {
    Mix(digest, &registers[held], sizeof registers[held]);
  }
  constexpr greg_t ArithmeticFlags = 0xCD5;  // CF PF AF ZF SF DF OF
  const greg_t flags = registers[REG_EFL] & ArithmeticFlags;
  Mix(digest, &flags, sizeof flags);
  const auto *frame =
      reinterpret_cast<const unsigned char *>(context.uc_mcontext.fpregs);
  if (frame == nullptr) {
    return digest;
  }
  const _libc_fpstate &legacy = *context.uc_mcontext.fpregs;
  Mix(digest, &legacy.cwd, sizeof legacy.cwd);
  Mix(digest, &legacy.mxcsr, sizeof legacy.mxcsr);
  Mix(digest, legacy._st, sizeof legacy._st);
  Mix(digest, legacy._xmm, sizeof legacy._xmm);
  // The upper halves where the frame holds them; where it does not, they
  // are as the processor starts them, zero.
  unsigned char upper[AvxSize] = {};
  std::uint32_t magic = 0;
  std::uint64_t held = 0;
  std::memcpy(&magic, frame + FrameMagicAt, sizeof magic);
  std::memcpy(&held, frame + FrameHeldAt, sizeof held);
  if (avxAt != 0 && magic == FrameMagic &&
      (held & (std::uint64_t{1} << AvxComponent)) != 0) {
    std::memcpy(upper, frame + avxAt, sizeof upper);
  }
  Mix(digest, upper, sizeof upper);
  return digest;
}
#endif

void OnTrap(int, siginfo_t *info, void *context) {
#ifdef SEARCH_STEPS
  auto &registers = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  const Access access{
      info->si_addr, (registers[REG_ERR] & WriteFault) != 0,
      static_cast<std::uintptr_t>(registers[REG_RIP]),
      RegistersOf(*static_cast<ucontext_t *>(context)),
      reinterpret_cast<const char *>(registers[REG_RSP]) - RedZone};
  switch (TakeAccess(access, context)) {
    case Trap::Step:
      registers[REG_EFL] |= TrapFlag;
      return;  // the one access runs, then traps as a step
    case Trap::Lifted:
      return;
    case Trap::NotOurs:
      break;
  }
#else
  if (TakeTrap(info->si_addr, context)) {
    return;  // the access runs again, and now goes through
  }
#endif
  // Not ours: the access traps again, under the handler there was before.
  sigaction(SIGSEGV, &previous, nullptr);
}

#ifdef SEARCH_STEPS
struct sigaction previousStep {};

void OnStep(int signal, siginfo_t *, void *context) {
  if (StepTaken(context)) {
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EFL] &= ~TrapFlag;
    return;
  }
  // Not ours: under the handler there was before, as if it came first.
  sigaction(SIGTRAP, &previousStep, nullptr);
  raise(signal);
}
#endif

}  // namespace

std::size_t platform::PageSize() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void platform::Protect(bool open) {
#ifdef SEARCH_KEYS
  if (keyed) {
    pkey_set(PageKey().key, open ? 0 : PKEY_DISABLE_ACCESS);
    return;
  }
#endif
  if (mprotect(Memory(), PageSize(),
               open ? PROT_READ | PROT_WRITE : PROT_NONE) != 0) {
    Die("mprotect");
  }
}

void platform::ProtectOnReturn(void *context, bool open) {
#ifdef SEARCH_KEYS
  if (keyed) {
    auto *frame = reinterpret_cast<unsigned char *>(
        static_cast<ucontext_t *>(context)->uc_mcontext.fpregs);
    std::uint32_t magic = 0;
    std::uint64_t components = 0;
    if (frame != nullptr) {
      std::memcpy(&magic, frame + FrameMagicAt, sizeof magic);
      std::memcpy(&components, frame + FrameComponentsAt, sizeof components);
    }
    constexpr std::uint64_t Pkru = std::uint64_t{1} << PkruComponent;
    if (magic != FrameMagic || (components & Pkru) == 0) {
      static const char said[] = "a signal frame without PKRU\n";
      static_cast<void>(write(STDERR_FILENO, said, sizeof said - 1));
      std::abort();
    }
    std::uint64_t held = 0;
    std::memcpy(&held, frame + FrameHeldAt, sizeof held);
    std::uint32_t rights = 0;
    unsigned char *const pkru = frame + PageKey().pkruAt;
    if ((held & Pkru) != 0) {
      std::memcpy(&rights, pkru, sizeof rights);
    }
    // Each key has two bits, from bit 2 * key: access and write disabled.
    const auto shift = static_cast<unsigned>(2 * PageKey().key);
    rights &= ~(std::uint32_t{3} << shift);
    if (!open) {
      rights |= std::uint32_t{PKEY_DISABLE_ACCESS} << shift;
    }
    std::memcpy(pkru, &rights, sizeof rights);
    held |= Pkru;
    std::memcpy(frame + FrameHeldAt, &held, sizeof held);
    return;
  }
#else
  static_cast<void>(context);
#endif
  Protect(open);
}

bool platform::UseKeys(bool use) {
  Retag(Memory(), use);
  return keyed;
}

void *platform::MakePage() {
  void *page = mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    Die("mmap");
  }
  Retag(page, true);
  struct sigaction action {};
  action.sa_sigaction = OnTrap;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &previous) != 0) {
    Die("sigaction");
  }
#ifdef SEARCH_STEPS
  action.sa_sigaction = OnStep;
  if (sigaction(SIGTRAP, &action, &previousStep) != 0) {
    Die("sigaction");
  }
#endif
  return page;
}

bool platform::CanStep() {
#ifdef SEARCH_STEPS
  return true;
#else
  return false;
#endif
}

}  // namespace search::host::guarded_page
