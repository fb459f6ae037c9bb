// shared-text-explain: reads a transcript of shared-text-demo and says what
// it tells of the run that wrote it, draws the run, and gives a schedule
// that writes exactly this transcript; --replay steps through a schedule
// with the real workers.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "consequence.h"
#include "graph.h"
#include "input.h"
#include "page.h"
#include "run.h"
#include "stepped_page.h"
#include "transcript.h"

namespace {

constexpr int Usage = 2;
constexpr int Unreadable = 3;  // the transcript could not be read at all
constexpr int Unwritten = 4;   // what it says could not all be written

const char *const Help =
    "usage: shared-text-explain [--svg FILE] [--html FILE] [TRANSCRIPT]\n"
    "       shared-text-explain [--html FILE] --replay=DIGITS\n"
    "       shared-text-explain --replay=DIGITS [--as-program] "
    "[--lock=windows]\n"
    "Reads a transcript of shared-text-demo (from the file, or standard "
    "input),\n"
    "judges it, tells who made passes 1 to 47 of the run, draws the run, and\n"
    "gives a schedule that writes exactly this transcript; --svg also draws "
    "it\n"
    "as an SVG picture in FILE. Exit 0 for a transcript the program can "
    "write,\n"
    "1 for one it cannot, 2 for a usage error, 3 for a transcript that cannot\n"
    "be read, 4 where what it says (or the picture or the page) cannot be\n"
    "written.\n"
    "--replay=DIGITS (or --replay DIGITS) runs the real workers one locked "
    "step\n"
    "at a time as DIGITS name them, 1 or 2 for each step (26 of each in a "
    "whole run\n"
    "of the program's loop), and prints every step and what it writes; fewer "
    "stop\n"
    "the run part-way, and none (--replay=) runs each worker only up to its "
    "first\n"
    "lock. Exit 0 if every step kept the rules, 1 on a fault, 2 on a schedule "
    "that\n"
    "cannot be run, 4 where what it shows cannot be written.\n"
    "A loop that touches the text with the lock free, or breaks a rule, is\n"
    "replayed on past the fault to the end of its run, each touch an access\n"
    "step of its own with its line: then a digit names the worker that goes "
    "on at\n"
    "each stop, DIGITxCOUNT (then a comma) COUNT of them, and where the "
    "digits\n"
    "run out the worker that went last goes on. --as-program writes only what "
    "the\n"
    "program would write on that schedule; --lock=windows lets a worker take "
    "the\n"
    "lock it holds again, as a Windows critical section does.\n"
    "--html FILE also writes a page to FILE, for a browser, that steps "
    "through\n"
    "the schedule given, or the one that writes the transcript, as the real\n"
    "workers take it, and lets you choose who takes the lock next from any "
    "step;\n"
    "for a schedule with access steps, or one whose locked steps end at a "
    "touch with\n"
    "the lock free, it steps through that run to its end instead.\n";

// The status, once all that was said is written: a full disk or a broken
// device must not pass for an explanation given.
int Said(int status) {
  if (!std::cout.flush()) {
    std::cerr << "shared-text-explain: cannot write standard output\n";
    return Unwritten;
  }
  return status;
}

int Refuse(const std::string &why) {
  std::cerr << "shared-text-explain: " << why << "\n" << Help;
  return Usage;
}

// The page, if a file is named for it: made before anything is said, for
// its runs take standard output over while they live.
std::string PageFor(const std::string &file, const explain::PageOf &page) {
  return file.empty() ? "" : explain::Page(page, search::Reachable());
}

// Writes what to file and says where it is; false, said why, where it
// cannot be written.
bool Written(const std::string &file, const std::string &what,
             const char *name) {
  std::ofstream out(file, std::ios::binary);
  out << what;
  out.close();  // what the file system refuses may show only as it closes
  if (!out) {
    std::cerr << "shared-text-explain: cannot write " << file << "\n";
    return false;
  }
  std::cout << "The " << name << " is in " << file << ".\n";
  return true;
}

// A replay with access steps, each in a process of its own.
int SteppedReplay(const std::string &schedule, bool asProgram,
                  bool windowsLock) {
  if (!search::CanRunAccessSteps()) {
    std::cerr << "shared-text-explain: this build cannot step one access: "
                 "only a native build on x86-64 without a sanitizer can\n";
    return Usage;
  }
  std::ostringstream shown;
  const int status =
      search::SteppedReplay(schedule, asProgram, windowsLock, shown);
  std::cout << shown.str();
  return Said(status);
}

const char *const OnPast =
    "\nOn past the fault: the same digits from the start, each touch with the "
    "lock free a\nstep of its own, and where they run out the worker that "
    "went last goes on:\n";

// The page of a run with access steps, written after what the replay of
// it says (and what was said before it).
int SteppedPage(const std::string &schedule, const std::string &htmlFile,
                const std::string &before, const search::Isolated &run) {
  const std::string html =
      explain::SteppedPage(schedule, search::Explainer, run);
  std::cout << before;
  const int status = SteppedReplay(schedule, false, false);
  if (status == Unwritten || !Written(htmlFile, html, "page")) {
    return Said(Unwritten);
  }
  return Said(status);
}

int SteppedPage(const std::string &schedule, const std::string &htmlFile) {
  std::string why;
  const std::optional<std::string> digits = search::Expanded(schedule, why);
  if (!search::CanRunAccessSteps() || !digits) {
    return SteppedReplay(schedule, false, false);  // which says why not
  }
  return SteppedPage(schedule, htmlFile, "",
                     search::RunIsolated(*digits, true));
}

int Replay(const std::string &schedule, const std::string &htmlFile,
           bool asProgram, bool windowsLock) {
  if (asProgram || windowsLock || schedule.find('x') != std::string::npos) {
    return htmlFile.empty() ? SteppedReplay(schedule, asProgram, windowsLock)
                            : SteppedPage(schedule, htmlFile);
  }
  if (const std::string why = search::Unrunnable(schedule); !why.empty()) {
    std::cerr << "shared-text-explain: " << why << "\n";
    return Usage;
  }
  std::ostringstream shown;  // the run takes standard output while it lives
  std::string refused;
  const int status = search::Replayed(schedule, shown, refused);
  // Past a fault the run goes on, access step by access step, where it can:
  // not past a failed try, which runs with access steps do not make.
  const bool onPast = status == 1 && search::CanRunAccessSteps() &&
                      schedule.find_first_of("ab") == std::string::npos;
  if (onPast && !htmlFile.empty()) {
    // The locked steps' page cannot show a loop past a touch with the lock
    // free: there the page is of the run with access steps.
    const search::Isolated run = search::RunIsolated(schedule, true);
    if (explain::HasAccessStep(run)) {
      return SteppedPage(schedule, htmlFile, shown.str() + OnPast, run);
    }
  }
  explain::PageOf page;
  page.schedule = schedule;
  page.picture = explain::EmptySvg();
  page.explainer = search::Explainer;
  const std::string html = PageFor(htmlFile, page);
  std::cout << shown.str();
  if (onPast && htmlFile.empty()) {
    std::cout << OnPast;
    const int after = SteppedReplay(schedule, false, false);
    return after == Unwritten ? after : status;
  }
  if (!refused.empty()) {
    std::cerr << "shared-text-explain: " << refused << "\n";
  }
  if (!htmlFile.empty() && !Written(htmlFile, html, "page")) {
    return Said(Unwritten);
  }
  return Said(status);
}

// At most one byte more than a transcript may have, so that reading ends.
bool ReadAll(std::istream &in, std::string &text) {
  text.clear();
  char block[4096];
  while (text.size() <= explain::MostBytes &&
         in.read(block, sizeof block).gcount() > 0) {
    text.append(block, static_cast<std::size_t>(in.gcount()));
  }
  return !in.bad();
}

// The file an option names, as "--svg FILE" or "--svg=FILE", taken once.
bool FileOption(const std::string &name, char **argv, int argc, int &at,
                std::string &file) {
  const std::string arg = argv[at];
  if (!file.empty()) {
    return false;
  }
  if (arg == name && at + 1 < argc) {
    file = argv[++at];
  } else if (arg.rfind(name + "=", 0) == 0 && arg.size() > name.size() + 1) {
    file = arg.substr(name.size() + 1);
  }
  return !file.empty();
}

}  // namespace

