// The workers' texts as the tests build, catch and recognise them.
#ifndef SEARCH_TEXTS_H
#define SEARCH_TEXTS_H

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace texts {

inline std::string Created(char worker) {
  return std::string("\nString created by thread") + worker;
}

inline std::string Added(char worker) {
  return std::string(", added by thread") + worker;
}

// One text as a worker writes it: a creation text, then additions by the
// given workers in order.
inline std::string Text(char creator, const std::string &adders) {
  std::string text = Created(creator);
  for (const char adder : adders) {
    text += Added(adder);
  }
  return text;
}

// Whether text is a creation text followed by `additions` addition texts,
// by either worker.
inline bool IsText(std::string_view text, int additions) {
  const auto take = [&text](std::string_view words) {
    if (text.substr(0, words.size()) != words || text.size() == words.size() ||
        (text[words.size()] != '1' && text[words.size()] != '2')) {
      return false;
    }
    text.remove_prefix(words.size() + 1);
    return true;
  };
  if (!take("\nString created by thread")) {
    return false;
  }
  for (int i = 0; i < additions; ++i) {
    if (!take(", added by thread")) {
      return false;
    }
  }
  return text.empty();
}

inline std::string Repeat(const std::string &text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) {
    repeated += text;
  }
  return repeated;
}

// Sends std::cout, where the workers write, to a string while it lives.
class CapturedOutput {
 public:
  CapturedOutput() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(saved_); }
  CapturedOutput(const CapturedOutput &) = delete;
  CapturedOutput &operator=(const CapturedOutput &) = delete;
  std::string Text() const { return captured_.str(); }
  // What was written since the last Take.
  std::string Take() {
    std::string text = captured_.str();
    captured_.str("");
    return text;
  }

 private:
  std::ostringstream captured_;
  std::streambuf *saved_;
};

}  // namespace texts

#endif
