// A controlled stand-in for the Windows services the workers call, for
// tests only. The build's own worker objects are linked against it in place
// of the platform's services (winposix_services.cpp natively,
// windows_services.cpp on Windows), but the two workers run on real threads
// one at a time: every EnterCriticalSection hands control back to the test,
// which decides which worker takes the lock next.
//
// It also checks that the shared text and standard output are touched only
// under the lock. While a worker runs with the lock free, the text holds a
// decoy and the real one is kept aside: a worker that changes the text then
// is caught when it next comes to the lock, and one that reads it sees the
// decoy and so goes visibly wrong. Standard output goes to a buffer that
// asks, at every write, whether the writer holds the lock.
#ifndef CONTROLLED_SCHEDULER_H
#define CONTROLLED_SCHEDULER_H

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace controlled {

using Routine = unsigned(WINAPI *)(void *);

// What the services saw one worker do.
struct Worker {
  int steps = 0;         // locked steps: times it was let into the lock
  int yields = 0;        // Sleep(0) calls
  bool waiting = false;  // stopped in EnterCriticalSection, for its turn
  bool ended = false;    // its routine has returned
};

// Runs two routines, each with the shared text as argument, one locked step
// at a time, and takes std::cout over while it lives. Only one Scheduler may
// exist at a time.
class Scheduler {
 public:
  // Starts both threads; each runs until its first EnterCriticalSection.
  Scheduler(Routine first, Routine second, std::string *sharedText);
  // Abandons workers that have not ended (they leave their routine by an
  // exception from EnterCriticalSection) and joins both threads.
  ~Scheduler();
  Scheduler(const Scheduler &) = delete;
  Scheduler &operator=(const Scheduler &) = delete;

  // Whether worker (0 or 1) waits for the lock and the lock is free.
  bool CanStep(int worker) const;
  // Lets worker take the lock, and waits until it is back in
  // EnterCriticalSection or has ended. Requires CanStep(worker).
  void Step(int worker);

  const Worker &Of(int worker) const { return workers_[worker]; }
  // What the workers wrote to std::cout.
  std::string Output() const { return output_.str(); }
  // Misuse seen so far: a yield under the lock, a second entry, a release of
  // a lock not held, a worker ending with the lock, a second lock, the text
  // changed or standard output written with the lock free.
  const std::vector<std::string> &Faults() const { return faults_; }

  // What the text holds while a worker runs with the lock free.
  static constexpr const char *Decoy = "(the shared text, with the lock free)";

  // Called by the services from the worker threads.
  void Enter(const CRITICAL_SECTION *section);
  void Leave(const CRITICAL_SECTION *section);
  void Pause(DWORD milliseconds);  // Sleep

 private:
  static constexpr int Nobody = -1;  // as a holder: the lock is free;
                                     // as the one running: the test

  // Standard output while the Scheduler lives.
  class GuardedOutput : public std::stringbuf {
   public:
    explicit GuardedOutput(Scheduler &owner) : owner_(owner) {}

   protected:
    std::streamsize xsputn(const char *text, std::streamsize size) override;
    int_type overflow(int_type character) override;

   private:
    Scheduler &owner_;
  };

  void RunWorker(int worker, Routine routine);
  void WaitForTheTest(std::unique_lock<std::mutex> &lock);
  void Fault(int worker, const std::string &what);
  void HideText();
  void ShowText(int worker);
  void Wrote(const std::string &what);

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  int running_ = Nobody;
  int holder_ = Nobody;
  const CRITICAL_SECTION *section_ = nullptr;  // the one lock in use
  bool abandoned_ = false;
  Worker workers_[2];
  std::vector<std::string> faults_;
  std::string *text_;
  std::string aside_ = Decoy;  // the decoy, or the real text while hidden
  bool hidden_ = false;
  GuardedOutput output_{*this};
  std::streambuf *savedOutput_;
  std::thread threads_[2];
};

// The Scheduler, for a service called by one of its workers.
Scheduler &Active();

}  // namespace controlled

#endif
