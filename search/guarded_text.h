// The shared text of a controlled run, on the guarded page that traps every
// touch of it with the lock free, and the look at whether it left its room.
#ifndef SEARCH_GUARDED_TEXT_H
#define SEARCH_GUARDED_TEXT_H

#include <cstddef>
#include <string>

namespace search {

// The shared text of a controlled run, empty, with the room the main routine
// makes for it; the std::string and its characters both on the guarded page
// (its characters only where the build replaced operator new). Only one may
// exist at a time.
class GuardedText {
 public:
  GuardedText();
  ~GuardedText();
  GuardedText(const GuardedText &) = delete;
  GuardedText &operator=(const GuardedText &) = delete;
  [[nodiscard]] std::string &Get() { return *text_; }
  [[nodiscard]] const std::string &Get() const { return *text_; }
  // How the text has left the room made for it, or nothing: its characters
  // moved, its capacity changed, or bytes of the page beyond it written.
  [[nodiscard]] std::string Moved() const;
  // Whether the characters are on the guarded page too.
  [[nodiscard]] bool CharactersGuarded() const;
  // Where reserve put the characters.
  [[nodiscard]] const char *Room() const { return characters_; }

 private:
  std::string *text_;
  std::size_t reserved_;  // the capacity reserve made
  char *characters_;      // where reserve put them
};

}  // namespace search

#endif
