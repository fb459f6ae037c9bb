#include "transcript.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace explain {
namespace {

// The frame of every transcript: the banner's lines, the program's own
// spelling and spaces kept, then the twelve worker lines and a blank one.
const char *const Banner[] = {
    "",
    " Demonstrate the Operation of Mult-threaded Code ",
    " using synchronized access to shared resources",
    "=================================================",
    "",
    ""};
constexpr int BannerLines = 6;
constexpr int WorkerLines = 12;
constexpr int AllLines = BannerLines + WorkerLines + 1;
constexpr int PassesEach = 25;
// A worker line: # is a worker's digit.
constexpr std::string_view WorkerLine =
    "String created by thread#, added by thread#, added by thread#, added by "
    "thread#";
// Its labels: the creation text, and each addition, before the digit.
constexpr std::string_view Creation = "String created by thread";
constexpr std::string_view Addition = ", added by thread";

std::string Worker(char digit) { return std::string("thread") + digit; }

std::string At(int line, std::size_t column = 0) {
  std::string where = "line " + std::to_string(line);
  if (column > 0) {
    where += ", column " + std::to_string(column);
  }
  return where + ": ";
}

std::string Shown(std::string_view text) {
  std::string shown = "\"";
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      shown += escaped;
    }
  }
  return shown + "\"";
}

// Where two texts first differ, from 1.
std::size_t FirstDifference(std::string_view got, std::string_view want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) {
    ++at;
  }
  return at + 1;
}

// The line end of most of the transcript's lines, or of line 1 where as
// many end in each: a transcript with one line end unlike the rest names
// that line, not the one after it.
std::string_view MostLinesEnd(std::string_view transcript, std::size_t &crlf,
                              std::size_t &lf) {
  crlf = 0;
  lf = 0;
  bool firstCrlf = false;
  for (std::size_t newline = transcript.find('\n');
       newline != std::string_view::npos;
       newline = transcript.find('\n', newline + 1)) {
    const bool thisCrlf = newline > 0 && transcript[newline - 1] == '\r';
    firstCrlf = crlf + lf == 0 ? thisCrlf : firstCrlf;
    (thisCrlf ? crlf : lf) += 1;
  }
  return crlf > lf || (crlf == lf && firstCrlf) ? "\r\n" : "\n";
}

// The lines of the transcript, each without its line end, or a problem.
std::string Split(std::string_view transcript, std::vector<std::string> &lines,
                  std::string &lineEnd) {
  std::size_t crlfs = 0;
  std::size_t lfs = 0;
  lineEnd = MostLinesEnd(transcript, crlfs, lfs);
  std::size_t start = 0;
  while (start < transcript.size()) {
    const int line = static_cast<int>(lines.size()) + 1;
    const std::size_t newline = transcript.find('\n', start);
    if (newline == std::string_view::npos) {
      return At(line) + "has no line end: the transcript is cut short";
    }
    const bool crlf = newline > start && transcript[newline - 1] == '\r';
    if (crlf != (lineEnd == "\r\n")) {
      return At(line) + "ends in " + (crlf ? "CR LF" : "LF") + ", where " +
             std::to_string(crlf ? lfs : crlfs) + " of the " +
             std::to_string(crlfs + lfs) + " lines end in " +
             (crlf ? "LF" : "CR LF") + ": line ends mixed";
    }
    const std::string_view text =
        transcript.substr(start, newline - start - (crlf ? 1 : 0));
    for (std::size_t at = 0; at < text.size(); ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte < 0x20 || byte >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(byte));
        return At(line, at + 1) + "byte " + hex + " is not text";
      }
    }
    lines.emplace_back(text);
    start = newline + 1;
  }
  // A run cut short ends in the middle of its lines; one whose closing
  // blank line came but with lines too few or too many is told by its count.
  if (lines.size() < static_cast<std::size_t>(AllLines) &&
      (lines.size() <= static_cast<std::size_t>(BannerLines) ||
       !lines.back().empty())) {
    const std::size_t missing = lines.size() + 1;
    return "line " + std::to_string(missing) +
           (missing == AllLines ? ", the closing blank line," : "") +
           " is missing: the transcript ends after line " +
           std::to_string(lines.size()) + " of " + std::to_string(AllLines) +
           ": cut short";
  }
  return "";
}