int main(int argc, char **argv) {
  std::string svgFile;
  std::string htmlFile;
  std::string inputFile;
  bool replay = false;
  bool asProgram = false;
  bool windowsLock = false;
  std::string schedule;
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--help" || arg == "-h") {
      std::cout << Help;
      return Said(0);
    }
    if (!replay && arg.rfind("--replay=", 0) == 0) {
      replay = true;
      schedule = arg.substr(9);
    } else if (!replay && arg == "--replay" && at + 1 < argc) {
      replay = true;
      schedule = argv[++at];
    } else if (arg == "--as-program" && !asProgram) {
      asProgram = true;
    } else if (arg == "--lock=windows" && !windowsLock) {
      windowsLock = true;
    } else if (FileOption("--svg", argv, argc, at, svgFile) ||
               FileOption("--html", argv, argc, at, htmlFile)) {
      continue;
    } else if (!arg.empty() && arg[0] != '-' && inputFile.empty()) {
      inputFile = arg;
    } else {
      return Refuse("cannot take \"" + arg + "\" here");
    }
  }
  // A file named twice would be written over what was read or written.
  const bool svgTwice = !svgFile.empty() && svgFile == inputFile;
  if (svgTwice ||
      (!htmlFile.empty() && (htmlFile == inputFile || htmlFile == svgFile))) {
    return Refuse("cannot write \"" + (svgTwice ? svgFile : htmlFile) +
                  "\" over the transcript or the picture");
  }
  if (replay) {
    if (!svgFile.empty() || !inputFile.empty()) {
      return Refuse("cannot take \"--replay\" here");
    }
    if (!htmlFile.empty() && (asProgram || windowsLock)) {
      return Refuse("cannot take --as-program or --lock=windows with --html");
    }
    return Replay(schedule, htmlFile, asProgram, windowsLock);
  }
  if (asProgram || windowsLock) {
    return Refuse("--as-program and --lock=windows go with --replay");
  }

  std::string transcript;
  if (inputFile.empty()) {
    explain::ReadStandardInputAsBytes();
    // std::cin reads through C's stdin, which alone keeps a read error
    // (a directory given as input, say): the stream takes it for the end.
    if (!ReadAll(std::cin, transcript) || std::ferror(stdin) != 0) {
      std::cerr << "shared-text-explain: cannot read standard input\n";
      return Unreadable;
    }
  } else {
    std::ifstream file(inputFile, std::ios::binary);
    if (!file || !ReadAll(file, transcript)) {
      std::cerr << "shared-text-explain: cannot read " << inputFile << "\n";
      return Unreadable;
    }
  }

  const explain::Judged judged = explain::Judge(transcript);
  if (!judged.problem.empty()) {
    std::cerr << "shared-text-explain: not a transcript that shared-text-demo "
                 "can write: "
              << judged.problem << "\n";
    if (!judged.brokenRule.empty()) {
      std::cerr << "shared-text-explain: the locked step broken: "
                << judged.brokenRule << "\n";
    }
    return 1;
  }
  const explain::Reading &reading = judged.reading;
  explain::PageOf page;
  page.source = inputFile.empty() ? "the transcript read from standard input"
                                  : "the transcript in " + inputFile;
  for (const char each : transcript) {
    if (each != '\r') {  // a transcript judged well formed has no other CR
      page.transcript += each;
    }
  }
  page.schedule = explain::Schedule(reading);
  page.picture = explain::Svg(reading);
  page.explainer = search::Explainer;
  const std::string html = PageFor(htmlFile, page);
  std::cout << "A well-formed transcript"
            << (reading.lineEnd == "\r\n" ? ", lines ended in CR LF" : "")
            << ".\n\n"
            << explain::Tell(reading) << "\n"
            << explain::Grid(reading) << "\n"
            << explain::ScheduleTold(reading);
  if ((!svgFile.empty() &&
       !Written(svgFile, explain::Svg(reading), "picture")) ||
      (!htmlFile.empty() && !Written(htmlFile, html, "page"))) {
    return Said(Unwritten);
  }
  return Said(0);
}
