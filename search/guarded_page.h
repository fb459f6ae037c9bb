// Inside the guarded page (host.h): what each platform file provides, and
// what its trap handler calls. guarded_page.cpp holds the rest, the same
// for every platform.
#ifndef SEARCH_GUARDED_PAGE_H
#define SEARCH_GUARDED_PAGE_H

#include <cstddef>

#include "host.h"

namespace search::host::guarded_page {

namespace platform {
// One page, open to reads and writes, with the trap handler in place.
void *MakePage();
std::size_t PageSize();
// Opens the page to every access, or closes it to all, for the code that
// runs on this thread from here on, a trap handler's included.
void Protect(bool open);
// From a trap handler, whose context is given: the same for the code the
// handler returns to. Where the platform restores the guard on a handler's
// return (protection keys), that is all it changes.
void ProtectOnReturn(void *context, bool open);
// Whether Protect changes the rights of the page's protection key, a write
// of a register, rather than the page's protection, a call of the kernel.
// Keys are used where the processor and the kernel have them, unless told
// not to: use false makes Protect change the page's protection, as where
// they have none, and true goes back to keys where there are. Called with
// the page unguarded, outside any handler; for the tests, which check each
// way on one machine.
bool UseKeys(bool use);
// Whether the trap handler can single-step an instruction.
bool CanStep();
}  // namespace platform

// For the platform's trap handler, given its context: whether the access
// at address was to the page while guarded. If so, the guard is lifted and
// the trap noted, and the access may run again.
bool TakeTrap(const void *address, void *context);

// For a platform that can single-step: what to do with a trap. Lifted: as
// TakeTrap. Step: the hook has run; the page is open for this one
// instruction, and StepTaken must close it after.
enum class Trap { NotOurs, Lifted, Step };
Trap TakeAccess(const Access &access, void *context);
// For the single-step trap: whether it was the step TakeAccess let through;
// if so, the page is guarded again.
bool StepTaken(void *context);

}  // namespace search::host::guarded_page

#endif
