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
      const std::size_t others = crlf ? lfs : crlfs;
      return At(line) + "ends in " + (crlf ? "CR LF" : "LF") + ", where " +
             std::to_string(others) + " of the " + std::to_string(crlfs + lfs) +
             " lines " + (others == 1 ? "ends" : "end") + " in " +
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

std::string WorkerLinesCount(std::size_t lines) {
  return std::to_string(lines) +
         (lines == 1 ? " worker line" : " worker lines");
}

// A transcript whose frame came whole, its closing blank line at `closing`,
// but whose worker lines are too few or too many, each of them well formed:
// the line named is where the count shows.
std::string Miscount(int closing) {
  const int workers = closing - BannerLines - 1;
  const std::string count =
      WorkerLinesCount(static_cast<std::size_t>(workers)) +
      ", where a run writes " + std::to_string(WorkerLines);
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
           WorkerLinesCount(texts.size()) +
           ", not 12: passes' additions lost; an addition "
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

namespace {

// What the counts of passes 1 to 47 fix beyond the lines, and what they
// leave open: the two things no line shows are when the other worker made
// its creation check, and who made passes 48 to 50.
struct Open {
  char other = 0;      // the worker that did not take the lock first
  int ones = 0;        // passes 1 to 47 made by thread1
  int twos = 0;        // and by thread2
  char lastBy = 0;     // the maker of passes 48 to 50, where the counts fix
                       // it: the other worker had made all 25 by pass 47
  int otherFirst = 0;  // the pass, from 1, that was the other's first: its
                       // creation check may come just before any of passes
                       // 1 to this one
  int lastOrders = 0;  // the orders passes 48 to 50 may come in
};

Open OpenIn(const Reading &reading) {
  Open open;
  const std::string &passes = reading.passes;
  open.other = reading.firstLocker == '1' ? '2' : '1';
  open.ones = static_cast<int>(std::count(passes.begin(), passes.end(), '1'));
  open.twos = static_cast<int>(passes.size()) - open.ones;
  if (open.ones == PassesEach) {
    open.lastBy = '2';
  } else if (open.twos == PassesEach) {
    open.lastBy = '1';
  }
  // Thread1 has 25 - ones of the last three passes: 1 or 2 where open, so
  // they come in 3 orders.
  open.lastOrders = open.lastBy != 0 ? 1 : 3;
  open.otherFirst = static_cast<int>(passes.find(open.other)) + 1;
  return open;
}

// Words as lines of at most 76 characters, the first line led by `lead`,
// the others by `indent`.
std::string Wrapped(const std::string &words, const std::string &lead = "",
                    const std::string &indent = "") {
  constexpr std::size_t Width = 76;
  std::string wrapped;
  std::string line = lead;
  std::size_t at = 0;
  while (at < words.size()) {
    const std::size_t space = std::min(words.find(' ', at), words.size());
    const std::string_view word(words.data() + at, space - at);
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

std::string Passes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " pass" : " passes");
}

}  // namespace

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

std::string ScheduleTold(const Reading &reading) {
  const Open open = OpenIn(reading);
  const int schedules = open.otherFirst * open.lastOrders;
  std::string chosen;
  if (open.otherFirst > 1) {
    chosen = Worker(open.other) + "'s creation check just before its first " +
             "pass, pass " + std::to_string(open.otherFirst);
  }
  if (open.lastOrders > 1) {
    chosen += std::string(chosen.empty() ? "" : ", and ") +
              "passes 48 to 50 by thread1 first, then thread2";
  }
  const std::string told =
      schedules == 1
          ? "The one schedule that writes exactly this transcript."
          : "One of the " + std::to_string(schedules) +
                " schedules that write exactly this transcript, with " +
                chosen + ".";
  return Wrapped(told + " To step through it:") +
         "  shared-text-explain --replay=" + Schedule(reading) + "\n";
}

std::string Tell(const Reading &reading) {
  const std::string &passes = reading.passes;
  const Open open = OpenIn(reading);
  std::string first = Worker(reading.firstLocker) +
                      " took the lock first: its creation text opens the "
                      "first line.";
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
    char row[64];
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
  std::size_t longest = 1;
  std::size_t longestEnd = 0;  // where the first of the longest runs ends
  int longestRuns = 1;
  std::size_t run = 1;
  for (std::size_t at = 1; at < passes.size(); ++at) {
    const bool same = passes[at] == passes[at - 1];
    run = same ? run + 1 : 1;
    handOffs += same ? 0 : 1;
    if (run > longest) {
      longest = run;
      longestEnd = at;
      longestRuns = 1;
    } else if (run == longest) {
      ++longestRuns;
    }
  }
  const std::string span = "passes " +
                           std::to_string(longestEnd + 2 - longest) + " to " +
                           std::to_string(longestEnd + 1);
  std::string counts = "Of passes 1 to 47, thread1 made " +
                       std::to_string(open.ones) + " and thread2 " +
                       std::to_string(open.twos) + ". The lock changed hands " +
                       std::to_string(handOffs) +
                       (handOffs == 1 ? " time" : " times") + " among them, ";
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
  if (open.otherFirst > 1) {
    unknown += Wrapped("when " + Worker(open.other) +
                           " made its creation check, after " +
                           Worker(reading.firstLocker) + "'s and before pass " +
                           std::to_string(open.otherFirst) +
                           ", its first: it found the text made and left it, "
                           "which shows nowhere.",
                       "- ", "  ");
  }
  told += "\n" + (unknown.empty()
                      ? Wrapped("Nothing is left open: this transcript fixes "
                                "every one of the run's 52 locked steps.")
                      : "What no transcript can tell:\n" + unknown);
  return told;
}

namespace {

// The cells the path goes through, thread1's passes along, thread2's up:
// passes 1 to 47, then 48 to 50 where the counts fix them. Where they do
// not, the passes may go anywhere from the path's end to (25, 25).
struct Path {
  std::vector<std::pair<int, int>> fixed;  // from (0, 0), after each pass
  int ones = 0;                            // where the fixed path ends
  int twos = 0;
  bool open = false;  // whether passes 48 to 50 are left open
};

Path PathOf(const Reading &reading) {
  Path path;
  path.fixed.emplace_back(0, 0);
  std::string passes = reading.passes;
  const Open open = OpenIn(reading);
  path.open = open.lastBy == 0;
  if (!path.open) {
    passes.append(3, open.lastBy);
  }
  for (const char worker : passes) {
    (worker == '1' ? path.ones : path.twos) += 1;
    path.fixed.emplace_back(path.ones, path.twos);
  }
  return path;
}

bool Fixed(const Path &path, int m, int n) {
  return std::find(path.fixed.begin(), path.fixed.end(),
                   std::make_pair(m, n)) != path.fixed.end();
}

bool OpenCell(const Path &path, int m, int n) {
  return path.open && !Fixed(path, m, n) && m >= path.ones && n >= path.twos;
}

// What the drawing's marks stand for, in two lines.
std::pair<std::string, std::string> Legend(char lastBy) {
  if (lastBy == 0) {
    return {"passes 1 to 47, which the transcript fixes",
            "where passes 48 to 50 may go, which it leaves open"};
  }
  return {"passes 1 to 47 as the transcript's lines fix them, and 48 to 50,",
          Worker(lastBy) + "'s, as the counts do"};
}

}  // namespace

std::string Grid(const Reading &reading) {
  const Path path = PathOf(reading);
  const auto [fixed, open] = Legend(OpenIn(reading).lastBy);
  std::string grid =
      Wrapped(
          "The run as a path through the passes each worker had made: "
          "thread1's along, thread2's up. * " +
          fixed + (path.open ? "; ? " : " ") + open + ".") +
      "\n";
  for (int n = PassesEach; n >= 0; --n) {
    char label[8];
    std::snprintf(label, sizeof label, "%2d ", n);
    grid += label;
    for (int m = 0; m <= PassesEach; ++m) {
      grid += Fixed(path, m, n) ? " *" : OpenCell(path, m, n) ? " ?" : " .";
    }
    grid += '\n';
  }
  grid += "    0         5         10        15        20        25\n";
  return grid;
}

namespace {

constexpr int Side = PassesEach * SvgCell;

std::string X(int m) { return std::to_string(SvgMargin + m * SvgCell); }
std::string Y(int n) { return std::to_string(SvgMargin + Side - n * SvgCell); }
std::string Below(int by) { return std::to_string(SvgMargin + Side + by); }
std::string TextAt(const std::string &at, const std::string &words) {
  return "<text " + at + ">" + words + "</text>\n";
}

// The picture up to what a run draws in it: the grid and its axes.
std::string Frame() {
  // Its size, and its own coordinates, in which a page may scale it.
  const std::string Width = std::to_string(Side + 2 * SvgMargin);
  const std::string Height = Below(SvgMargin + 40);
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + Width +
      "\" height=\"" + Height + "\" viewBox=\"0 0 " + Width + " " + Height +
      "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>The run as a path through the passes of both workers</title>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (int i = 0; i <= PassesEach; ++i) {
    svg += "<line x1=\"" + X(i) + "\" y1=\"" + Y(0) + "\" x2=\"" + X(i) +
           "\" y2=\"" + Y(PassesEach) + "\" stroke=\"#ddd\"/>\n";
    svg += "<line x1=\"" + X(0) + "\" y1=\"" + Y(i) + "\" x2=\"" +
           X(PassesEach) + "\" y2=\"" + Y(i) + "\" stroke=\"#ddd\"/>\n";
    if (i % 5 == 0) {
      svg += TextAt(
          "x=\"" + X(i) + "\" y=\"" + Y(-1) + R"(" text-anchor="middle")",
          std::to_string(i));
      svg += TextAt("x=\"" + std::to_string(SvgMargin - 8) + "\" y=\"" + Y(i) +
                        R"(" text-anchor="end" dominant-baseline="middle")",
                    std::to_string(i));
    }
  }
  svg += TextAt("x=\"" + X(PassesEach / 2) + "\" y=\"" + Y(-2) +
                    R"(" text-anchor="middle")",
                "passes thread1 had made");
  svg +=
      TextAt("transform=\"translate(" + std::to_string(SvgMargin - 34) + " " +
                 Y(PassesEach / 2) + ") rotate(-90)\" text-anchor=\"middle\"",
             "passes thread2 had made");
  return svg;
}

}  // namespace

