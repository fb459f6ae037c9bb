// Words wrapped into lines of at most 76 characters.
#include "wrapped.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace explain {

std::string Wrapped(const std::string &words, const std::string &lead,
                    const std::string &indent) {
  constexpr std::size_t Width = 76;
  std::string wrapped;
  std::string line = lead;
  std::size_t at = 0;
  while (at < words.size()) {
    const std::size_t space = std::min(words.find(' ', at), words.size());
    const std::string_view word(words.data() + at, space - at);
    // The space before the word counts towards the width: after 70 characters a word of 5 still
    // fits, at 76, and one of 6 moves down. Words are not split, so one longer than the width
    // makes an overlong line.
    if (line.size() > lead.size() && line.size() + 1 + word.size() > Width) {
      wrapped += line + "\n";
      line = indent;
    } else if (line.size() > (wrapped.empty() ? lead : indent).size()) {
      line += ' ';
    }
    line += word;
    at = space + 1;
  }
  return wrapped + line + "\n";
}

}  // namespace explain