// A transcript whose frame came whole, its closing blank line at `closing`,
// but whose worker lines are too few or too many, each of them well formed:
// the line named is where the count shows.
std::string Miscount(int closing) {
  const int workers = closing - BannerLines - 1;
  const std::string count = std::to_string(workers) +
                            " worker lines, where a run writes " +
                            std::to_string(WorkerLines);
  if (workers < WorkerLines) {
    return At(closing) + "the closing blank line, after " + count + ": " +
           (workers == WorkerLines - 1
                ? std::string("a line")
                : std::to_string(WorkerLines - workers) + " lines") +
           " missing";
  }
  return At(AllLines) +
         "a worker line, where the closing blank line should be: " + count +
         ": " + (workers == WorkerLines + 1 ? "a line" : "lines") +
         " doubled, or another run's";
}

// What is wrong with a worker line, or nothing; its digits go to workers.
std::string WrongWorkerLine(int line, const std::string &text,
                            std::string &workers) {
  for (std::size_t at = 0; at < WorkerLine.size(); ++at) {
    if (at >= text.size()) {
      return At(line, at + 1) +
             "the line stops short: a worker line is a creation text and "
             "three additions, " +
             std::to_string(WorkerLine.size()) + " characters";
    }
    const bool digit = WorkerLine[at] == '#';
    if (digit ? (text[at] != '1' && text[at] != '2')
              : text[at] != WorkerLine[at]) {
      return At(line, at + 1) + "not a worker line: " + Shown(text) +
             (digit ? ", where a worker's digit, 1 or 2, should be"
                    : ", where " + Shown(WorkerLine.substr(at, 8)) +
                          " should be");
    }
    if (digit) {
      workers += text[at];
    }
  }
  if (text.size() > WorkerLine.size()) {
    const std::string_view rest =
        std::string_view(text).substr(WorkerLine.size());
    const bool added = rest.substr(0, Addition.size()) == Addition;
    const bool created = rest.substr(0, Creation.size()) == Creation;
    return At(line, WorkerLine.size() + 1) +
           "the line goes on past a creation text and three additions: " +
           (added     ? std::string("a fourth addition")
            : created ? std::string("two lines run together")
                      : Shown(std::string(rest)) + " after them");
  }
  return "";
}

// Which rule of the locked step a transcript breaks. The frame tells only
// that a transcript is wrong; a broken worker loop (lab/) leaves its own
// marks in the worker lines, and these name the rule it broke. Each reading
// below is the likeliest of those marks, not a proof: a transcript is one
// run's outcome, not its schedule.

// A worker line read as the text a worker wrote: whose creation text
// begins it, whose additions follow, or where it stops being either.
struct Text {
  char creator = 0;
  std::string adders;
  std::size_t tornAt = 0;  // the column, from 1, of the first stray byte
};

// Reads one label, its words and a worker's digit, at `at`; where the line
// is not that label, false, with `at` on the first byte that differs.
bool Label(std::string_view line, std::size_t &at, std::string_view words,
           char &worker) {
  for (const char want : words) {
    if (at >= line.size() || line[at] != want) {
      return false;
    }
    ++at;
  }
  if (at >= line.size() || (line[at] != '1' && line[at] != '2')) {
    return false;
  }
  worker = line[at++];
  return true;
}

Text ReadText(std::string_view line) {
  Text text;
  std::size_t at = 0;
  char adder = 0;
  if (!Label(line, at, Creation, text.creator)) {
    text.tornAt = at + 1;
  }
  while (text.tornAt == 0 && at < line.size()) {
    if (Label(line, at, Addition, adder)) {
      text.adders += adder;
    } else {
      text.tornAt = at + 1;
    }
  }
  return text;
}

