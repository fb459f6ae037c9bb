/*
 * Runs two workers under one order of steps after another until a run writes a wrong transcript,
 * crashes or hangs, or until no order within the bound or the limit on runs is left, and words the
 * result. A schedule is a string of digits 1 and 2, one for each stop of a run. Search begins with
 * the empty one and, from stops past a run's given digits, queues the same beginning with the
 * other worker chosen. Badly gives an empty string for nothing wrong, and both Search and
 * SteppedReplay go by that. Shortened writes the schedule into the report, and Expanded reads it
 * back for the replay.
 */
#include "consequence.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include "judge.h"
#include "misuse.h"
#include "run.h"
#include "texts.h"

namespace search {

// Undoes Shortened: "1x8,2" becomes eight 1s and a 2, and "12x3" becomes 1222, since a count
// belongs only to the digit just before its x. On bad input it returns nothing and puts the
// reason, with a character position counted from 1, into why; otherwise why is left as it was.
std::optional<std::string> Expanded(const std::string &schedule,
                                    std::string &why) {
  std::string digits;
  for (std::size_t at = 0; at < schedule.size();) {
    const char digit = schedule[at];
    if (digit != '1' && digit != '2') {
      why = "character " + std::to_string(at + 1) + ", '" +
            std::string(1, digit) + "', is not a worker's digit 1 or 2";
      return std::nullopt;
    }
    ++at;
    if (at == schedule.size() || schedule[at] != 'x') {
      digits += digit;
      continue;
    }
    // Stopping after six digits keeps the number within what stoul can hold and one run of digits
    // under a million. In "1x1234567" the 7 is left over, is not a comma, and so is refused below.
    const std::size_t from = ++at;
    while (at < schedule.size() && schedule[at] >= '0' && schedule[at] <= '9' &&
           at - from < 6) {
      ++at;
    }
    if (at == from || (at < schedule.size() && schedule[at] != ',')) {
      why = "character " + std::to_string(at + 1) + ": after " +
            std::string(1, digit) +
            "x comes a count of at most six digits, then a comma or the end";
      return std::nullopt;
    }
    digits.append(std::stoul(schedule.substr(from, at - from)), digit);
    if (at < schedule.size()) {
      ++at;  // the comma
    }
  }
  return digits;
}

// Only runs of eight or more are shortened. The comma keeps the next digit out of the count: eight
// 1s and a 2 give "1x8,2", where "1x82" would read back as eighty-two 1s.
std::string Shortened(const std::string &digits) {
  std::string written;
  for (std::size_t at = 0; at < digits.size();) {
    std::size_t end = at;
    while (end < digits.size() && digits[end] == digits[at]) {
      ++end;
    }
    if (end - at >= 8) {
      written += std::string(1, digits[at]) + "x" + std::to_string(end - at);
      if (end < digits.size()) {
        written += ',';
      }
    } else {
      written.append(end - at, digits[at]);
    }
    at = end;
  }
  return written;
}

std::string TranscriptOf(const Isolated &run) {
  return explain::Opening() + run.output +
         (run.end == Isolated::End::Ended ? explain::Closing : "");
}

// The lines the workers write come after the six of the banner; a line of
// theirs that is not a creation text and three additions is wrong.
std::string Marked(const std::string &transcript) {
  std::string marked;
  std::size_t line = 0;
  for (std::size_t at = 0; at < transcript.size(); ++line) {
    std::size_t end = transcript.find('\n', at);
    if (end == std::string::npos) {
      end = transcript.size();
    }
    const std::string text = transcript.substr(at, end - at);
    // Lines are counted from 0 here, so 0 to 5 are the banner. Empty lines go unmarked, and a last
    // line cut short by a crash or a hang is tested like the others.
    const bool workers = line >= 6 && !text.empty();
    marked += workers && !texts::IsText("\n" + text, 3) ? "  > " : "    ";
    marked += text;
    marked += '\n';
    at = end + 1;
  }
  return marked;
}

std::string Badly(const Isolated &run) {
  switch (run.end) {
    case Isolated::End::Crashed:
      return "it crashes: " + run.detail;
    case Isolated::End::Stuck:
      return "it hangs: " + run.detail;
    case Isolated::End::Endless:
      return "it never ends: " + run.detail;
    // A refused run has no fault to tell. SteppedReplay tests for this end itself before it asks
    // for a verdict.
    case Isolated::End::Refused:
      return "";
    case Isolated::End::Ended:
      break;
  }
  const explain::Judged judged = explain::Judge(TranscriptOf(run));
  std::string wrong =
      judged.problem.empty()
          ? ""
          : "it writes a transcript the program's own loop cannot write: " +
                judged.problem;
  // A broken rule is told first, with its step, and a wrong transcript after it; either alone is
  // enough to make the result non-empty.
  if (run.broken.empty()) {
    return wrong;
  }
  return "at step " + std::to_string(run.brokenAt) + ", " + run.broken +
         (wrong.empty() ? "" : "; " + wrong);
}

namespace {

std::string Choices(const std::vector<Stop> &stops, std::size_t count) {
  std::string digits;
  for (std::size_t at = 0; at < count; ++at) {
    digits += Digit(stops[at].chosen);
  }
  return digits;
}

// Whether going on with worker at this stop preempts the one that went
// last: that one stands before an access and could go on.
bool Preempts(const Stop &stop, int worker) {
  // The first test also guards the indexing, as last is negative while no worker has gone yet.
  // Leaving a worker that cannot go on costs nothing.
  return stop.last >= 0 && worker != stop.last && stop.atAccess[stop.last] &&
         stop.canGo[stop.last];
}

}  // namespace

namespace {

// Whether what the run wrote, or how it ended, is wrong: not a rule broken
// on the way to a right transcript.
bool WroteWrong(const Isolated &run) {
  // A refused run would count as wrong here too, but Search asks only once Badly has found
  // something, which it does not for such a run.
  return run.end != Isolated::End::Ended ||
         !explain::Judge(TranscriptOf(run)).problem.empty();
}

}  // namespace

// Past its given digits a run makes its own choices, so the same key with the same last worker
// should lead round the same loop for ever. If the run ended or got stuck all the same, the key
// left out something that matters, and Search would skip states it has not seen. Stops before
// digits are forced by the schedule and may repeat.
void CheckKeys(const Isolated &run, std::size_t digits) {
  if (run.end != Isolated::End::Ended && run.end != Isolated::End::Stuck) {
    return;
  }
  std::map<std::pair<std::uint64_t, int>, std::size_t> at;
  for (std::size_t stop = digits; stop < run.stops.size(); ++stop) {
    const Stop &it = run.stops[stop];
    if (const auto [was, isNew] = at.emplace(std::pair(it.key, it.last), stop);
        !isNew) {
      const std::string what =
          "the search's key is blind: schedule " +
          Shortened(Choices(run.stops, run.stops.size())) + " is at stop " +
          std::to_string(stop + 1) + " where it was at stop " +
          std::to_string(was->second + 1) + ", and the run still " +
          (run.end == Isolated::End::Stuck ? "hangs" : "ends");
      Misused(what.c_str());
    }
  }
}

Consequence Search(int bound, bool reentrant) {
  Consequence found;
  found.bound = bound;
  found.reentrant = reentrant;
  // A run that broke a rule of the locked step but wrote a right
  // transcript: told only where no run writes a wrong one.
  Consequence ruleOnly = found;
  // Schedules to run, by the preemptions they make: the fewest first, and
  // among those the earliest found first.
  std::vector<std::deque<std::string>> pending(static_cast<std::size_t>(bound) +
                                               1);
  // The empty schedule leaves each choice to the run itself; the other schedules branch off from
  // it.
  pending[0].emplace_back();
  // Each state once: the fewest preemptions it was come to with.
  std::unordered_map<std::uint64_t, int> seen;
  for (std::size_t level = 0; level < pending.size(); ++level) {
    // The queue can grow while it is being emptied, since a branch that costs no preemption joins
    // the same level.
    while (!pending[level].empty() && found.runs < MostRuns) {
      const std::string digits = pending[level].front();
      pending[level].pop_front();
      const Isolated run = RunIsolated(digits, false, reentrant);
      ++found.runs;
      CheckKeys(run, digits.size());
      if (const std::string badly = Badly(run); !badly.empty()) {
        const bool wrong = WroteWrong(run);
        Consequence &it = wrong ? found : ruleOnly;
        if (!it.found) {
          it.found = true;
          it.schedule = Shortened(Choices(run.stops, run.stops.size()));
          it.preemptions = static_cast<int>(level);
          it.badly = badly;
          it.marked = Marked(TranscriptOf(run));
          it.wroteWrong = wrong;
        }
        // Levels go upwards, so the first wrong run has the fewest preemptions and can be returned
        // at once. A run that only broke a rule does not stop the search.
        if (found.found) {
          return found;
        }
      }
      // Earlier stops were branched when the shorter schedule ran; with two workers, the last
      // given digit is itself the other choice there.
      for (std::size_t at = digits.size(); at < run.stops.size(); ++at) {
        const Stop &stop = run.stops[at];
        const auto [was, isNew] = seen.emplace(stop.key, stop.preemptions);
        // A state come to with 2 preemptions and later with 1 is opened again, because one more is
        // then left to spend beyond it.
        if (!isNew && was->second <= stop.preemptions) {
          break;  // the way on from here was taken, or will be
        }
        was->second = stop.preemptions;
        for (int worker = 0; worker < 2; ++worker) {
          if (worker == stop.chosen || !stop.canGo[worker]) {
            continue;
          }
          // With a bound of 2, a stop already at 2 still branches to the other worker if the last
          // one cannot go on, but a preempting branch would make 3 and is dropped.
          const int preemptions =
              stop.preemptions + (Preempts(stop, worker) ? 1 : 0);
          if (preemptions <= bound) {
            pending[static_cast<std::size_t>(preemptions)].push_back(
                Choices(run.stops, at) + Digit(worker));
          }
        }
      }
    }
  }
  // Only a search without a wrong run gets here. The count of runs was kept in found alone, so it
  // is copied over; below the limit, the loops can have ended only by emptying the queues.
  Consequence &told = ruleOnly.found ? ruleOnly : found;
  told.runs = found.runs;
  told.exhausted = found.runs < MostRuns;
  return told;
}

std::string Report(const Consequence &found) {
  const std::string within =
      std::to_string(found.runs) + (found.runs == 1 ? " run" : " runs") +
      (found.exhausted
           ? ", every state with at most " + std::to_string(found.bound) +
                 " preemptions at access steps"
           : ", the most a search makes");
  if (!found.found) {
    return "No run wrote a wrong transcript, crashed or hung (" + within +
           "); the fault is a fault all the same.\n";
  }
  const std::string preemptions =
      found.preemptions == 0
          ? "no preemption"
          : std::to_string(found.preemptions) +
                (found.preemptions == 1 ? " preemption" : " preemptions");
  // The lock option is repeated because the same schedule can go another way under the other lock.
  const std::string replay =
      "  see it step by step: " + std::string(Explainer) +
      " --replay=" + found.schedule +
      (found.reentrant ? " --lock=windows" : "") + "\n";
  if (!found.wroteWrong) {
    return "No run wrote a wrong transcript, crashed or hung (" + within +
           "); the first that broke a rule of the locked step, with " +
           preemptions + " at an access step:\nschedule " + found.schedule +
           ": " + found.badly + "\n" + replay;
  }
  return "What it goes on to do, with " + preemptions +
         " at an access step (the fewest), found in " +
         std::to_string(found.runs) + (found.runs == 1 ? " run" : " runs") +
         ":\nschedule " + found.schedule + ": " + found.badly +
         "\nwhat it wrote (> marks a line the program's loop cannot write):\n" +
         found.marked + replay;
}

std::string ConsequenceOf() {
  if (!CanRunAccessSteps()) {
    return "What the loop goes on to do is not searched in this build: only "
           "a native build on x86-64 without a sanitizer steps one access.\n";
  }
  const Consequence standIn = Search(PreemptionBound, false);
  std::string told = Report(standIn);
  // A worker that takes the lock it holds is stopped by the stand-in's
  // lock, and let in again by a Windows critical section.
  if (standIn.badly.find("the lock it holds itself") != std::string::npos) {
    // This second search hangs on the wording of badly: if the phrase looked for above changes
    // where it is written, the search is silently left out.
    told +=
        "With a Windows critical section, which lets its holder in "
        "again:\n" +
        Report(Search(PreemptionBound, true));
  }
  return told;
}

// Returns 2 for a schedule that cannot be read or is refused, 1 for a run with a fault and 0
// otherwise. As the program, it shows the bare transcript and returns 0 even for a faulty run.
int SteppedReplay(const std::string &schedule, bool asProgram, bool reentrant,
                  std::ostream &shown) {
  std::string why;
  const std::optional<std::string> digits = Expanded(schedule, why);
  if (!digits) {
    shown << "not a schedule: " << why << "\n";
    return 2;
  }
  // What the program would write needs no step told, nor its line.
  const Isolated run = RunIsolated(*digits, !asProgram, reentrant);
  if (asProgram) {
    shown << TranscriptOf(run);
    return run.end == Isolated::End::Refused ? 2 : 0;
  }
  for (const std::string &line : run.told) {
    shown << line << "\n";
  }
  shown << "written:" << (run.output.empty() ? " nothing" : run.output) << "\n";
  if (run.end == Isolated::End::Refused) {
    shown << run.detail << "\n";
    return 2;
  }
  const std::string badly = Badly(run);
  shown << (badly.empty()
                ? "it writes a transcript the program's loop can write"
                : "FAULT: " + badly)
        << "\n";
  // Faults recorded along the way give 1 even where the verdict just shown finds the transcript
  // right.
  return badly.empty() && run.faults.empty() ? 0 : 1;
}

}  // namespace search
