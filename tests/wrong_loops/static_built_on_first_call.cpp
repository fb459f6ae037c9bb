// Each worker's texts built as std::string objects on its routine's first
// call: a static of the function's, which C++ builds once, safely, but in
// the search's first run only, with the lock free. The search's verdict
// then depends on whether a search came before it in the process, and
// must say so, not blame the fill (tests/CMakeLists.txt).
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
unsigned Work(std::string &text, const std::string &created,
              const std::string &added) {
  EnterCriticalSection(&SharedTextLock);
  if (text.empty()) {
    text = created;
  }
  LeaveCriticalSection(&SharedTextLock);

  for (int pass = 0; pass < Passes; ++pass) {
    EnterCriticalSection(&SharedTextLock);
    if (text.length() >= PrintThreshold) {
      std::cout << text;
      text = created;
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
  static const std::string created(Created1), added(Added1);  // built once
  return Work(*static_cast<std::string *>(sharedText), created, added);
}

unsigned WINAPI Thread2Proc(void *sharedText) {
  static const std::string created(Created2), added(Added2);
  return Work(*static_cast<std::string *>(sharedText), created, added);
}
