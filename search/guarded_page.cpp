#include "guarded_page.h"

#include <atomic>

#include "host.h"

namespace search::host::guarded_page {
namespace {

std::atomic<bool> guarded{false};
std::atomic<bool> trapped{false};
std::atomic<bool> stepping{false};
std::atomic<AccessHook> hook{nullptr};

bool OnPage(const void *address) {
  const auto *at = static_cast<const char *>(address);
  const auto *page = static_cast<const char *>(Memory());
  return at >= page && at < page + Size();
}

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

bool TakeTrap(const void *address, void *context) {
  if (!guarded || !OnPage(address)) {
    return false;
  }
  platform::ProtectOnReturn(context, true);
  guarded = false;
  trapped = true;
  return true;
}

bool CanStep() { return platform::CanStep(); }

void OnEachAccess(AccessHook each) { hook = each; }

Trap TakeAccess(const Access &access, void *context) {
  const AccessHook each = hook;
  if (each == nullptr) {
    return TakeTrap(access.address, context) ? Trap::Lifted : Trap::NotOurs;
  }
  if (!guarded || !OnPage(access.address)) {
    return Trap::NotOurs;
  }
  trapped = true;
  // The hook may switch to other code, which may guard and open the page
  // for its own reasons: when it comes back, this access goes through
  // alone, and the page is guarded after it, for its code runs unlocked.
  // Guard and Unguard there change the guard for the code that runs then;
  // the access's own is set for the handler's return.
  each(access);
  platform::ProtectOnReturn(context, true);
  guarded = false;
  stepping = true;
  return Trap::Step;
}

bool StepTaken(void *context) {
  if (!stepping.exchange(false)) {
    return false;
  }
  platform::ProtectOnReturn(context, false);
  guarded = true;
  return true;
}

}  // namespace search::host::guarded_page
