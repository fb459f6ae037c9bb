// What the controlled services need of the machine the tests run on: one
// source file for each platform (host_posix.cpp, host_windows.cpp), chosen by
// the build.
#ifndef CONTROLLED_HOST_H
#define CONTROLLED_HOST_H

#include <cstddef>
#include <string>

namespace controlled::host {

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

  struct Impl;

 private:
  Impl *impl_;
};

// One page of memory, the same for the process's life, that traps every
// access while it is guarded. The first access after Guard lifts the guard,
// sets Trapped, and then goes on as if nothing had happened.
namespace guarded_page {
void *Memory();
std::size_t Size();
void Guard();
void Unguard();
bool Trapped();  // and clears it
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
  // left as it is.
  std::string Take();
  // How many bytes C stdio's buffer for standard output holds.
  [[nodiscard]] std::size_t Pending() const;

  struct Impl;

 private:
  Impl *impl_;
};

}  // namespace controlled::host

#endif
