// Standard output captured over POSIX: dup2 onto a temporary file, whose
// changes inotify signals, so that a look costs a call only after a write.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "host.h"
#include "posix_parts.h"

namespace search::host {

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

#ifndef SEARCH_TSAN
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
#ifdef SEARCH_TSAN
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

}  // namespace search::host
