// What a loop that touches the text with the lock free goes on to do: runs
// with access steps (stepped_run.h), each in a process of its own so that a
// crash or a torn heap ends that run only, searched fewest preemptions
// first for one that ends badly. Natively on x86-64 only, without the
// sanitizers (host::guarded_page::CanStep).
//
// A schedule names the worker that goes on at each stop, locked step or
// access step, as a digit: "1122". A run of one digit may be written
// DIGITxCOUNT, with a comma after the count where more follows:
// "1x57,2x212,1" is fifty-seven 1s, 212 2s and a 1. Where the digits run
// out the run goes on without preemption: the worker that went last goes on
// while it can, then the other.
#ifndef SEARCH_CONSEQUENCE_H
#define SEARCH_CONSEQUENCE_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace search {

// Whether this build can run access steps at all.
bool CanRunAccessSteps();

// The digits a schedule names, or nothing, with why in why: the place of
// the first character that is not a digit 1 or 2, or a count.
std::optional<std::string> Expanded(const std::string &schedule,
                                    std::string &why);
// The digits written short: every run of 8 or more as DIGITxCOUNT.
std::string Shortened(const std::string &digits);

// One stop of a run: who could go on, who went.
struct Stop {
  bool atAccess[2] = {false, false};
  bool canGo[2] = {false, false};
  int last = -1;  // the worker that went before, or -1
  int chosen = -1;
  int preemptions = 0;  // before this stop's choice
  std::uint64_t key = 0;
};

// One step of a run told, for the page: who made it, where, and what it
// left.
struct Told {
  int worker = 0;
  bool access = false;
  std::string told;                 // as the replay says it, without "step N: "
  std::string line;                 // where in the loop's source the worker was
  bool torn = false;                // the text no longer reads as one
  std::string text;                 // after the step
  std::size_t written = 0;          // bytes the workers wrote by its end
  std::string standing[2];          // where each worker stands after it
  std::vector<std::string> faults;  // first seen in it
};

// How a run in a process of its own ended.
struct Isolated {
  enum class End { Ended, Stuck, Endless, Refused, Crashed };
  End end = End::Crashed;
  std::string detail;  // who waits, the signal and what it said, ...
  std::vector<Stop> stops;
  std::string output;             // what the workers wrote, as far as they came
  std::string broken;             // the first rule of the locked step broken
  int brokenAt = 0;               // at that step, counted from 1
  std::vector<std::string> told;  // each step as the replay tells it
  std::vector<Told> steps;        // the same, for the page
  std::vector<std::string> faults;  // what the services saw
};

// Runs the digits, then on without preemption, in a child process; with a
// reentrant lock, as Windows' is, where the stand-in's stops its holder.
Isolated RunIsolated(const std::string &digits, bool tell,
                     bool reentrant = false);

// A run that ended badly, in words, or nothing: the rule it broke, the
// transcript it wrote that the program's loop cannot write, the crash, the
// hang, or the wait for ever.
std::string Badly(const Isolated &run);

// The whole transcript the program would write with that run's lines, and
// the same with its wrong lines marked.
std::string TranscriptOf(const Isolated &run);
std::string Marked(const std::string &transcript);

struct Consequence {
  bool found = false;
  std::string schedule;  // shortened
  int preemptions = 0;
  std::string badly;
  std::string marked;       // the transcript, its wrong lines marked
  int runs = 0;             // runs made
  int bound = 0;            // the most preemptions tried
  bool reentrant = false;   // with Windows' lock
  bool wroteWrong = false;  // not only a rule broken on the way
  bool exhausted = false;   // every state within the bound was run
};

// The most preemptions a search tries, and the most runs it makes.
constexpr int PreemptionBound = 2;
constexpr int MostRuns = 1000;

// Every schedule with no preemption at an access step, then one, then two,
// each state once, until a run writes a wrong transcript, crashes or
// hangs; failing that, the first that broke a rule of the locked step.
// With a reentrant lock, as Windows' is.
Consequence Search(int bound, bool reentrant);

// The premise of the search's merging, checked on each run it makes: past
// the schedule's own digits a run goes on by its stops alone, so one that
// comes back to a stop it was at (the same key, the same worker before it)
// goes round for ever. One that came back and still ended, or hung, shows
// a key blind to something the run went on by: the search stops there, by
// abort, naming both stops, rather than merge runs that go on differently.
// Blindness that shows only across two runs it cannot see.
void CheckKeys(const Isolated &run, std::size_t digits);

// The search's answer for a learner: the schedule, what it wrote or how it
// ended, the replay command; or that nothing went wrong within the bound.
std::string Report(const Consequence &found);

// What a loop goes on to do, once the search over its locked steps has
// found it at fault: the search above, with the stand-in's lock and, where
// a worker waits for the lock it holds itself, with Windows'. Each with the
// replay command that shows it.
std::string ConsequenceOf();

// The replay of a schedule with access steps: each step, then what was
// written and how the run ended. Exit status as Replayed's (run.h); with
// asProgram, only the bytes the program would write on that schedule.
int SteppedReplay(const std::string &schedule, bool asProgram, bool reentrant,
                  std::ostream &shown);

}  // namespace search

#endif