// The worker lines of a run that went to its end: all between the banner
// and the closing blank line, however many. None, and false, where there is
// no banner or the transcript is cut off: then no loop's mark can be told
// from a transcript's end lost on the way.
bool FinishedRunLines(std::string_view transcript,
                      std::vector<std::string_view> &lines) {
  while (!transcript.empty()) {
    const std::size_t newline = transcript.find('\n');
    if (newline == std::string_view::npos) {
      return false;
    }
    std::string_view line = transcript.substr(0, newline);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    transcript.remove_prefix(newline + 1);
  }
  if (lines.size() <= BannerLines || !lines.back().empty() ||
      !std::equal(lines.begin(), lines.begin() + BannerLines, Banner)) {
    return false;
  }
  lines.pop_back();
  lines.erase(lines.begin(), lines.begin() + BannerLines);
  return true;
}

int LineOf(std::size_t text) {
  return BannerLines + 1 + static_cast<int>(text);
}

// Bytes that are no worker's text: two workers touched the text at once,
// and one's change broke into the other's.
std::string Torn(int line, std::size_t column) {
  return At(line, column) +
         "a torn text: the text is touched only in a locked step, one worker "
         "at a time";
}

// A text written short of full was looked at before another pass restarted
// it; one written past full had an addition made on an earlier look.
std::string Misfilled(int line, std::size_t additions) {
  const bool few = additions < 3;
  const std::string count = additions == 0 ? "no addition"
                            : additions == 1
                                ? "1 addition"
                                : std::to_string(additions) + " additions";
  return At(line) + "a text written with " + count + ", not 3: " +
         (few ? "the look at the length and the write"
              : "the look at the length and the addition") +
         " are one locked step";
}

// Where the texts' labels first show a worker past its 25 passes: the
// text, and the label in it (0 its creation text, 1 to 3 its additions).
struct Overrun {
  std::size_t text = 0;
  std::size_t label = 0;
  char worker = 0;  // 0 where no worker is past its passes
};

Overrun FirstOverrun(const std::vector<Text> &texts) {
  int made[2] = {0, 0};
  for (std::size_t at = 0; at < texts.size(); ++at) {
    // The first text's creation is the first locker's check, not a pass.
    const std::string labels =
        at == 0 ? texts[at].adders : texts[at].creator + texts[at].adders;
    for (std::size_t label = 0; label < labels.size(); ++label) {
      const char worker = labels[label];
      if (++made[worker - '1'] > PassesEach) {
        return {at, label + (at == 0 ? 1 : 0), worker};
      }
    }
  }
  return {};
}

bool Repeats(const std::vector<Text> &texts, std::size_t at) {
  return at > 0 && texts[at].creator == texts[at - 1].creator &&
         texts[at].adders == texts[at - 1].adders;
}

// The last text up to texts[upTo] that repeats the one before, or 0.
std::size_t LastRepeat(const std::vector<Text> &texts, std::size_t upTo) {
  std::size_t at = upTo;
  while (at > 0 && !Repeats(texts, at)) {
    --at;
  }
  return at;
}

std::string WrittenAgain(std::size_t text) {
  return At(LineOf(text)) + "the text of line " +
         std::to_string(LineOf(text - 1)) +
         " written again: the write and the restart are one locked step";
}

