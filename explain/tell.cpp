// What a transcript tells of the run, in words: who took the lock first, who
// made each pass, the hand-offs, and what no transcript can tell.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "left_open.h"
#include "telling.h"
#include "transcript_form.h"
#include "wrapped.h"

namespace explain {
namespace {

std::string Passes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " pass" : " passes");
}

}  // namespace

// Needs a reading whose transcript was judged well formed: firstLocker is '1' or '2' and passes
// holds 47 digits, three from the first worker line and four from each of the other eleven. The
// rows below index passes directly, so a shorter string would be read past its end.
std::string Tell(const Reading &reading) {
  const std::string &passes = reading.passes;
  const Open open = OpenIn(reading);
  std::string first = Worker(reading.firstLocker) +
                      " took the lock first: its creation text opens the "
                      "first line.";
  // Where the other worker made pass 1, its creation check can only fall between the first
  // locker's check and that pass, so it is told here as fact. A later first pass leaves the
  // check's place open, and the end of the text says so.
  if (open.otherFirst == 1) {
    first += " " + Worker(open.other) +
             " made its creation check next, for it made pass 1: it found the "
             "text made and left it.";
  }
  std::string told =
      Wrapped(first) + "\n" +
      Wrapped(std::string("Who made each pass, four to a line: three "
                          "additions, then the pass that wrote the line and "
                          "restarted the text (pass 48, which wrote the last "
                          "line, ") +
              (open.lastBy != 0 ? "no line shows; the counts do, below):"
                                : "no transcript shows):"));
  const char last = open.lastBy != 0 ? open.lastBy : '?';
  for (int line = 0; line < WorkerLines; ++line) {
    char row[96];  // room for any counts: the compiler checks nothing is cut
    // The index counts from 0, the printed passes from 1. The last row has at = 44 and prints
    // passes 45 to 48: passes[44] to passes[46] exist, but passes[47] does not, so only this row
    // falls back on last.
    const auto at = 4 * static_cast<std::size_t>(line);
    std::snprintf(row, sizeof row,
                  "  line %2d, passes %2zu to %2zu:  %c %c %c | %c\n", line + 1,
                  at + 1, at + 4, passes[at], passes[at + 1], passes[at + 2],
                  at + 3 < passes.size() ? passes[at + 3] : last);
    told += row;
  }
  // The hand-offs and the longest runs of one worker, among passes 1 to 47:
  // said so, for where the counts fix passes 48 to 50 they may lengthen a
  // run, or tie it (thread1's passes 1 to 25 and thread2's 26 to 50).
  int handOffs = 0;
  // The starting values describe pass 1 alone, a run of one ending at index 0, which is why the
  // loop begins at index 1.
  std::size_t longest = 1;
  std::size_t longestEnd = 0;  // where the first of the longest runs ends
  int longestRuns = 1;
  std::size_t run = 1;
  for (std::size_t at = 1; at < passes.size(); ++at) {
    const bool same = passes[at] == passes[at - 1];
    run = same ? run + 1 : 1;
    // Compares neighbouring passes only, so 47 passes give at most 46 hand-offs; the creation
    // checks are not counted.
    handOffs += same ? 0 : 1;
    // Strictly greater, so that a tie keeps the first run's end. For passes 1 1 2 2 2, the second
    // run ties at length 2 and raises the count to 2, then reaches 3 and sets the count back to 1,
    // with longestEnd 4.
    if (run > longest) {
      longest = run;
      longestEnd = at;
      longestRuns = 1;
    } else if (run == longest) {
      ++longestRuns;
    }
  }
  // Turns the end index into pass numbers from 1: longestEnd 4 and longest 3 give passes 3 to 5.
  const std::string span = "passes " +
                           std::to_string(longestEnd + 2 - longest) + " to " +
                           std::to_string(longestEnd + 1);
  std::string counts = "Of passes 1 to 47, thread1 made " +
                       std::to_string(open.ones) + " and thread2 " +
                       std::to_string(open.twos) + ". The lock changed hands " +
                       std::to_string(handOffs) +
                       (handOffs == 1 ? " time" : " times") + " among them, ";
  // Must be asked first: at length 1 longestRuns has counted single passes, which the last branch
  // would tell as runs.
  if (longest == 1) {
    counts += "and no worker made two of them in a row.";
  } else if (longestRuns == 1) {
    counts += "and the longest run of one worker among them was " +
              Worker(passes[longestEnd]) + "'s, " + Passes(longest) +
              " in a row: " + span + ".";
  } else {
    counts += "and the longest runs of one worker among them were " +
              Passes(longest) + " in a row, " + std::to_string(longestRuns) +
              " of them; the first was " + Worker(passes[longestEnd]) +
              "'s: " + span + ".";
  }
  told += "\n" + Wrapped(counts);
  // One worker's 25 among the 47 leaves the other 22, so the remaining three are all the other's.
  if (open.lastBy != 0) {
    const char done = open.lastBy == '1' ? '2' : '1';
    told += "\n" + Wrapped("Passes 48 to 50 were " + Worker(open.lastBy) +
                           "'s: " + Worker(done) +
                           " had made all 25 of its passes by pass 47. No "
                           "line shows them: pass 48 wrote the last line, "
                           "whoever made it, and the text the last two leave "
                           "is never written.");
  }
  std::string unknown;
  // Neither worker has 25 here, so the counts are 24 and 23, and the subtractions below give 1 and
  // 2.
  if (open.lastBy == 0) {
    unknown += Wrapped("the order of passes 48 to 50: thread1 made " +
                           std::to_string(PassesEach - open.ones) +
                           " of them and thread2 " +
                           std::to_string(PassesEach - open.twos) +
                           ", as the counts show, but pass 48 wrote the last "
                           "line whoever made it, and the text the last two "
                           "leave is never written" +
                           (open.otherFirst > 1 ? ";" : "."),
                       "- ", "  ");
  }
  // With otherFirst 4, the check may come just before any of passes 1 to 4.
  if (open.otherFirst > 1) {
    unknown += Wrapped("when " + Worker(open.other) +
                           " made its creation check, after " +
                           Worker(reading.firstLocker) + "'s and before pass " +
                           std::to_string(open.otherFirst) +
                           ", its first: it found the text made and left it, "
                           "which shows nowhere.",
                       "- ", "  ");
  }
  // Empty only when the counts fix the last three passes and the other worker made pass 1. The 52
  // steps are 50 passes and two creation checks.
  told += "\n" + (unknown.empty()
                      ? Wrapped("Nothing is left open: this transcript fixes "
                                "every one of the run's 52 locked steps.")
                      : "What no transcript can tell:\n" + unknown);
  return told;
}

}  // namespace explain
