// A worker that moves the text out of its room only where its creation
// check found it added to: under 112 thread2's creation check faults, and
// leaves the state that 121 leaves by sound steps, for the text and the
// counts are the same, and the worker keeps nothing of the move
// (graph_key_test.cpp).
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

// One worker's run; the two start routines differ only in their texts.
unsigned Work(std::string &text, std::string_view created,
              std::string_view added) {
  EnterCriticalSection(&SharedTextLock);
  if (text.empty()) {
    text = created;
  } else if (created == Created2 && text.size() > Created2.size()) {
    text.reserve(2 * text.capacity());  // its wrong step: out of its room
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
  return Work(*static_cast<std::string *>(sharedText), Created1, Added1);
}

unsigned WINAPI Thread2Proc(void *sharedText) {
  return Work(*static_cast<std::string *>(sharedText), Created2, Added2);
}
