#include <process.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "workers.h"

CRITICAL_SECTION SharedTextLock;

namespace {

// One line on standard error. Not through std::cerr: it is tied to
// std::cout, so writing to it would flush std::cout under a running worker.
void Complain(const char *what) {
  std::fprintf(stderr, "shared-text-demo: %s\n", what);
}

}  // namespace

int main() {
  int status = EXIT_SUCCESS;

  std::cout << "\n Demonstrate the Operation of Mult-threaded Code ";
  std::cout << "\n using synchronized access to shared resources";
  std::cout << "\n=================================================\n\n";

  InitializeCriticalSection(&SharedTextLock);
  std::string SharedText;
  SharedText.reserve(SharedTextMaxLength);

  // Start both workers before waiting; keep the handles of those that run.
  const struct {
    unsigned(WINAPI *proc)(void *);
    const char *failure;
  } workerStarts[] = {{Thread1Proc, "cannot start thread1"},
                      {Thread2Proc, "cannot start thread2"}};
  HANDLE workers[2];
  DWORD started = 0;
  for (const auto &start : workerStarts) {
    const auto handle =
        _beginthreadex(nullptr, 0, start.proc, &SharedText, 0, nullptr);
    if (handle != 0) {
      // The handle comes as a number, and Windows' way is to cast it back:
      // a number made an address, not an address made a number.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      workers[started++] = reinterpret_cast<HANDLE>(handle);
    } else {
      Complain(start.failure);
      status = EXIT_FAILURE;
    }
  }

  if (started > 0 &&
      WaitForMultipleObjects(started, workers, TRUE, INFINITE) == WAIT_FAILED) {
    // A worker may still be running: tearing down the lock or the text, or
    // even returning from here, would pull them from under it. So end here
    // and now. Not by exit, whose handlers flush the stream a worker may be
    // writing, nor on Windows by ExitProcess, which runs the DLLs' detach
    // code after killing the workers, and so can meet a lock that a killed
    // worker held.
    Complain("cannot wait for the workers");
    TerminateProcess(GetCurrentProcess(), EXIT_FAILURE);
    std::_Exit(EXIT_FAILURE);  // only if termination itself failed
  }
  for (DWORD i = 0; i < started; ++i) {
    CloseHandle(workers[i]);
  }

  std::cout << "\n\n";
  // Push the transcript out now, so that a failed write shows in the status.
  if (!std::cout.flush()) {
    Complain("cannot write standard output");
    status = EXIT_FAILURE;
  }

  DeleteCriticalSection(&SharedTextLock);
  return status;
}
