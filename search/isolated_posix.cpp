// A run with access steps in a child process of its own, over POSIX: the
// child runs it and leaves each stop, step and write in memory it shares
// with its parent as it goes, so that what came before a crash is still
// there; the parent reads them and the way the child ended.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "consequence.h"
#include "loop_line.h"
#include "run.h"
#include "stepped_run.h"

namespace search {
namespace {

// Measured, 2026-12-31, on 15 CPUs: the longest whole run of a lab loop,
// lab/no_lock.cpp's, makes 563 stops, and a search's run takes 1 to 6 ms.
// A run that makes 100,000 goes round without end; one that goes 10 s
// from one stop without the next spins where no stop comes, or waits where
// none is seen, however loaded the machine.
constexpr int MostStops = 100000;
constexpr unsigned MostSeconds = 10;

// What a child tells its parent, as records in memory they share: written
// with no call of the kernel, and left as they were by a crash. A record is
// its tag, its length, a colon and its bytes; the first word counts the
// bytes used.
class Channel {
 public:
  static Channel &Shared() {
    static Channel channel;
    return channel;
  }
  void Clear() { Used() = 0; }
  // In the child. Where the records would outgrow the memory, the run is
  // told as endless, for no run of a loop tells that much.
  void Send(char tag, const std::string &bytes) {
    const std::string record =
        std::string(1, tag) + std::to_string(bytes.size()) + ":" + bytes;
    if (Used() + record.size() > Room - Spare) {
      Put("E38:2 it told more than its parent can read");
      _exit(0);
    }
    Put(record);
  }
  // In the parent, once the child is gone.
  [[nodiscard]] std::string Taken() const {
    return {memory_ + sizeof(std::size_t), Used()};
  }

