// The host services of the controlled layer over POSIX: fibers by
// Boost.Context, the guarded page's protection by a protection key where
// the processor has them, else by mprotect, and a SIGSEGV handler (and, for
// access steps, the trap flag and SIGTRAP), standard
// output by dup2 onto a temporary file, watched through inotify.
#include <execinfo.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/fiber.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "guarded_page.h"
#include "host.h"

// Protection keys, by the x86-64 processor's PKRU register.
#if defined(__x86_64__) && defined(__linux__)
#define CONTROLLED_KEYS 1
#include <cpuid.h>
#endif

// A sanitizer must be told of every switch of stacks, or it takes the new
// stack for a corrupted old one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CONTROLLED_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define CONTROLLED_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CONTROLLED_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define CONTROLLED_TSAN 1
#endif

extern "C" {
#ifdef CONTROLLED_ASAN
void __sanitizer_start_switch_fiber(void **fakeStackSave, const void *bottom,
                                    std::size_t size);
void __sanitizer_finish_switch_fiber(void *fakeStackSave,
                                     const void **bottomOld,
                                     std::size_t *sizeOld);
#endif
#ifdef CONTROLLED_TSAN
void *__tsan_get_current_fiber();
void *__tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void *fiber);
void __tsan_switch_to_fiber(void *fiber, unsigned flags);
#endif
}

namespace controlled::host {

namespace {

[[noreturn]] void Die(const char *what) {
  std::perror(what);
  std::abort();
}

constexpr std::size_t StackSize = std::size_t{256} * 1024;

}  // namespace

// The fiber's own buffer, lent to Boost.Context rather than allocated by it:
// Stack() hands it to the digest. Boost.Context keeps its record of the fiber
// at the buffer's top, the same bytes for the fiber's life.
struct LentStack {
  char *memory;
  [[nodiscard]] boost::context::stack_context allocate() const {
    boost::context::stack_context lent;
    lent.size = StackSize;
    lent.sp = memory + StackSize;
    return lent;
  }
  void deallocate(boost::context::stack_context &) const noexcept {}
};

struct Fiber::Impl {
  Impl(Entry entryGiven, void *argumentGiven)
      : entry(entryGiven), argument(argumentGiven), suspended(Made(this)) {}
  // The suspended fiber is left as it stands, never destroyed: Boost.Context
  // would unwind it by an exception thrown through its frames, a switch no
  // sanitizer is told of, and its frames hold nothing to destroy (the entry
  // never returns).
  ~Impl() {}  // NOLINT(modernize-use-equals-default): it must not destroy it
  Impl(const Impl &) = delete;
  Impl &operator=(const Impl &) = delete;

  static char *LaidStack(unsigned char byte) {
    char *const laid = new char[StackSize];
    std::memset(laid, byte, StackSize);
    return laid;
  }

  Entry entry;
  void *argument;
  // Laid with the fill it was made under, again at each Restart; each run's
  // frames find the fill of their run (ScrubStack).
  const unsigned char madeFill = Fill();
  std::unique_ptr<char[]> stack{LaidStack(madeFill)};
  union {
    boost::context::fiber suspended;  // while the caller runs
  };
  boost::context::fiber caller;  // while the fiber runs: where Suspend goes
  // Where the caller's stack is, and each side's saved state, for ASan.
  const void *callerBottom = nullptr;
  std::size_t callerSize = 0;
  void *fakeStack = nullptr;
  void *callerFakeStack = nullptr;
  void *tsanFiber = nullptr;
  void *tsanCaller = nullptr;

  // Boost.Context's making of a fiber switches onto its stack and back once,
  // before the entry runs, through its own compiled code: ThreadSanitizer
  // counts a frame entered there on whatever fiber it takes to be running,
  // so it takes a scratch one, dropped after, and the caller's own count
  // stays true.
  static boost::context::fiber Made(Impl *self) {
#ifdef CONTROLLED_TSAN
    void *const was = __tsan_get_current_fiber();
    void *const scratch = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(scratch, 0);
#endif
    boost::context::fiber made(
        std::allocator_arg, LentStack{self->stack.get()},
        [self](boost::context::fiber &&from) -> boost::context::fiber {
          self->caller = std::move(from);
          self->Arrived();
          self->entry(self->argument);
          std::fputs("a fiber's entry returned\n", stderr);
          std::abort();
        });
#ifdef CONTROLLED_TSAN
    __tsan_switch_to_fiber(was, 0);
    __tsan_destroy_fiber(scratch);
#endif
    return made;
  }

