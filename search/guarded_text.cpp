// The shared text laid on the guarded page, with the room the main routine
// makes for it, and what tells that a step moved it out of that room.
#include "guarded_text.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host.h"
#include "misuse.h"
#include "page_allocation.h"
#include "workers.h"

namespace search {
namespace {

bool textMade = false;

// Where GuardedText asks for its characters to go: on the guarded page,
// after the std::string itself.
constexpr std::size_t CharactersAt = 64;

char *PageCharacters() {
  return static_cast<char *>(host::guarded_page::Memory()) + CharactersAt;
}

}  // namespace

GuardedText::GuardedText() {
  if (textMade) {
    Misused("two GuardedTexts at once");
  }
  textMade = true;
  // Laid afresh with the fill: nothing of the run before is left on the
  // page for a worker to find, and what it finds unwritten is not zero.
  std::memset(host::guarded_page::Memory(), host::Fill(),
              host::guarded_page::Size());
  text_ = new (host::guarded_page::Memory()) std::string;
  page_allocation::PlaceNext(PageCharacters(),
                             host::guarded_page::Size() - CharactersAt);
  text_->reserve(SharedTextMaxLength);
  reserved_ = text_->capacity();
  characters_ = text_->data();
  if (page_allocation::Replaced && !CharactersGuarded()) {
    Misused("reserve did not take the shared text's room from operator new");
  }
  // On the heap the room holds what malloc left there, a run before's text
  // perhaps: the fill, as on the page, past the empty text's terminator.
  std::memset(characters_ + 1, host::Fill(), reserved_);
}

bool GuardedText::CharactersGuarded() const {
  return characters_ == PageCharacters();
}

std::string GuardedText::Moved() const {
  if (text_->data() != characters_) {
    return "moved the shared text's characters from where reserve put them "
           "(a reallocation)";
  }
  if (text_->capacity() != reserved_) {
    return "changed the shared text's capacity from " +
           std::to_string(reserved_) + " to " +
           std::to_string(text_->capacity());
  }
  // Past the std::string and its room the page stays as laid: the fill.
  const auto *page = static_cast<const char *>(host::guarded_page::Memory());
  // Made again only when the fill changes: this runs at every step.
  static std::vector<char> laid;
  const auto fill = static_cast<char>(host::Fill());
  if (laid.empty() || laid.front() != fill) {
    laid.assign(host::guarded_page::Size(), fill);
  }
  const auto unused = [](const char *from, const char *to) {
    return host::SameBytes(from, laid.data(),
                           static_cast<std::size_t>(to - from));
  };
  const char *end = page + host::guarded_page::Size();
  const bool beside = CharactersGuarded()
                          ? !unused(page + sizeof(std::string), characters_) ||
                                !unused(characters_ + reserved_ + 1, end)
                          : !unused(page + sizeof(std::string), end);
  return beside ? "wrote to the guarded page beside the shared text" : "";
}

GuardedText::~GuardedText() {
  text_->~basic_string();
  textMade = false;
}

}  // namespace search