 private:
  static constexpr std::size_t Room = std::size_t{64} << 20;
  static constexpr std::size_t Spare = 256;  // for the record of the end
  Channel()
      : memory_(static_cast<char *>(
            mmap(nullptr, Room, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))) {
    if (memory_ == MAP_FAILED) {
      std::perror("mmap");
      std::abort();
    }
  }
  [[nodiscard]] std::size_t &Used() const {
    return *reinterpret_cast<std::size_t *>(memory_);
  }
  void Put(const std::string &record) {
    std::memcpy(memory_ + sizeof(std::size_t) + Used(), record.data(),
                record.size());
    Used() += record.size();
  }
  char *memory_;
};

void Send(char tag, const std::string &bytes) {
  Channel::Shared().Send(tag, bytes);
}

constexpr char Separator = '\x1f';  // no text of a run holds one

std::string Fields(std::initializer_list<std::string> fields) {
  std::string joined;
  for (const std::string &field : fields) {
    joined += field;
    joined += Separator;
  }
  return joined;
}

Told ToldOf(const std::string &bytes) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find(Separator, at);
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  Told step;
  step.worker = std::stoi(fields.at(0));
  step.access = fields.at(1) == "1";
  step.told = fields.at(2);
  step.line = fields.at(3);
  step.torn = fields.at(4) == "1";
  step.text = fields.at(5);
  step.written = std::stoul(fields.at(6));
  step.standing[0] = fields.at(7);
  step.standing[1] = fields.at(8);
  return step;
}

std::string Encoded(const Stop &stop) {
  return std::to_string(stop.atAccess[0]) + std::to_string(stop.atAccess[1]) +
         std::to_string(stop.canGo[0]) + std::to_string(stop.canGo[1]) + " " +
         std::to_string(stop.last) + " " + std::to_string(stop.chosen) + " " +
         std::to_string(stop.preemptions) + " " + std::to_string(stop.key);
}

Stop Decoded(const std::string &bytes) {
  Stop stop;
  stop.atAccess[0] = bytes[0] == '1';
  stop.atAccess[1] = bytes[1] == '1';
  stop.canGo[0] = bytes[2] == '1';
  stop.canGo[1] = bytes[3] == '1';
  char *at = nullptr;
  stop.last = static_cast<int>(std::strtol(bytes.c_str() + 5, &at, 10));
  stop.chosen = static_cast<int>(std::strtol(at, &at, 10));
  stop.preemptions = static_cast<int>(std::strtol(at, &at, 10));
  stop.key = std::strtoull(at, &at, 10);
  return stop;
}

// Where a worker that cannot go on stands.
std::string Waits(const SteppedRun &run) {
  std::string who;
  for (int worker = 0; worker < 2; ++worker) {
    if (run.Of(worker).ended) {
      continue;
    }
    const int holder = run.Holder();
    who += (who.empty() ? "" : "; ") + Name(worker) + " waits for ever for " +
           (holder == worker ? "the lock it holds itself"
            : holder >= 0
                ? "the lock " + Name(holder) +
                      (run.Of(holder).ended ? " ended holding" : " holds")
                : "the lock") +
           ", after " + std::to_string(run.Of(worker).steps) + " locked steps";
  }
  return who;
}

[[noreturn]] void Child(const std::string &digits, bool tell, bool reentrant) {
  alarm(MostSeconds);
  SteppedRun run(reentrant, tell);
  std::size_t next = 0;
  std::size_t written = 0;
  std::size_t faults = 0;
  int last = -1;
  int preemptions = 0;
  int steps = 0;
  bool broken = false;
  const auto sendNew = [&] {
    for (; faults < run.Faults().size(); ++faults) {
      if (tell) {
        Send('T', "FAULT: " + run.Faults()[faults]);
      }
      Send('F', run.Faults()[faults]);
    }
    if (run.Output().size() > written) {
      Send('W', run.Output().substr(written));
      written = run.Output().size();
    }
  };
  sendNew();  // on the way to the first stop
  for (;;) {
    if (run.Ended()) {
      Send('E', "0");
      break;
    }
    if (last >= 0 && run.Of(last).spinning) {
      Send('E', "2" + Name(last) +
                    " waits holding the lock: it yielded 10000 times in one "
                    "locked step, and the other cannot take the lock to "
                    "change what it waits for");
      break;
    }
    const bool can[2] = {run.CanGo(0), run.CanGo(1)};
    if (!can[0] && !can[1]) {
      Send('E', "1" + Waits(run));
      break;
    }
    if (steps >= MostStops) {
      Send('E', "2" + Name(last) + " goes round without end: the run made " +
                    std::to_string(MostStops) +
                    " steps, where the longest whole run of a lab loop makes "
                    "563");
      break;
    }
    int chosen = last >= 0 && can[last] ? last : (can[0] ? 0 : 1);
    if (next < digits.size()) {
      chosen = digits[next] - '1';
      if (!can[chosen]) {
        Send('E', "3step " + std::to_string(next + 1) + ": " + Name(chosen) +
                      (run.Of(chosen).ended ? " has ended"
                                            : " waits for the lock, held") +
                      ": the schedule asks for a step this run does not have");
        break;
      }
      ++next;
    }
    Stop stop;
    for (int worker = 0; worker < 2; ++worker) {
      stop.atAccess[worker] = run.AtAccess(worker);
      stop.canGo[worker] = can[worker];
    }
    stop.last = last;
    stop.chosen = chosen;
    stop.preemptions = preemptions;
    stop.key = run.Key();
    Send('P', Encoded(stop));
    if (last >= 0 && chosen != last && stop.atAccess[last] && can[last]) {
      ++preemptions;
    }
    alarm(MostSeconds);  // from each stop: a slow run is no endless one
    const Event event = run.Go(chosen);
    ++steps;
    last = chosen;
    if (tell) {
      Send('T', "step " + std::to_string(steps) + ": " + event.told);
      const std::optional<std::string> text = run.Text();
      Send('S', Fields({std::to_string(chosen), event.access ? "1" : "0",
                        event.told, event.line, text ? "0" : "1",
                        text ? *text : "", std::to_string(run.Output().size()),
                        run.Standing(0), run.Standing(1)}));
    }
    if (!event.broken.empty() && !broken) {
      broken = true;
      Send('B', std::to_string(steps) + " " + event.broken);
      if (tell) {
        Send('T', "FAULT: " + event.broken);
      }
    }
    sendNew();
  }
  sendNew();
  _exit(0);
}

// Reads the records a child left.
void Read(const std::string &got, Isolated &run, bool &ended) {
  for (std::size_t at = 0; at < got.size();) {
    const char tag = got[at];
    const std::size_t colon = got.find(':', at);
    if (colon == std::string::npos) {
      break;
    }
    const std::size_t size = std::stoul(got.substr(at + 1, colon - at - 1));
    if (colon + 1 + size > got.size()) {
      break;  // cut off by the child's end
    }
    const std::string bytes = got.substr(colon + 1, size);
    at = colon + 1 + size;
    switch (tag) {
      case 'P':
        run.stops.push_back(Decoded(bytes));
        break;
      case 'T':
        run.told.push_back(bytes);
        break;
      case 'F':
        run.faults.push_back(bytes);
        if (!run.steps.empty()) {
          run.steps.back().faults.push_back(bytes);
        }
        break;
      case 'S':
        run.steps.push_back(ToldOf(bytes));
        break;
      case 'W':
        run.output += bytes;
        break;
      case 'B':
        run.brokenAt = std::stoi(bytes);
        run.broken = bytes.substr(bytes.find(' ') + 1);
        if (!run.steps.empty()) {
          run.steps.back().faults.push_back(run.broken);
        }
        break;
      case 'E':
        ended = true;
        run.end = static_cast<Isolated::End>(bytes[0] - '0');
        run.detail = bytes.substr(1);
        break;
      default:
        break;
    }
  }
}

// The first lines of what the child said on its standard error.
std::string Said(std::FILE *file) {
  std::rewind(file);
  std::string said;
  char line[512];
  for (int lines = 0; lines < 3 && std::fgets(line, sizeof line, file);
       ++lines) {
    said += line;
  }
  while (!said.empty() && said.back() == '\n') {
    said.pop_back();
  }
  std::replace(said.begin(), said.end(), '\n', ' ');
  return said;
}

}  // namespace

