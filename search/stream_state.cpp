// std::cout's state as a run found it, what a worker changed of it, told in
// words, and its putting back.
#include "stream_state.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "host.h"

namespace search {
namespace {

// Both values go through operator<<, so callers first cast what would read badly: a fill character
// is passed as an int, and a space is told as 32.
template <typename Value>
std::string Differs(const char *what, const Value &was, const Value &now) {
  std::ostringstream words;
  words << "changed std::cout's " << what << " from " << was << " to " << now;
  return words.str();
}

}  // namespace

StreamState::StreamState()
    : flags(std::cout.flags()),
      precision(std::cout.precision()),
      width(std::cout.width()),
      fill(std::cout.fill()),
      exceptions(std::cout.exceptions()),
      state(std::cout.rdstate()),
      tie(std::cout.tie()),
      locale(std::cout.getloc()),
      buffer(std::cout.rdbuf()),
      bytes() {
  std::copy(Bytes(), Bytes() + bytes.size(), bytes.begin());
}

// Points at the live object, not at a copy, so each read through it sees the present state.
const unsigned char *StreamState::Bytes() {
  return reinterpret_cast<const unsigned char *>(&std::cout);
}

// Tells only the first difference, in the order of the checks below. The raw bytes come last
// because a changed width or flag alters them too, and would otherwise be told as a mere byte
// position.
std::string StreamState::Changed() const {
  // In a sound run nothing changed: the quick look first.
  if (host::SameBytes(bytes.data(), Bytes(), bytes.size()) &&
      std::cout.getloc() == locale) {
    return "";
  }
  const StreamState now;
  if (now.flags != flags) {
    // In libstdc++, a stream left in hexadecimal goes from 0x1002 to 0x1008.
    std::ostringstream words;
    words << std::hex << std::showbase << "changed std::cout's flags from "
          << static_cast<long>(flags) << " to " << static_cast<long>(now.flags);
    return words.str();
  }
  if (now.precision != precision) {
    return Differs("precision", precision, now.precision);
  }
  if (now.width != width) {
    return Differs("width", width, now.width);
  }
  if (now.fill != fill) {
    return Differs("fill", int{fill}, int{now.fill});
  }
  if (now.exceptions != exceptions) {
    return Differs("exception mask", static_cast<int>(exceptions),
                   static_cast<int>(now.exceptions));
  }
  if (now.state != state) {
    return Differs("state", static_cast<int>(state),
                   static_cast<int>(now.state));
  }
  if (now.tie != tie) {
    return Differs("tie", static_cast<const void *>(tie),
                   static_cast<const void *>(now.tie));
  }
  if (now.locale != locale) {
    return Differs("locale", locale.name(), now.locale.name());
  }
  if (now.buffer != buffer) {
    return "replaced std::cout's buffer";
  }
  // Both arrays have the same size, so mismatch needs no end for the second. The named members are
  // equal by now, which leaves what has no check of its own above.
  if (const auto at =
          std::mismatch(bytes.begin(), bytes.end(), now.bytes.begin());
      at.first != bytes.end()) {
    return "changed std::cout's object at its byte " +
           std::to_string(at.first - bytes.begin()) +
           " (its words for iword or pword, or its callbacks)";
  }
  return "";
}

// Works through std::cout's own member functions. The saved bytes serve the comparison in Changed
// and are not written back.
void StreamState::Restore() const {
  std::cout.flags(flags);
  std::cout.precision(precision);
  std::cout.width(width);
  std::cout.fill(fill);
  std::cout.exceptions(std::ios_base::goodbit);  // so that clear cannot throw
  std::cout.clear(state);
  std::cout.exceptions(exceptions);
  std::cout.tie(tie);
  // imbue also calls the stream's registered callbacks and passes the locale to its buffer, so it
  // is skipped when the locale is unchanged.
  if (std::cout.getloc() != locale) {
    std::cout.imbue(locale);
  }
  std::cout.rdbuf(buffer);
}

}  // namespace search