  // Where the fiber goes on, after a switch; ASan takes note of it.
  void Arrived() {
#ifdef CONTROLLED_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, &callerBottom, &callerSize);
#endif
  }
  // Leaves the fiber for its caller. A switch of stacks and registers alone,
  // which leaves the signal mask as it is: so a signal handler running on
  // the fiber may call it, and return once the fiber is resumed.
  void Leave() {
#ifdef CONTROLLED_ASAN
    __sanitizer_start_switch_fiber(&fakeStack, callerBottom, callerSize);
#endif
#ifdef CONTROLLED_TSAN
    __tsan_switch_to_fiber(tsanCaller, 0);
#endif
    caller = std::move(caller).resume();
    Arrived();
  }
};

Fiber::Fiber(Entry entry, void *argument) : impl_(new Impl(entry, argument)) {
#ifdef CONTROLLED_TSAN
  impl_->tsanFiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
#ifdef CONTROLLED_TSAN
  __tsan_destroy_fiber(impl_->tsanFiber);
#endif
  delete impl_;
}

void Fiber::Resume() {
#ifdef CONTROLLED_ASAN
  __sanitizer_start_switch_fiber(&impl_->callerFakeStack, impl_->stack.get(),
                                 StackSize);
#endif
#ifdef CONTROLLED_TSAN
  impl_->tsanCaller = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(impl_->tsanFiber, 0);
#endif
  impl_->suspended = std::move(impl_->suspended).resume();
#ifdef CONTROLLED_ASAN
  __sanitizer_finish_switch_fiber(impl_->callerFakeStack, nullptr, nullptr);
#endif
}

void Fiber::Suspend() { impl_->Leave(); }

// Made anew over the old continuation, which is dropped without its
// destructor: that would unwind its frames by an exception. The stack is
// laid first, as it was made: the entry's frames and the registers its
// first switch loads come from bytes the old run left there.
void Fiber::Restart() {
  std::memset(impl_->stack.get(), impl_->madeFill, StackSize);
  new (&impl_->suspended) boost::context::fiber(Impl::Made(impl_));
}

// The System V conventions pass a call's first six arguments in registers,
// so what a call leaves on the caller's stack is its return address alone:
// the rest is the caller's own. A sanitizer's instrumented code, though,
// leaves dead values of a step in the worker's registers and frame, which
// the digest cannot tell from a count: under ThreadSanitizer, r12 holds
// the end of the text as the worker's last addition left it. Keyed on
// them, the search of the real workers finds 12,645 states under
// ThreadSanitizer and 16,711 under AddressSanitizer, not 4,521. On a
// processor other than x86-64 no entry records the registers yet
// (winposix_services.cpp): there too the digest is off.
#if defined(CONTROLLED_ASAN) || defined(CONTROLLED_TSAN) || !defined(__x86_64__)
const Taken OwnStateTaken = Taken::Nothing;
#else
const Taken OwnStateTaken = Taken::RegistersAndStack;
#endif

Fiber::Span Fiber::Stack() const {
  return {impl_->stack.get(), impl_->stack.get() + StackSize};
}

// By the C runtime's memcmp, which compares many bytes an instruction.
bool SameBytes(const void *one, const void *other, std::size_t size) {
  return std::memcmp(one, other, size) == 0;
}

std::size_t CallStack(std::uintptr_t *frames, std::size_t most) {
  void *addresses[64];
  const int got = backtrace(addresses, static_cast<int>(std::min<std::size_t>(
                                           most, std::size(addresses))));
  for (int at = 0; at < got; ++at) {
    frames[at] = reinterpret_cast<std::uintptr_t>(addresses[at]);
  }
  return static_cast<std::size_t>(got);
}

namespace guarded_page {
namespace {

struct sigaction previous {};

// x86-64's trap flag: the processor traps after the next instruction.
#if defined(__x86_64__) && defined(__linux__) && !defined(CONTROLLED_ASAN) && \
    !defined(CONTROLLED_TSAN)
#define CONTROLLED_STEPS 1
constexpr greg_t TrapFlag = 0x100;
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
#ifdef CONTROLLED_KEYS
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

// Where the XSAVE area keeps PKRU, or 0 where it has no room for it.
std::size_t PkruAt() {
  unsigned size = 0;
  unsigned offset = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid_count(0xD, PkruComponent, &size, &offset, &ecx, &edx) == 0 ||
      size < sizeof(std::uint32_t)) {
    return 0;
  }
  return offset;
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
#ifdef CONTROLLED_KEYS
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

void OnTrap(int, siginfo_t *info, void *context) {
#ifdef CONTROLLED_STEPS
  auto &registers = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  const Access access{info->si_addr, (registers[REG_ERR] & WriteFault) != 0,
                      static_cast<std::uintptr_t>(registers[REG_RIP])};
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

#ifdef CONTROLLED_STEPS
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
#ifdef CONTROLLED_KEYS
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
#ifdef CONTROLLED_KEYS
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
#ifdef CONTROLLED_STEPS
  action.sa_sigaction = OnStep;
  if (sigaction(SIGTRAP, &action, &previousStep) != 0) {
    Die("sigaction");
  }
#endif
  return page;
}

bool platform::CanStep() {
#ifdef CONTROLLED_STEPS
  return true;
#else
  return false;
#endif
}

}  // namespace guarded_page

namespace {

// Whether the file standard output goes to may have changed since the last
// look: set by the kernel's signal, cleared by the look.
volatile std::sig_atomic_t changed = 1;

void OnChange(int) { changed = 1; }

// The process's one inotify instance, which raises SIGIO at every notice it
// queues. Whatever changes a file, a write by any call, C stdio's flush, a
// truncation, queues a notice; and the signal reaches the thread that made
// the change as that call returns, before its next instruction: so the
// flag is set in the stretch of a worker that wrote, and a look at it costs
// no call to the kernel. A notice the same as the one before it in the
// queue is merged, and raises no signal: the look empties the queue.
int Watcher() {
  static const int watcher = [] {
    const int made = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = OnChange;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (made < 0 || sigaction(SIGIO, &action, nullptr) != 0 ||
        fcntl(made, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
      Die("inotify");
    }
    return made;
  }();
  return watcher;
}

#ifndef CONTROLLED_TSAN
// Empties the watcher's queue, so that the next notice raises a signal.
// (Under ThreadSanitizer every look reads the file, and none drains.)
void Drain() {
  alignas(inotify_event) char notices[4096];
  while (read(Watcher(), notices, sizeof notices) > 0) {
  }
}
#endif

}  // namespace

struct CapturedDescriptor::Impl {
  // One file and one watch of it for the process, emptied for each capture:
  // a search makes thousands, and making them took a dozen calls of the
  // kernel each.
  // Written at its end whatever the offset, which a forked child shares:
  // emptied, it is written from its start.
  static std::FILE *File() {
    static std::FILE *const file = [] {
      std::FILE *made = std::tmpfile();
      if (made == nullptr ||
          fcntl(fileno(made), F_SETFL,
                fcntl(fileno(made), F_GETFL) | O_APPEND) != 0) {
        Die("tmpfile");
      }
      return made;
    }();
    return file;
  }
  static int Watch() {
    static const int watch = [] {
      const std::string path =
          "/proc/self/fd/" + std::to_string(fileno(File()));
      return inotify_add_watch(Watcher(), path.c_str(), IN_MODIFY);
    }();
    return watch;
  }
  std::FILE *file = File();
  int saved = -1;
  off_t taken = 0;

