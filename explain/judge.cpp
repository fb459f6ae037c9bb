// The judge: a transcript read line by line against the frame the program
// writes, the first thing wrong named, or what it fixes of the run.
#include "judge.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "broken_rule.h"
#include "transcript_form.h"

namespace explain {
namespace {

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

std::string Opening() {
  std::string opening = Banner[0];
  for (int line = 1; line < BannerLines; ++line) {
    opening.append("\n").append(Banner[line]);
  }
  return opening;
}

}  // namespace explain
