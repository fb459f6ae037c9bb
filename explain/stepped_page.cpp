#include "stepped_page.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "consequence.h"
#include "judge.h"
#include "page.h"

namespace explain {

// stepped_page.html and page.html, as the build puts them in the program.
extern const unsigned char SteppedPageTemplate[];
extern const std::size_t SteppedPageTemplateSize;
extern const unsigned char PageTemplate[];
extern const std::size_t PageTemplateSize;

namespace {

std::string List(const std::vector<std::string> &texts) {
  std::string list;
  for (const std::string &text : texts) {
    list += (list.empty() ? "" : ",") + Quoted(text);
  }
  return "[" + list + "]";
}

// What the program has written by a step, its wrong lines marked as the
// search marks them: once for each length written, for most steps write
// nothing.
class Writes {
 public:
  explicit Writes(const search::Isolated &run) : run_(run) {}
  int operator()(std::size_t written, bool closed) {
    const auto [at, isNew] = numbers_.emplace(std::make_pair(written, closed),
                                              static_cast<int>(marked_.size()));
    if (isNew) {
      marked_.push_back(search::Marked(Opening() +
                                       run_.output.substr(0, written) +
                                       (closed ? Closing : "")));
    }
    return at->second;
  }
  [[nodiscard]] std::string Json() const { return List(marked_); }

 private:
  const search::Isolated &run_;
  std::map<std::pair<std::size_t, bool>, int> numbers_;
  std::vector<std::string> marked_;
};

// The faults said before the first step: on the way to the first stop.
std::vector<std::string> FaultsBefore(const search::Isolated &run) {
  std::vector<std::string> faults;
  const std::string fault = "FAULT: ";
  for (const std::string &told : run.told) {
    if (told.rfind("step ", 0) == 0) {
      break;
    }
    if (told.rfind(fault, 0) == 0) {
      faults.push_back(told.substr(fault.size()));
    }
  }
  return faults;
}

// A step as the page reads it: who, what kind, what it said and where,
// the text it left, what was written, where each stands, its faults.
std::string StepJson(int worker, bool access, const std::string &said,
                     const std::string &line, bool torn,
                     const std::string &text, std::size_t written,
                     const std::string (&standing)[2],
                     const std::vector<std::string> &faults, int writes) {
  return "[" + std::to_string(worker) + "," + (access ? "1" : "0") + "," +
         Quoted(said) + "," + Quoted(line) + "," + (torn ? "1" : "0") + "," +
         Quoted(text) + "," + std::to_string(written) + "," +
         Quoted(standing[0]) + "," + Quoted(standing[1]) + "," + List(faults) +
         "," + std::to_string(writes) + "]";
}

std::string Steps(const search::Isolated &run, Writes &writes) {
  const std::vector<search::Told> &steps = run.steps;
  const bool closed = run.end == search::Isolated::End::Ended;
  // Before the first step each worker stands where its first step is, for
  // a worker stands still until it goes on.
  std::string first[2];  // nothing: not known, for no step was made
  for (int worker = 0; worker < 2; ++worker) {
    const auto made = std::find_if(
        steps.begin(), steps.end(),
        [worker](const search::Told &step) { return step.worker == worker; });
    if (made != steps.end()) {
      first[worker] = made->line;
    } else if (!steps.empty()) {
      first[worker] = steps.front().standing[worker];
    }
  }
  const std::size_t before = steps.empty() ? run.output.size() : 0;
  std::string json = StepJson(-1, false, "before the first step:", "", false,
                              "", before, first, FaultsBefore(run),
                              writes(before, closed && steps.empty()));
  for (std::size_t at = 0; at < steps.size(); ++at) {
    const search::Told &step = steps[at];
    json +=
        "," + StepJson(step.worker, step.access,
                       "step " + std::to_string(at + 1) + ": " + step.told,
                       step.line, step.torn, step.text, step.written,
                       step.standing, step.faults,
                       writes(step.written, closed && at + 1 == steps.size()));
  }
  return "[" + json + "]";
}

// How the run ended, as the replay says it last.
std::string Ending(const search::Isolated &run) {
  if (run.end == search::Isolated::End::Refused) {
    return run.detail;
  }
  const std::string badly = search::Badly(run);
  return badly.empty() ? "it writes a transcript the program's loop can write"
                       : "FAULT: " + badly;
}

}  // namespace

bool HasAccessStep(const search::Isolated &run) {
  return std::any_of(run.steps.begin(), run.steps.end(),
                     [](const search::Told &step) { return step.access; });
}

std::string SteppedPage(const std::string &schedule,
                        const std::string &explainer,
                        const search::Isolated &run) {
  Writes writes(run);
  const std::string steps = Steps(run, writes);
  const bool closed = run.end == search::Isolated::End::Ended;
  const std::string data = "{\"schedule\":" + Quoted(schedule) +
                           ",\"explainer\":" + Quoted(explainer) +
                           ",\"opening\":" + Quoted(Opening()) +
                           ",\"output\":" + Quoted(run.output) +
                           ",\"closing\":" + Quoted(closed ? Closing : "") +
                           ",\"end\":" + Quoted(Ending(run)) + "," +
                           LoopJson() + ",\"steps\":" + steps +
                           ",\"writes\":" + writes.Json() + "}";
  std::string html(SteppedPageTemplate,
                   SteppedPageTemplate + SteppedPageTemplateSize);
  // The look of the locked steps' page, from its own rules: one place for it.
  const std::string page(PageTemplate, PageTemplate + PageTemplateSize);
  const std::string open = "<style>\n";
  const std::size_t from = page.find(open) + open.size();
  Put(html, "@STYLE@", page.substr(from, page.find("</style>") - from));
  Put(html, "@CODE_PANEL@", CodePanel());
  Put(html, "@CHALLENGE@", ChallengePanel());
  Put(html, "@RUN@", data);
  return html;
}

}  // namespace explain
