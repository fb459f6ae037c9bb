// The judge of a transcript: whether shared-text-demo could have written it,
// what it fixes of the run where it could, and the frame the program writes
// around the workers' lines.
#ifndef EXPLAIN_JUDGE_H
#define EXPLAIN_JUDGE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace explain {

// A transcript is this long at most; anything longer is not one.
constexpr std::size_t MostBytes = 64 * std::size_t{1024};
// Passes 1 to 47 of the run show in a transcript; 48 to 50 do not.
constexpr int FixedPasses = 47;

// What a well-formed transcript fixes.
struct Reading {
  std::string lineEnd;   // "\n" or "\r\n"
  char firstLocker = 0;  // '1' or '2': the worker that took the lock first
  std::string passes;    // the worker, '1' or '2', of each of passes 1 to 47
};

// A transcript judged: the reading, or the first thing wrong with it, naming
// its line, and its column where that helps.
struct Judged {
  std::string problem;  // empty when the transcript is well formed
  // For a transcript the program cannot write but a broken worker loop can:
  // the rule of the locked step it breaks, naming the line. Empty where the
  // transcript is well formed, or does not tell (no banner, cut off).
  std::string brokenRule;
  Reading reading;
};

Judged Judge(std::string_view transcript);

// What the program writes before the workers' lines, and after them.
std::string Opening();
constexpr const char *Closing = "\n\n";

}  // namespace explain

#endif