// Every text whole: what is left to be wrong is how many there are and
// whose passes they show. Whole texts take four passes each, three to add
// and one to write: 13 of them would take 52 of the 50 passes, so some text
// was written twice, the write and the restart made in two steps; 11 leave
// passes without a trace, their additions lost. A text written twice shows
// its additions twice, so the labels, read as a run's, show a worker past
// its 25 passes: a text that repeats the one before, at or before that
// place, is the likeliest one written twice. Past them on a creation text
// that repeats none, the text was begun by a worker that did not write the
// line before.
std::string Miscounted(const std::vector<Text> &texts) {
  const auto lines = static_cast<std::size_t>(WorkerLines);
  const Overrun over = FirstOverrun(texts);
  if (over.worker != 0 && over.label == 0 && texts.size() <= lines &&
      !Repeats(texts, over.text)) {
    return At(LineOf(over.text)) + "a text begun by " + Worker(over.worker) +
           "'s creation text, though the lines before show all 25 of its "
           "passes: the worker that writes a text restarts it, in the same "
           "locked step";
  }
  if (over.worker != 0) {
    if (const std::size_t again = LastRepeat(texts, over.text); again > 0) {
      return WrittenAgain(again);
    }
  }
  if (texts.size() > lines) {
    return At(LineOf(lines)) +
           "a 13th worker line, where 50 passes write 12: a text written "
           "twice; the write and the restart are one locked step";
  }
  if (texts.size() < lines) {
    return At(LineOf(texts.size())) + "the closing line after " +
           std::to_string(texts.size()) +
           " worker lines, not 12: passes' additions lost; an addition "
           "stays in the text until a pass writes it";
  }
  return "";
}

std::string BrokenRule(std::string_view transcript) {
  std::vector<std::string_view> lines;
  if (!FinishedRunLines(transcript, lines)) {
    return "";
  }
  std::vector<Text> texts;
  for (const std::string_view line : lines) {
    Text text = ReadText(line);
    const int number = LineOf(texts.size());
    if (text.tornAt > 0) {
      return Torn(number, text.tornAt);
    }
    if (text.adders.size() != 3) {
      return Misfilled(number, text.adders.size());
    }
    texts.push_back(std::move(text));
  }
  return Miscounted(texts);
}

}  // namespace

Judged Judge(std::string_view transcript) {
  Judged judged;
  if (transcript.size() > MostBytes) {
    judged.problem =
        "more than " + std::to_string(MostBytes) + " bytes: not a transcript";
    return judged;
  }
  std::vector<std::string> lines;
  Reading &reading = judged.reading;
  judged.problem = Split(transcript, lines, reading.lineEnd);
  // The closing blank line: the first blank line after the banner, where a
  // run with lines too few or too many put it, or else the 19th.
  const int count = static_cast<int>(lines.size());
  int closing = AllLines;
  for (int line = BannerLines + 1; line <= count; ++line) {
    if (lines[static_cast<std::size_t>(line - 1)].empty()) {
      closing = line;
      break;
    }
  }
  // The frame, line by line, as far as it goes; each worker line's form
  // before their count, so that two lines run together are told as such.
  for (int line = 1; judged.problem.empty() && line <= count; ++line) {
    const std::string &text = lines[static_cast<std::size_t>(line - 1)];
    if (line > closing) {
      judged.problem = At(line) + "a line after the closing blank line, line " +
                       std::to_string(closing) + ": another run's";
      break;
    }
    if (line <= BannerLines || line == closing) {
      const std::string_view want = line <= BannerLines ? Banner[line - 1] : "";
      if (text != want) {
        judged.problem = At(line, FirstDifference(text, want)) + Shown(text) +
                         ", not " + Shown(want) +
                         (line == closing ? ", the closing blank line" : "");
      }
      continue;
    }
    std::string workers;
    judged.problem = WrongWorkerLine(line, text, workers);
    if (!judged.problem.empty() || closing != AllLines) {
      continue;
    }
    // The creator of the first line took the lock first; of every later
    // line, made the pass that wrote the line before.
    if (line == BannerLines + 1) {
      reading.firstLocker = workers[0];
    } else {
      reading.passes += workers[0];
    }
    reading.passes += workers.substr(1);
    for (const char worker : {'1', '2'}) {
      const auto made =
          std::count(reading.passes.begin(), reading.passes.end(), worker);
      if (made > PassesEach) {
        judged.problem = At(line) + Worker(worker) + " would have made " +
                         std::to_string(made) +
                         " of the passes by this line; "
                         "a worker makes 25 in all";
      }
    }
  }
  if (judged.problem.empty() && closing != AllLines) {
    judged.problem = Miscount(closing);
  }
  if (!judged.problem.empty()) {
    judged.brokenRule = BrokenRule(transcript);
  }
  return judged;
}