std::string Opening() {
  std::string opening = Banner[0];
  for (int line = 1; line < BannerLines; ++line) {
    opening.append("\n").append(Banner[line]);
  }
  return opening;
}

std::string EmptySvg() { return Frame() + "</svg>\n"; }

std::string Svg(const Reading &reading) {
  const Path path = PathOf(reading);
  std::string svg = Frame();
  // Where passes 48 to 50 may go: the box from the path's end to (25, 25),
  // at least one cell wide and high where open, each open place marked.
  if (path.open) {
    svg += "<rect x=\"" + X(path.ones) + "\" y=\"" + Y(PassesEach) +
           "\" width=\"" + std::to_string((PassesEach - path.ones) * SvgCell) +
           "\" height=\"" + std::to_string((PassesEach - path.twos) * SvgCell) +
           "\" fill=\"#fdb\" stroke=\"#c60\" stroke-width=\"2\" "
           "stroke-dasharray=\"6 4\"/>\n";
    for (int n = path.twos; n <= PassesEach; ++n) {
      for (int m = path.ones; m <= PassesEach; ++m) {
        if (OpenCell(path, m, n)) {
          svg +=
              TextAt("x=\"" + X(m) + "\" y=\"" + Y(n) +
                         R"(" text-anchor="middle" dominant-baseline="middle")",
                     "?");
        }
      }
    }
  }
  svg += R"(<polyline fill="none" stroke="#06c" stroke-width="3" points=")";
  for (const auto &[m, n] : path.fixed) {
    svg += X(m) + "," + Y(n) + " ";
  }
  svg += "\"/>\n";
  const auto [fixed, open] = Legend(OpenIn(reading).lastBy);
  svg += TextAt("x=\"" + X(0) + "\" y=\"" + Below(SvgMargin) + "\"",
                "Solid blue line: " + fixed + (path.open ? "." : ""));
  svg += TextAt(
      "x=\"" + X(0) + "\" y=\"" + Below(SvgMargin + 16) + "\"",
      (path.open ? "Dashed box, each place marked ?: " : "") + open + ".");
  return svg + "</svg>\n";
}

}  // namespace explain
