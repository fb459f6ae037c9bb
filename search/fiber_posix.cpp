// The fibers over POSIX, by Boost.Context, each on a stack of its own lent
// to it, every switch told to the sanitizer the build runs under.
#include <algorithm>
#include <boost/context/fiber.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "fnv.h"
#include "host.h"
#include "posix_parts.h"

#if defined(__x86_64__) && defined(__linux__)
#include <ucontext.h>
#endif

extern "C" {
#ifdef SEARCH_ASAN
void __sanitizer_start_switch_fiber(void **fakeStackSave, const void *bottom,
                                    std::size_t size);
void __sanitizer_finish_switch_fiber(void *fakeStackSave,
                                     const void **bottomOld,
                                     std::size_t *sizeOld);
#endif
#ifdef SEARCH_TSAN
void *__tsan_get_current_fiber();
void *__tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void *fiber);
void __tsan_switch_to_fiber(void *fiber, unsigned flags);
#endif
}

namespace search::host {

namespace {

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
#ifdef SEARCH_TSAN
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
#ifdef SEARCH_TSAN
    __tsan_switch_to_fiber(was, 0);
    __tsan_destroy_fiber(scratch);
#endif
    return made;
  }

  // Where the fiber goes on, after a switch; ASan takes note of it.
  void Arrived() {
#ifdef SEARCH_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, &callerBottom, &callerSize);
#endif
  }
  // Leaves the fiber for its caller. A switch of stacks and registers alone,
  // which leaves the signal mask as it is: so a signal handler running on
  // the fiber may call it, and return once the fiber is resumed.
  void Leave() {
#ifdef SEARCH_ASAN
    __sanitizer_start_switch_fiber(&fakeStack, callerBottom, callerSize);
#endif
#ifdef SEARCH_TSAN
    __tsan_switch_to_fiber(tsanCaller, 0);
#endif
    caller = std::move(caller).resume();
    Arrived();
  }
};

Fiber::Fiber(Entry entry, void *argument) : impl_(new Impl(entry, argument)) {
#ifdef SEARCH_TSAN
  impl_->tsanFiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
#ifdef SEARCH_TSAN
  __tsan_destroy_fiber(impl_->tsanFiber);
#endif
  delete impl_;
}

void Fiber::Resume() {
#ifdef SEARCH_ASAN
  __sanitizer_start_switch_fiber(&impl_->callerFakeStack, impl_->stack.get(),
                                 StackSize);
#endif
#ifdef SEARCH_TSAN
  impl_->tsanCaller = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(impl_->tsanFiber, 0);
#endif
  impl_->suspended = std::move(impl_->suspended).resume();
#ifdef SEARCH_ASAN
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
#if defined(SEARCH_ASAN) || defined(SEARCH_TSAN) || !defined(__x86_64__)
const Taken OwnStateTaken = Taken::Nothing;
#else
const Taken OwnStateTaken = Taken::RegistersAndStack;
#endif

Fiber::Span Fiber::Stack() const {
  return {impl_->stack.get(), impl_->stack.get() + StackSize};
}

std::uint64_t Fiber::OwnStateHere() const {
#if defined(__x86_64__) && defined(__linux__)
  ucontext_t here;
  if (getcontext(&here) != 0) {
    Die("getcontext");
  }
  const auto &registers = here.uc_mcontext.gregs;
  std::uint64_t digest = FnvStart;
  for (const int kept :
       {REG_RBX, REG_RBP, REG_R12, REG_R13, REG_R14, REG_R15}) {
    Mix(digest, &registers[kept], sizeof registers[kept]);
  }
  return OwnStateAt(digest, reinterpret_cast<const char *>(registers[REG_RSP]));
#else
  return 0;
#endif
}

}  // namespace search::host
