// The texts as namespace-scope const std::string objects, as a learner
// writes them: built before the workers start, then only read. They are
// statics of the loop's own unit that the search sees, checked unchanged.
#include <iostream>
#include <string>

#include "workers.h"

namespace {

constexpr int Passes = 25;
constexpr std::size_t PrintThreshold = 70;

const std::string Created1 = "\nString created by thread1";
const std::string Added1 = ", added by thread1";
const std::string Created2 = "\nString created by thread2";
const std::string Added2 = ", added by thread2";

// Their lengths, as the room made for the text needs them.
constexpr std::size_t CreatedLength = 26;
constexpr std::size_t AddedLength = 18;

// The text runs 26, 44, 62, 80 characters: three passes lengthen it, the
// fourth writes and restarts it, so it never outgrows the room made for it.
static_assert(CreatedLength + 2 * AddedLength < PrintThreshold);
static_assert(CreatedLength + 3 * AddedLength == SharedTextMaxLength);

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
  return Work(*static_cast<std::string *>(sharedText), Created1, Added1);
}

unsigned WINAPI Thread2Proc(void *sharedText) {
  return Work(*static_cast<std::string *>(sharedText), Created2, Added2);
}
