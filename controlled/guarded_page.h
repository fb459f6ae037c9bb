// Inside the guarded page (host.h): what each platform file provides, and
// what its trap handler calls. guarded_page.cpp holds the rest, the same
// for every platform.
#ifndef CONTROLLED_GUARDED_PAGE_H
#define CONTROLLED_GUARDED_PAGE_H

#include <cstddef>

namespace controlled::host::guarded_page {

namespace platform {
// One page, open to reads and writes, with the trap handler in place.
void *MakePage();
std::size_t PageSize();
// Opens the page to every access, or closes it to all.
void Protect(bool open);
}  // namespace platform

// For the platform's trap handler: whether the access at address was to
// the page while guarded. If so, the guard is lifted and the trap noted,
// and the access may run again.
bool TakeTrap(const void *address);

}  // namespace controlled::host::guarded_page

#endif