std::string Schedule(const Reading &reading) {
  const char first = reading.firstLocker;
  const char other = first == '1' ? '2' : '1';
  std::string schedule(1, first);  // its creation check
  for (const char worker : reading.passes) {
    if (worker == other && schedule.find(other) == std::string::npos) {
      schedule += other;  // the other's creation check, just before its pass
    }
    schedule += worker;
  }
  for (const char worker : {'1', '2'}) {
    while (std::count(schedule.begin(), schedule.end(), worker) <
           PassesEach + 1) {
      schedule += worker;
    }
  }
  return schedule;
}

std::string Tell(const Reading &reading) {
  const std::string &passes = reading.passes;
  const char other = reading.firstLocker == '1' ? '2' : '1';
  std::string told = Worker(reading.firstLocker) +
                     " took the lock first: its creation text opens the first "
                     "line.\n\nWho made passes 1 to 47, four to a line: three "
                     "additions, then the pass\nthat wrote the line and "
                     "restarted the text (pass 48, which wrote the last\n"
                     "line, no transcript shows):\n";
  for (int line = 0; line < WorkerLines; ++line) {
    char row[64];
    const auto at = 4 * static_cast<std::size_t>(line);
    std::snprintf(row, sizeof row,
                  "  line %2d, passes %2zu to %2zu:  %c %c %c | %c\n", line + 1,
                  at + 1, at + 4, passes[at], passes[at + 1], passes[at + 2],
                  at + 3 < passes.size() ? passes[at + 3] : '?');
    told += row;
  }
  int handOffs = 0;
  std::size_t longest = 1;
  std::size_t longestEnd = 0;
  std::size_t run = 1;
  for (std::size_t at = 1; at < passes.size(); ++at) {
    run = passes[at] == passes[at - 1] ? run + 1 : 1;
    handOffs += passes[at] != passes[at - 1] ? 1 : 0;
    if (run > longest) {
      longest = run;
      longestEnd = at;
    }
  }
  const auto ones = std::count(passes.begin(), passes.end(), '1');
  told += "\nthread1 made " + std::to_string(ones) + " of them, thread2 " +
          std::to_string(static_cast<long>(passes.size()) - ones) +
          ". The lock changed hands " + std::to_string(handOffs) +
          (handOffs == 1 ? " time" : " times") + " among them,\n" +
          (longest == 1
               ? std::string("and no worker made two of them in a row.\n\n")
               : "and the longest run of one worker was " +
                     Worker(passes[longestEnd]) + "'s, " +
                     std::to_string(longest) + " passes in a row:\npasses " +
                     std::to_string(longestEnd + 2 - longest) + " to " +
                     std::to_string(longestEnd + 1) + ".\n\n");
  told +=
      "What no transcript can tell:\n"
      "- who made passes 48 to 50: pass 48 wrote the last line whoever "
      "made it, and\n  the text the last two leave is never written;\n"
      "- when " +
      Worker(other) +
      " made its creation check: it found the text made and left it,\n"
      "  which shows nowhere.\n";
  return told;
}

namespace {

// The cells the path goes through, thread1's passes along, thread2's up.
struct Path {
  std::vector<std::pair<int, int>> fixed;  // from (0, 0), after each pass
  int ones = 0;
  int twos = 0;
};

Path PathOf(const Reading &reading) {
  Path path;
  path.fixed.emplace_back(0, 0);
  for (const char worker : reading.passes) {
    (worker == '1' ? path.ones : path.twos) += 1;
    path.fixed.emplace_back(path.ones, path.twos);
  }
  return path;
}

}  // namespace

