// What a worker keeps of its own, as the search keys on it (host.h): its
// next step may depend on anything in its registers or on its stack, so a
// digest of them is part of the state.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host.h"

extern "C" {
search::host::CallRecord controlledCallRecord;
}

// A sanitizer need not watch a fiber's own stack, read or written as raw
// memory, padding and all; and the search pays for every access it watches.
#if defined(__GNUC__)
#define UNWATCHED __attribute__((no_sanitize("address", "thread")))
#else
#define UNWATCHED
#endif

namespace search::host {
namespace {

// 64 bits of a word-by-word hash: a difference in any bit of any word
// reaches every bit of the digest.
struct Digest {
  std::uint64_t value = 0x9E3779B97F4A7C15;
  void Add(std::uint64_t word) {
    value = (value ^ word) * 0xBF58476D1CE4E5B9;
    value ^= value >> 31;
  }
};

}  // namespace

// 16 KiB: far deeper than the frames of every worker measured. The region
// the digest takes, from a worker's call of EnterCriticalSection to the top
// of its stack, was 208 bytes, 240 built without optimisation, and 608 at
// the most under a sanitizer.
namespace {
unsigned char fill = FirstFill;
}  // namespace

void LayFill(unsigned char byte) { fill = byte; }
unsigned char Fill() { return fill; }

UNWATCHED void ScrubStack() {
  volatile std::uintptr_t area[2048];
  // The byte in every byte of the word.
  const std::uintptr_t word =
      std::uintptr_t{fill} * (~std::uintptr_t{0} / 0xFF);
  std::fill(std::begin(area), std::end(area), word);
}

namespace {

UNWATCHED void AddStack(Digest &digest, const char *from, const char *top) {
  if (OwnStateTaken == Taken::RegistersAndStack) {
    for (const char *at = from; at < top; at += sizeof(std::uintptr_t)) {
      std::uintptr_t word = 0;
      std::memcpy(&word, at, sizeof word);
      digest.Add(word);
    }
  }
}

}  // namespace

UNWATCHED std::uint64_t Fiber::OwnState() const {
  const CallRecord &record = controlledCallRecord;
  const char *const from = record.stack;
  const Span stack = Stack();
  if (from < stack.bottom || from > stack.top) {
    std::fputs("EnterCriticalSection was called past its recording entry\n",
               stderr);
    std::abort();
  }
  controlledCallRecord.stack = nullptr;  // taken: the next call records anew
  Digest digest;
  if (OwnStateTaken != Taken::Nothing) {
    for (const std::uintptr_t word : record.words) {
      digest.Add(word);
    }
    digest.Add(static_cast<std::uint64_t>(stack.top - from));
  }
  AddStack(digest, from, stack.top);
  return digest.value;
}

UNWATCHED std::uint64_t Fiber::OwnStateAt(std::uint64_t registers,
                                          const char *stack) const {
  const Span span = Stack();
  if (stack < span.bottom || stack > span.top) {
    std::fputs("an access trapped off its fiber's stack\n", stderr);
    std::abort();
  }
  Digest digest;
  if (OwnStateTaken != Taken::Nothing) {
    digest.Add(registers);
    digest.Add(static_cast<std::uint64_t>(span.top - stack));
  }
  AddStack(digest, stack, span.top);
  return digest.value;
}

}  // namespace search::host
