// A count of thread1's own lines, a static kept under the lock, which
// goes wrong at its seventh: thread1 writes the text and does not restart
// it. Only a schedule that leaves thread1 seven of the twelve lines shows
// it, and no state but the count tells such a run from one that does not:
// the search finds it by keying on the loop's statics, and its replay, in
// a process of its own, shows it only if every run of the search started
// from the count as it was before the first.
// Caught: schedule [12]+: thread1's pass [0-9]+ on a text of 80 characters left
#include <iostream>
#include <string>
#include <string_view>

#include "workers.h"

namespace {

constexpr int Passes = 25;
constexpr std::size_t PrintThreshold = 70;

constexpr std::string_view Created1 = "\nString created by thread1";
constexpr std::string_view Added1 = ", added by thread1";
constexpr std::string_view Created2 = "\nString created by thread2";
constexpr std::string_view Added2 = ", added by thread2";

// The text runs 26, 44, 62, 80 characters: three passes lengthen it, the
// fourth writes and restarts it, so it never outgrows the room made for it.
static_assert(Created1.size() == Created2.size() &&
              Added1.size() == Added2.size());
static_assert(Created1.size() + 2 * Added1.size() < PrintThreshold);
static_assert(Created1.size() + 3 * Added1.size() == SharedTextMaxLength);

// One worker's run; the two start routines differ only in their texts.
unsigned Work(std::string &text, std::string_view created,
              std::string_view added) {
  EnterCriticalSection(&SharedTextLock);
  if (text.empty()) {
    text = created;
  }
  LeaveCriticalSection(&SharedTextLock);

  for (int pass = 0; pass < Passes; ++pass) {
    EnterCriticalSection(&SharedTextLock);
    if (text.length() >= PrintThreshold) {
      static int linesOfThread1;
      std::cout << text;
      if (added == Added1) {
        ++linesOfThread1;
      }
      if (added != Added1 || linesOfThread1 != 7) {
        text = created;
      }
    } else {
      text += added;
    }
    LeaveCriticalSection(&SharedTextLock);
    Sleep(0);  // only after the release: a yield must not hold the lock
  }
  return 0;
}

}  // namespace

unsigned WINAPI Thread1Proc(void *sharedText) {
  return Work(*static_cast<std::string *>(sharedText), Created1, Added1);
}

unsigned WINAPI Thread2Proc(void *sharedText) {
  return Work(*static_cast<std::string *>(sharedText), Created2, Added2);
}
