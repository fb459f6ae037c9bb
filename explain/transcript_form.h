// The form of a transcript that the judge, the telling and the drawing share:
// the banner's lines, a worker line's labels, the counts of lines and passes.
#ifndef EXPLAIN_TRANSCRIPT_FORM_H
#define EXPLAIN_TRANSCRIPT_FORM_H

#include <cstddef>
#include <string>
#include <string_view>

namespace explain {

// The frame of every transcript: the banner's lines, the program's own
// spelling and spaces kept, then the twelve worker lines and a blank one.
inline const char *const Banner[] = {
    "",
    " Demonstrate the Operation of Mult-threaded Code ",
    " using synchronized access to shared resources",
    "=================================================",
    "",
    ""};
inline constexpr int BannerLines = 6;
inline constexpr int WorkerLines = 12;
inline constexpr int AllLines = BannerLines + WorkerLines + 1;
inline constexpr int PassesEach = 25;
// A worker line: # is a worker's digit.
inline constexpr std::string_view WorkerLine =
    "String created by thread#, added by thread#, added by thread#, added by "
    "thread#";
// Its labels: the creation text, and each addition, before the digit.
inline constexpr std::string_view Creation = "String created by thread";
inline constexpr std::string_view Addition = ", added by thread";

inline std::string Worker(char digit) { return std::string("thread") + digit; }

// Where in the transcript a problem lies, as the messages begin.
inline std::string At(int line, std::size_t column = 0) {
  std::string where = "line " + std::to_string(line);
  if (column > 0) {
    where += ", column " + std::to_string(column);
  }
  return where + ": ";
}

// "N worker line(s)", as the judge's messages count them.
inline std::string WorkerLinesCount(std::size_t lines) {
  return std::to_string(lines) +
         (lines == 1 ? " worker line" : " worker lines");
}

}  // namespace explain

#endif
