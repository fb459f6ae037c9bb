// shared-text-explain: reads a transcript of shared-text-demo and says what
// it tells of the run that wrote it, draws the run, and gives a schedule
// that writes exactly this transcript; --replay steps through a schedule
// with the real workers.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "input.h"
#include "run.h"
#include "transcript.h"

namespace {

constexpr int Usage = 2;
constexpr int Unreadable = 3;  // the transcript could not be read at all
constexpr int Unwritten = 4;   // what it says could not all be written

const char *const Help =
    "usage: shared-text-explain [--svg FILE] [TRANSCRIPT]\n"
    "       shared-text-explain --replay=DIGITS\n"
    "Reads a transcript of shared-text-demo (from the file, or standard "
    "input),\njudges it, tells who made passes 1 to 47 of the run, draws the "
    "run, and\ngives a schedule that writes exactly this transcript; "
    "--svg also draws it\nas an SVG picture in FILE. Exit 0 for a transcript "
    "the program can write,\n1 for one it cannot, 2 for a usage error, 3 for "
    "a transcript that cannot\nbe read, 4 where what it says (or the picture) "
    "cannot be written.\n"
    "--replay=DIGITS (or --replay DIGITS) runs the real workers one locked "
    "step\nat a time as DIGITS name them, 1 or 2 for each step (26 of each in "
    "a whole run\nof the program's loop), and prints every step and what it "
    "writes; fewer stop\nthe run part-way, and none (--replay=) runs each "
    "worker only up to its first\nlock. Exit 0 if every step kept the rules, "
    "1 on a fault, 2 on a schedule that\ncannot be run, 4 where what it shows "
    "cannot be written.\n";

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

int Replay(const std::string &schedule) {
  if (const std::string why = controlled::Unrunnable(schedule); !why.empty()) {
    std::cerr << "shared-text-explain: " << why << "\n";
    return Usage;
  }
  std::ostringstream shown;  // the run takes standard output while it lives
  const int status = controlled::Replayed(schedule, shown);
  std::cout << shown.str();
  if (status == Usage) {
    std::cerr << "shared-text-explain: the schedule asks for more lock steps "
                 "than this loop takes\n";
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

}  // namespace

int main(int argc, char **argv) {
  std::string svgFile;
  std::string inputFile;
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--help" || arg == "-h") {
      std::cout << Help;
      return Said(0);
    }
    if (arg.rfind("--replay=", 0) == 0 && argc == 2) {
      return Replay(arg.substr(9));
    }
    if (arg == "--replay" && argc == 3 && at == 1) {
      return Replay(argv[2]);
    }
    if (arg == "--svg" && at + 1 < argc && svgFile.empty()) {
      svgFile = argv[++at];
    } else if (arg.rfind("--svg=", 0) == 0 && svgFile.empty() &&
               arg.size() > 6) {
      svgFile = arg.substr(6);
    } else if (!arg.empty() && arg[0] != '-' && inputFile.empty()) {
      inputFile = arg;
    } else {
      return Refuse("cannot take \"" + arg + "\" here");
    }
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
  std::cout << "A well-formed transcript"
            << (reading.lineEnd == "\r\n" ? ", lines ended in CR LF" : "")
            << ".\n\n"
            << explain::Tell(reading) << "\n"
            << explain::Grid(reading) << "\n"
            << explain::ScheduleTold(reading);
  if (!svgFile.empty()) {
    std::ofstream svg(svgFile, std::ios::binary);
    svg << explain::Svg(reading);
    svg.close();  // what the file system refuses may show only as it closes
    if (!svg) {
      std::cerr << "shared-text-explain: cannot write " << svgFile << "\n";
      return Said(Unwritten);
    }
    std::cout << "The picture is in " << svgFile << ".\n";
  }
  return Said(0);
}
