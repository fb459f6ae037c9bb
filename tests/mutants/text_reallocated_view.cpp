// The restart makes a new string and moves it in, so the text's characters
// leave the room reserved for them; the worker keeps a view of the text it
// restarted and reads it after the release, to pick how long to sleep.
// Caught: thread\d moved the shared text's characters.*, in its pass \d+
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
    std::string_view restarted;
    EnterCriticalSection(&SharedTextLock);
    if (text.length() >= PrintThreshold) {
      std::cout << text;
      text = std::string(created);
      restarted = text;
    } else {
      text += added;
    }
    LeaveCriticalSection(&SharedTextLock);
    // A read of the restarted text's characters with the lock free.
    Sleep(!restarted.empty() && restarted.back() == '1' ? 0 : 1);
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