  // Whether the file may have changed since the last look. Under
  // ThreadSanitizer every look reads it: its runtime holds a signal back
  // until its next intercepted call, so the flag could be set only after
  // the stretch that wrote.
  static bool Changed() {
#ifdef CONTROLLED_TSAN
    return true;
#else
    if (changed == 0) {
      return false;
    }
    changed = 0;
    Drain();
    return true;
#endif
  }
};

CapturedDescriptor::CapturedDescriptor() : impl_(new Impl) {
  std::fflush(stdout);
  if (ftruncate(fileno(impl_->file), 0) != 0) {
    Die("ftruncate");
  }
  impl_->saved = dup(STDOUT_FILENO);
  if (impl_->saved < 0 || dup2(fileno(impl_->file), STDOUT_FILENO) < 0) {
    Die("dup2");
  }
  // The signal goes to this thread, on which the fibers run. Said at every
  // capture: a forked child shares the watch, and takes it for its own.
  const f_owner_ex owner{F_OWNER_TID, gettid()};
  if (Impl::Watch() < 0 || fcntl(Watcher(), F_SETOWN_EX, &owner) != 0) {
    Die("inotify_add_watch");
  }
  changed = 1;  // the first look reads the file, whatever came before
}

CapturedDescriptor::~CapturedDescriptor() {
  std::fflush(stdout);
  dup2(impl_->saved, STDOUT_FILENO);
  close(impl_->saved);
  delete impl_;
}

std::string CapturedDescriptor::Take() {
  std::string arrived;
  if (!Impl::Changed()) {
    return arrived;
  }
  struct stat status {};
  if (fstat(fileno(impl_->file), &status) != 0) {
    Die("fstat");
  }
  if (status.st_size > impl_->taken) {
    arrived.resize(static_cast<std::size_t>(status.st_size - impl_->taken));
    if (pread(fileno(impl_->file), arrived.data(), arrived.size(),
              impl_->taken) != static_cast<ssize_t>(arrived.size())) {
      Die("pread");
    }
    impl_->taken = status.st_size;
  }
  return arrived;
}

// glibc's and musl's: the C standard has no way to ask.
std::size_t CapturedDescriptor::Pending() const { return __fpending(stdout); }

}  // namespace controlled::host
