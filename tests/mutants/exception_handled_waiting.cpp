// The text cut at a place past its end after it is written: std::string
// throws out_of_range, and the catch waits for the lock again while it
// handles it, when the other worker's handling would share the thread's.
// Caught: thread1 waits for the lock while it handles an exception, after.* 4$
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
    try {
      if (text.length() >= PrintThreshold) {
        std::cout << text;
        text.erase(SharedTextMaxLength + 1);  // past its end: throws
        text = created;
      } else {
        text += added;
      }
    } catch (...) {
      LeaveCriticalSection(&SharedTextLock);
      EnterCriticalSection(&SharedTextLock);  // the step tried again
      text = created;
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
