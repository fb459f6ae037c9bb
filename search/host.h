// What the controlled services need of the machine the tests run on, chosen
// by the build for each platform: over POSIX the fibers (fiber_posix.cpp),
// the guarded page's protection (guarded_page_posix.cpp), standard output's
// capture (captured_output_posix.cpp) and the rest (host_posix.cpp); on
// Windows all of it in host_windows.cpp.
#ifndef SEARCH_HOST_H
#define SEARCH_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace search::host {

// A stack of its own, run on the calling thread: Resume runs the fiber until
// it calls Suspend, which comes back to the Resume. A hand-off is a switch of
// stacks, not a wake-up of another thread, so it costs the same on a busy
// machine as on an idle one. Only the thread that made a fiber may resume it.
class Fiber {
 public:
  using Entry = void (*)(void *argument);
  // entry(argument) starts at the first Resume, and must never return: a
  // fiber is made once and serves again and again, since making one is dear
  // under a sanitizer.
  Fiber(Entry entry, void *argument);
  ~Fiber();
  Fiber(const Fiber &) = delete;
  Fiber &operator=(const Fiber &) = delete;

  void Resume();   // from the thread's own stack, into the fiber
  void Suspend();  // from inside the fiber, back to where Resume was called
  // Starts the fiber from its entry again at the next Resume, on the same
  // stack, leaving where it stood as it stands: for a fiber stopped for good
  // in a signal handler, whose frames no unwinding may cross. The same
  // stack and record serve, so what OwnState takes of them is the same.
  void Restart();

  // A digest of what the code on this fiber keeps of its own where it last
  // called EnterCriticalSection: the registers that call leaves to it, as
  // the services' entry recorded them (CallRecord), how deep the call is,
  // and its stack from the call up to the top of the fiber's stack, as far
  // as OwnStateTaken says. The services' own frames, below the call, are left
  // out: they differ with how the call got there. Called on the fiber,
  // while it is in that call.
  [[nodiscard]] std::uint64_t OwnState() const;
  // The same at an access the fiber's code trapped at, anywhere in its
  // code: where the code stands between two calls of the lock, a count it
  // keeps in a register or on its stack decides what it does next. From the
  // access's digest of the registers and the stack from where the access
  // says it begins, as far as OwnStateTaken says.
  [[nodiscard]] std::uint64_t OwnStateAt(std::uint64_t registers,
                                         const char *stack) const;
  // The same where the fiber's code has called the services with the lock
  // free (a write to standard output is a stop too): the registers a call
  // leaves to its caller, and the stack from here up. The services' own
  // frames are in it, since where the caller's begins is not known here:
  // they differ with how the call got there, so such stops merge less
  // often, never wrongly. Called on the fiber; 0 where no access steps.
  [[nodiscard]] std::uint64_t OwnStateHere() const;

  struct Impl;

 private:
  // The fiber's stack, from its lowest address to its top.
  struct Span {
    const char *bottom;
    const char *top;
  };
  [[nodiscard]] Span Stack() const;
  Impl *impl_;
};

// What the services' EnterCriticalSection records of its caller, in a few
// instructions of its own before any compiled code runs (the
// platform's services file has them, for each processor): where the
// caller's stack begins above the call's own part (its return address, and
// its arguments or the home area the callee may write), then the return
// address, the registers a call must leave as it found them, and the
// floating-point control words.
struct CallRecord {
  const char *stack;
  std::uintptr_t words[30];
};
// The one record, named by the instructions that fill it.
extern "C" CallRecord controlledCallRecord;

// What of its caller's the digest takes (host_*.cpp say why): natively its
// registers and its stack; on Windows its registers; under a sanitizer
// nothing, and the search keys on the steps and the text alone.
enum class Taken { Nothing, Registers, RegistersAndStack };
extern const Taken OwnStateTaken;

// Called on a fiber before each run of the code it serves: lays the same
// bytes where the run's frames will be, so that what the run finds in a
// slot it never writes (padding, a local before its first value) is the
// same in every run, and not what the run before left there.
void ScrubStack();

// The byte laid on a fiber's stack (at its making, at each ScrubStack) and
// in the shared text's room, where nothing was written yet. Not zero, as a
// debugger's fill is not: zeros are what a read of a local never set most
// often finds by chance, and a loop that did so would pass unseen. The
// search runs under two fills (FirstFill, SecondFill): a verdict that
// differs between them comes of a read of what was never written.
constexpr unsigned char FirstFill = 0xA5;
constexpr unsigned char SecondFill = 0x5A;
void LayFill(unsigned char byte);  // from the next run on
unsigned char Fill();

// Whether size bytes at one and at other are the same: the search looks at
// the whole guarded page and std::cout's object at every step.
bool SameBytes(const void *one, const void *other, std::size_t size);

// The return addresses of the calls that led here, innermost first, into
// frames, at most most of them: how many. Called from a trap handler too,
// after a first call outside one (the first may load the unwinder).
std::size_t CallStack(std::uintptr_t *frames, std::size_t most);

// One page of memory, the same for the process's life, that traps every
// access while it is guarded. The first access after Guard lifts the guard,
// sets Trapped, and then goes on as if nothing had happened.
namespace guarded_page {
void *Memory();
std::size_t Size();
void Guard();
void Unguard();
bool Trapped();  // and clears it

// One access that trapped: where, whether it wrote, and the instruction;
// where a platform steps accesses (CanStep), also what the trapping code
// holds there, for Fiber::OwnStateAt: a digest of its registers, and where
// its stack begins.
struct Access {
  const void *address;
  bool write;
  std::uintptr_t instruction;
  std::uint64_t registers = 0;
  const char *stack = nullptr;
};
using AccessHook = void (*)(const Access &access);
// Whether this platform can let one trapped instruction through and guard
// again after it (natively on x86-64, by the trap flag).
bool CanStep();
// With a hook, every trapped access is a step of its own: the hook runs on
// the trapping code's stack, before the access; then that one instruction
// goes through and the guard closes again. Without one (nullptr, as at the
// start), the first access lifts the guard for good. Requires CanStep().
void OnEachAccess(AccessHook hook);
}  // namespace guarded_page

// Standard output below the C++ stream, C stdio and the descriptor (or
// handle) itself, sent to a file of the test's own while this lives.
class CapturedDescriptor {
 public:
  CapturedDescriptor();
  ~CapturedDescriptor();
  CapturedDescriptor(const CapturedDescriptor &) = delete;
  CapturedDescriptor &operator=(const CapturedDescriptor &) = delete;
  // What reached the descriptor since the last Take. C stdio's buffer is
  // left as it is. Natively it calls the kernel only after a change to the
  // file was signalled, at the call that made it.
  std::string Take();
  // How many bytes C stdio's buffer for standard output holds.
  [[nodiscard]] std::size_t Pending() const;

  struct Impl;

 private:
  Impl *impl_;
};

}  // namespace search::host

#endif
