#include "page_allocation.h"

#include <cstdlib>
#include <new>

#ifdef SEARCH_REPLACE_NEW

namespace search::page_allocation {
namespace {

void *next = nullptr;  // where the next allocation goes, if it fits
std::size_t nextRoom = 0;
const void *placed = nullptr;  // the allocation put there, not the heap's

}  // namespace

const bool Replaced = true;

void PlaceNext(void *at, std::size_t room) {
  next = at;
  nextRoom = room;
}

}  // namespace search::page_allocation

// Every allocation of the program comes here; all but the one PlaceNext
// asks for go to the C heap, as they would have.
void *operator new(std::size_t size) {
  namespace here = search::page_allocation;
  if (void *at = here::next; at != nullptr) {
    here::next = nullptr;
    if (size <= here::nextRoom) {
      here::placed = at;
      return at;
    }
  }
  if (void *memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void *memory) noexcept {
  if (memory != search::page_allocation::placed) {
    std::free(memory);
  }
}

void operator delete(void *memory, std::size_t /*size*/) noexcept {
  operator delete(memory);
}

#else

// The runtime defines these operators for good, as clang's ThreadSanitizer
// runtime, linked statically, does: a second definition would not link, so
// the text's characters stay on the heap.
namespace search::page_allocation {
const bool Replaced = false;
void PlaceNext(void* /*at*/, std::size_t /*room*/) {}
}  // namespace search::page_allocation

#endif
