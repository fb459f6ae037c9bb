// Inside the guarded page (host.h): what each platform file provides, and
// what its trap handler calls. guarded_page.cpp holds the rest, the same
// for every platform.
#ifndef CONTROLLED_GUARDED_PAGE_H
#define CONTROLLED_GUARDED_PAGE_H

#include <cstddef>

#include "host.h"

namespace controlled::host::guarded_page {

namespace platform {
// One page, open to reads and writes, with the trap handler in place.
void *MakePage();
std::size_t PageSize();
// Opens the page to every access, or closes it to all.
void Protect(bool open);
// Whether the trap handler can single-step an instruction.
bool CanStep();
}  // namespace platform

// For the platform's trap handler: whether the access at address was to
// the page while guarded. If so, the guard is lifted and the trap noted,
// and the access may run again.
bool TakeTrap(const void *address);

// For a platform that can single-step: what to do with a trap. Lifted: as
// TakeTrap. Step: the hook has run; the page is open for this one
// instruction, and StepTaken must close it after.
enum class Trap { NotOurs, Lifted, Step };
Trap TakeAccess(const Access &access);
// For the single-step trap: whether it was the step TakeAccess let through;
// if so, the page is guarded again.
bool StepTaken();

}  // namespace controlled::host::guarded_page

#endif
