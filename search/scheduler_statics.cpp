// The loop's own statics under the Scheduler: read from its DWARF, put back
// for each run, looked at after each part of a step, and told as a key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "loop_line.h"
#include "scheduler.h"
#include "scheduler_parts.h"

namespace search {
namespace {

// The loop's own statics, read once from its DWARF: every worker routine
// of a process is the same loop's.
const std::vector<LoopStatic> &StaticsOf(Routine routine) {
  static const std::vector<LoopStatic> statics =
      LoopStatics(reinterpret_cast<std::uintptr_t>(routine));
  return statics;
}

std::vector<unsigned char> BytesOf(const std::vector<LoopStatic> &statics) {
  std::vector<unsigned char> bytes;
  for (const LoopStatic &each : statics) {
    const auto *at = reinterpret_cast<const unsigned char *>(each.address);
    bytes.insert(bytes.end(), at, at + each.size);
  }
  return bytes;
}

// The statics as they were before the process's first run, saved at the
// first Scheduler, before any worker has run: every run starts from them,
// as the program's one run does. A forked run with access steps starts
// from its parent's, put back at the parent's run's start: the same.
const std::vector<unsigned char> &FirstBytes(Routine routine) {
  static const std::vector<unsigned char> bytes = BytesOf(StaticsOf(routine));
  return bytes;
}

}  // namespace

// Puts back the statics whose bytes are all their value. Only those that
// differ are written: a constant of the loop's may lie in read-only pages.
void RestoreStatics(Routine routine) {
  const std::vector<unsigned char> &first = FirstBytes(routine);
  std::size_t at = 0;
  for (const LoopStatic &each : StaticsOf(routine)) {
    auto *now = reinterpret_cast<unsigned char *>(each.address);
    if (each.restorable &&
        !host::SameBytes(now, first.data() + at, each.size)) {
      std::memcpy(now, first.data() + at, each.size);
    }
    at += each.size;
  }
}

void Scheduler::LookAtStatics(int worker, bool free) {
  const std::vector<LoopStatic> &statics = StaticsOf(routines_[0]);
  std::vector<unsigned char> now = BytesOf(statics);
  if (now != statics_ && statics_.size() == now.size()) {
    std::size_t at = 0;
    for (const LoopStatic &each : statics) {
      const bool changed =
          !std::equal(now.begin() + static_cast<std::ptrdiff_t>(at),
                      now.begin() + static_cast<std::ptrdiff_t>(at + each.size),
                      statics_.begin() + static_cast<std::ptrdiff_t>(at));
      at += each.size;
      if (changed && free) {
        Fault(worker, "changed " + each.name +
                          ", a static of the loop's own, with the lock free, " +
                          After(workers_[worker].steps));
        break;
      }
      // Under the lock a change is state, if the next run can be started
      // from the static as it was: a std::string's bytes point at its
      // characters, and put back they would not give it its value again.
      if (changed && !each.restorable) {
        Fault(worker, "changed " + each.name +
                          ", a static of the loop's own, " +
                          In(workers_[worker].steps) +
                          ": its bytes are not all its value (its type holds "
                          "a pointer, or is not of plain numbers), so no run "
                          "can be started from it as it was: the search "
                          "cannot vouch for the states after it; keep a "
                          "count in a plain number");
        break;
      }
    }
  }
  statics_ = std::move(now);
}

std::string Scheduler::StaticsKey() const {
  static const char *const digits = "0123456789abcdef";
  std::string key;
  for (const LoopStatic &each : StaticsOf(routines_[0])) {
    if (!each.restorable) {
      continue;  // unchanged, or a fault of the run
    }
    const auto *at = reinterpret_cast<const unsigned char *>(each.address);
    for (std::size_t i = 0; i < each.size; ++i) {
      key += digits[at[i] >> 4U];
      key += digits[at[i] & 0xfU];
    }
  }
  return key;
}

}  // namespace search
