/*
 * Moves one worker by one step and judges the result. An access step is only told, from the touch
 * recorded before the worker goes on. A locked step is also compared with what LockedStep expects
 * for the text as it stood before, so text and output are noted on both sides of the scheduler's
 * move. A text of unbelievable size ends the judging early. The run's state is also reduced to a
 * digest.
 */
#include "stepped_run.h"

#include <cstring>
#include <string>

#include "fnv.h"
#include "loop_line.h"
#include "run.h"

namespace search {
namespace {

// Longer than any text a run could make by accident: a length past it was
// torn, not written.
constexpr std::size_t MostBelievable = 4096;

// Mixes the object's own bytes, so Value must hold its whole value in them: padding could make
// equal states differ.
template <typename Value>
void MixValue(std::uint64_t &digest, const Value &value) {
  Mix(digest, &value, sizeof value);
}

// A part of the std::string by where it lies in the object, as libstdc++
// lays it out: the address of its characters, its length, then its
// capacity or the characters of a short text.
enum class Part { Address, Length, Capacity, Object };

// With 8-byte pointers and sizes, offsets 0 to 7 are the address, 8 to 15 the length, and 16 on
// the capacity or a short text.
Part PartOf(std::size_t offset) {
#if defined(__GLIBCXX__)
  if (offset < sizeof(char *)) {
    return Part::Address;
  }
  return offset < sizeof(char *) + sizeof(std::size_t) ? Part::Length
                                                       : Part::Capacity;
#else
  static_cast<void>(offset);
  return Part::Object;
#endif
}

}  // namespace

std::optional<std::string> SteppedRun::Text() const {
  const std::string &text = text_.Get();
  // Checked before the copy below, which could read far past the storage if the length were torn.
  // Exactly 4096 still passes.
  if (text.size() > MostBelievable || text.capacity() > MostBelievable) {
    return std::nullopt;
  }
  return text;
}

std::uint64_t SteppedRun::Key() const {
  std::uint64_t digest = FnvStart;
  // The guarded memory goes in as raw bytes, so leftovers of an earlier text count too, not just
  // the present one.
  Mix(digest, host::guarded_page::Memory(), host::guarded_page::Size());
  const std::string statics = scheduler_.StaticsKey();
  Mix(digest, statics.data(), statics.size());
  for (int worker = 0; worker < 2; ++worker) {
    const Worker &record = Of(worker);
    MixValue(digest, record.steps);
    MixValue(digest, record.yields);
    MixValue(digest, record.own);
    MixValue(digest, record.ended);
    MixValue(digest, record.atAccess);
    MixValue(digest, record.touch.access.instruction);
    MixValue(digest, record.touch.own);
  }
  return digest;
}

std::string TouchTold(const Touch &touch, const std::string &where) {
  if (touch.output) {
    std::string shown;
    // A newline is shown as a backslash and an n, which keeps the told step on one line.
    for (const char character : touch.written) {
      shown +=
          character == '\n' ? std::string("\\n") : std::string(1, character);
    }
    return "writes \"" + shown + "\" to standard output, " + where;
  }
  const auto *page = static_cast<const char *>(host::guarded_page::Memory());
  // The std::string object lies at the start of the page: if it takes 32 bytes, offset 8 is inside
  // it and offset 40 is told as its characters.
  const auto offset = static_cast<std::size_t>(
      static_cast<const char *>(touch.access.address) - page);
  const bool write = touch.access.write;
  if (offset >= sizeof(std::string)) {
    return std::string(write ? "writes" : "reads") +
           " the text's characters, " + where;
  }
  switch (PartOf(offset)) {
    case Part::Address:
      return (write ? "moves the text to new storage, "
                    : "reads where the text's characters are, ") +
             where;
    case Part::Length:
      return (write ? "changes the text's length, "
                    : "reads the text's length, ") +
             where;
    case Part::Capacity:
      return (write ? "changes the text's capacity, "
                    : "reads the text's capacity, ") +
             where;
    case Part::Object:
      break;
  }
  return (write ? "changes the text's std::string, "
                : "reads the text's std::string, ") +
         where;
}

std::string SteppedRun::Standing(int worker) const {
  if (Of(worker).ended) {
    return "ended";
  }
  const Touch &where = AtAccess(worker) ? Of(worker).touch : Of(worker).entered;
  return LoopLine(where.frames.data(), where.depth,
                  reinterpret_cast<std::uintptr_t>(&Thread1Proc));
}

Event SteppedRun::Go(int worker) {
  Event event;
  // Taken before the scheduler moves the worker, since afterwards Standing would give its next
  // stopping place.
  event.line = lines_ ? Standing(worker) : "";
  if (AtAccess(worker)) {
    event.access = true;
    event.told =
        Name(worker) + " " + TouchTold(Of(worker).touch, "at " + event.line);
    scheduler_.Go(worker);
    return event;
  }
  const int stepsBefore = Of(worker).steps;
  const std::optional<std::string> before = Text();
  // The output's length so far lets substr cut out what this step alone wrote.
  const std::size_t written = Output().size();
  scheduler_.Go(worker);
  const std::optional<std::string> after = Text();
  const std::string wrote = Output().substr(written);
  std::string told = StepOf(worker, stepsBefore) + " ";
  // A worker's first locked step is its creation check, not a pass, so it leaves the run's count
  // alone.
  if (stepsBefore > 0) {
    told += "(pass " + std::to_string(++passes_) + " of the run) ";
  }
  if (!before || !after) {
    event.told = told + "finds the text torn";
    event.broken = StepOf(worker, stepsBefore) +
                   " found or left a text whose length is past belief";
    return event;
  }
  event.told =
      told + Action(*before, *after, !wrote.empty()) + ", at " + event.line;
  // With 26 steps to a worker, stepsBefore of 26 means that this was its 27th.
  if (stepsBefore >= Steps) {
    event.broken = StepOf(worker, stepsBefore) +
                   " is one locked step more than the 26 a worker takes";
    return event;
  }
  const Outcome expected = LockedStep(worker, stepsBefore == 0, *before);
  const std::string on =
      " on a text of " + std::to_string(before->size()) + " characters ";
  // Output is judged before the text, and only the first mismatch is kept.
  if (wrote != expected.written) {
    event.broken = StepOf(worker, stepsBefore) + on + "wrote \"" + wrote +
                   "\"" + (expected.written.empty() ? "" : ", not the text");
  } else if (*after != expected.text) {
    event.broken = StepOf(worker, stepsBefore) + on + "left \"" + *after +
                   "\", not \"" + expected.text + "\"";
  }
  return event;
}

}  // namespace search