std::string Grid(const Reading &reading) {
  const Path path = PathOf(reading);
  std::string grid =
      "The run as a path through the passes each worker had made: thread1's "
      "along,\nthread2's up. * passes 1 to 47, which the transcript fixes; ? "
      "where passes 48\nto 50 may go, which it leaves open.\n\n";
  for (int n = PassesEach; n >= 0; --n) {
    char label[8];
    std::snprintf(label, sizeof label, "%2d ", n);
    grid += label;
    for (int m = 0; m <= PassesEach; ++m) {
      const bool fixed = std::find(path.fixed.begin(), path.fixed.end(),
                                   std::make_pair(m, n)) != path.fixed.end();
      const bool open = !fixed && m >= path.ones && n >= path.twos;
      grid += fixed ? " *" : open ? " ?" : " .";
    }
    grid += '\n';
  }
  grid += "    0         5         10        15        20        25\n";
  return grid;
}

std::string Svg(const Reading &reading) {
  const Path path = PathOf(reading);
  constexpr int Cell = 20;
  constexpr int Margin = 40;
  constexpr int Side = PassesEach * Cell;
  const auto x = [](int m) { return std::to_string(Margin + m * Cell); };
  const auto y = [](int n) { return std::to_string(Margin + Side - n * Cell); };
  const auto text = [](const std::string &at, const std::string &words) {
    return "<text " + at + ">" + words + "</text>\n";
  };
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" +
      std::to_string(Side + 2 * Margin) + "\" height=\"" +
      std::to_string(Side + 2 * Margin + 40) +
      "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>The run as a path through the passes of both workers</title>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (int i = 0; i <= PassesEach; ++i) {
    svg += "<line x1=\"" + x(i) + "\" y1=\"" + y(0) + "\" x2=\"" + x(i) +
           "\" y2=\"" + y(PassesEach) + "\" stroke=\"#ddd\"/>\n";
    svg += "<line x1=\"" + x(0) + "\" y1=\"" + y(i) + "\" x2=\"" +
           x(PassesEach) + "\" y2=\"" + y(i) + "\" stroke=\"#ddd\"/>\n";
    if (i % 5 == 0) {
      svg +=
          text("x=\"" + x(i) + "\" y=\"" + y(-1) + R"(" text-anchor="middle")",
               std::to_string(i));
      svg += text("x=\"" + std::to_string(Margin - 8) + "\" y=\"" + y(i) +
                      R"(" text-anchor="end" dominant-baseline="middle")",
                  std::to_string(i));
    }
  }
  // Passes 48 to 50: somewhere from the end of pass 47 to (25, 25).
  // A path, not a rect: where one worker has made all its passes the box is
  // a line, which a rect of no width would not draw.
  svg += "<path d=\"M" + x(path.ones) + " " + y(path.twos) + " H" +
         x(PassesEach) + " V" + y(PassesEach) + " H" + x(path.ones) +
         " Z\" fill=\"#fdb\" stroke=\"#c60\" stroke-width=\"3\" "
         "stroke-dasharray=\"6 4\"/>\n";
  svg += R"(<polyline fill="none" stroke="#06c" stroke-width="3" points=")";
  for (const auto &[m, n] : path.fixed) {
    svg += x(m) + "," + y(n) + " ";
  }
  svg += "\"/>\n";
  svg += text(
      "x=\"" + x(0) + "\" y=\"" + std::to_string(Margin + Side + 40) + "\"",
      "thread1's passes along, thread2's up. Blue: passes 1 to 47, as "
      "the transcript");
  svg += text(
      "x=\"" + x(0) + "\" y=\"" + std::to_string(Margin + Side + 56) + "\"",
      "fixes them. Dashed: where passes 48 to 50 may go, which it "
      "leaves open.");
  return svg + "</svg>\n";
}

}  // namespace explain
