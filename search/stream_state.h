// std::cout's own state, what a worker could keep in it, saved, compared
// and put back, so that no run leaves a mark there for the next.
#ifndef SEARCH_STREAM_STATE_H
#define SEARCH_STREAM_STATE_H

#include <array>
#include <ios>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>

namespace search {

// std::cout's state, what a worker could keep in it: everything a member
// function sets, and the object's bytes for the rest (the words iword and
// pword reach, the callbacks).
struct StreamState {
  StreamState();  // as it is now
  // What differs now from this, in words, or nothing.
  [[nodiscard]] std::string Changed() const;
  void Restore() const;
  static const unsigned char *Bytes();  // std::cout's own

  std::ios_base::fmtflags flags;
  std::streamsize precision;
  std::streamsize width;
  char fill;
  std::ios_base::iostate exceptions;
  std::ios_base::iostate state;
  std::ostream *tie;
  std::locale locale;
  std::streambuf *buffer;
  std::array<unsigned char, sizeof(std::ostream)> bytes;
};

}  // namespace search

#endif
