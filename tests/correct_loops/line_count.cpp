// A count of the lines written, a function-local static kept under the
// lock: state of the loop's own, which the search keys on. It decides
// nothing a run shows (an even line and an odd one restart the text
// alike), and it is the run's count of writes, so the states are as many.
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
      static int lines;  // written so far, by both workers
      std::cout << text;
      ++lines;
      if (lines % 2 == 0) {
        text = created;
      } else {
        text.assign(created);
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