bool CanRunAccessSteps() { return host::guarded_page::CanStep(); }

Isolated RunIsolated(const std::string &digits, bool tell, bool reentrant) {
  Isolated run;
  // What the child says on its standard error, as a crash's words: one file
  // for every child, emptied for each.
  static std::FILE *const said = std::tmpfile();
  if (said == nullptr || ftruncate(fileno(said), 0) != 0) {
    std::perror("a run of its own");
    std::abort();
  }
  std::rewind(said);
  if (tell) {
    // Read once, here: every child of this process then finds it read.
    const std::uintptr_t here[1] = {reinterpret_cast<std::uintptr_t>(&Child)};
    LoopLine(here, 1, reinterpret_cast<std::uintptr_t>(&Thread1Proc));
  }
  Channel::Shared().Clear();
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::abort();
  }
  if (child == 0) {
    dup2(fileno(said), STDERR_FILENO);
    Child(digits, tell, reentrant);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  bool ended = false;
  Read(Channel::Shared().Taken(), run, ended);
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    run.end =
        signal == SIGALRM ? Isolated::End::Endless : Isolated::End::Crashed;
    run.detail = signal == SIGALRM
                     ? "it ran " + std::to_string(MostSeconds) +
                           " s without a step, where a whole run takes a few ms"
                     : "signal " + std::to_string(signal) + " (" +
                           sigdescr_np(signal) + ")";
    if (const std::string words = Said(said); !words.empty()) {
      run.detail += ", saying \"" + words + "\"";
    }
  } else if (!ended) {
    run.end = Isolated::End::Crashed;
    run.detail = "it exited with status " +
                 std::to_string(WEXITSTATUS(status)) + " before its end";
    if (const std::string words = Said(said); !words.empty()) {
      run.detail += ", saying \"" + words + "\"";
    }
  }
  return run;
}

}  // namespace search
