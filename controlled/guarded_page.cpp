/*
 * Keeps two flags over one page of memory: Guard closes it, and the first access after that
 * reaches TakeTrap, which opens it again and leaves a note for Trapped to collect.
 */
#include "guarded_page.h"

#include <atomic>

#include "host.h"

namespace controlled::host::guarded_page {
namespace {

std::atomic<bool> guarded{false};
std::atomic<bool> trapped{false};

}  // namespace

void *Memory() {
  static void *const page = platform::MakePage();
  return page;
}

std::size_t Size() { return platform::PageSize(); }

void Guard() {
  platform::Protect(false);
  guarded = true;
}

void Unguard() {
  if (guarded) {
    platform::Protect(true);
    guarded = false;
  }
}

bool Trapped() { return trapped.exchange(false); }

bool TakeTrap(const void *address) {
  if (!guarded) {
    return false;
  }
  const auto *at = static_cast<const char *>(address);
  const auto *page = static_cast<const char *>(Memory());
  // The end is exclusive: on a page of 4096 bytes, offset 4095 is taken and 4096 refused.
  if (at < page || at >= page + Size()) {
    return false;
  }
  platform::Protect(true);
  guarded = false;
  trapped = true;
  return true;
}

}  // namespace controlled::host::guarded_page
