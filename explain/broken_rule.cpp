// Which rule of the locked step a transcript breaks. The frame tells only
// that a transcript is wrong; a broken worker loop (lab/) leaves its own
// marks in the worker lines, and these name the rule it broke. Each reading
// below is the likeliest of those marks, not a proof: a transcript is one
// run's outcome, not its schedule.
#include "broken_rule.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transcript_form.h"

namespace explain {
namespace {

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

}  // namespace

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

}  // namespace explain
