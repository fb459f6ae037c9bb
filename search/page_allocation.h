// Where the shared text's characters are put (GuardedText, guarded_text.h). A
// std::string takes its room from std::allocator, which calls the global
// operator new and offers no other way in: page_allocation.cpp replaces
// that operator, in every program linked with this layer, where the build's
// runtime lets it be replaced (search/CMakeLists.txt says where).
#ifndef SEARCH_PAGE_ALLOCATION_H
#define SEARCH_PAGE_ALLOCATION_H

#include <cstddef>

namespace search::page_allocation {

// Whether this build replaced the global operator new. Where it did not,
// every allocation goes to the heap, the text's characters too.
extern const bool Replaced;

// The next allocation of at most room bytes goes to at, which delete then
// leaves alone; a larger one goes to the heap as any other.
void PlaceNext(void *at, std::size_t room);

}  // namespace search::page_allocation

#endif
