// What a transcript of shared-text-demo tells of the run that wrote it, and
// what it cannot: judged, told, drawn, and turned into a schedule that the
// replay can step through.
#ifndef EXPLAIN_TRANSCRIPT_H
#define EXPLAIN_TRANSCRIPT_H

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

// One schedule, in the replay's digits, that writes exactly this
// transcript: the other worker's creation check just before its first
// pass, and passes 48 to 50 by thread1 first, then thread2, where the
// counts leave them open.
std::string Schedule(const Reading &reading);
// That schedule told: how many write this transcript, the choices made
// among them, and the command that steps through it.
std::string ScheduleTold(const Reading &reading);

// What the transcript tells of the run, and what no transcript can.
std::string Tell(const Reading &reading);

// The run as a path through the grid of both workers' passes, for a
// terminal and as an SVG picture.
std::string Grid(const Reading &reading);
std::string Svg(const Reading &reading);
// The picture's grid and axes alone, for a run no transcript gives.
std::string EmptySvg();
// Where the picture puts the place (m, n), thread1's passes m along and
// thread2's n up: x = SvgMargin + m * SvgCell, y = SvgMargin + (25 - n) *
// SvgCell.
constexpr int SvgCell = 20;
constexpr int SvgMargin = 60;

}  // namespace explain

#endif
