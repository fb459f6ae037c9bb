// Every state a run of the workers can reach from an empty text, and the
// step each worker takes out of each, made by the real workers under the
// controlled services: for the explainer's page, where a learner picks who
// takes the lock next and sees what the workers do.
//
// A state is what ControlledRun::State() tells apart; that a step out of it
// does the same whichever schedule came there is what the search checks
// (tests/schedule_test.cpp), for a loop it passes.
#ifndef SEARCH_GRAPH_H
#define SEARCH_GRAPH_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace search {

// One locked step out of a state, as the replay tells it.
struct Move {
  std::size_t to = 0;   // the state it leads to
  std::string step;     // "thread1's pass 3"
  int pass = 0;         // of the run, by both workers; 0 for a creation check
  std::string action;   // "adds to the text: 44 characters"
  std::string written;  // what it wrote to standard output
};

struct Node {
  std::array<int, 2> steps{};  // locked steps each worker has made
  std::string text;            // the shared text
  std::array<bool, 2> ended{};
  // Where each worker stands in its loop's file (ControlledRun::LineOf):
  // the call of the lock it waits at, "ended", or UnknownLine.
  std::array<std::string, 2> lines;
  // Each worker's step out, if it can; then each one's try that fails.
  std::array<int, 4> moves{-1, -1, -1, -1};
  // Why the run stops here, as the replay shows it but for the schedule it
  // names first ("schedule 11111: "), which is any that comes here: the
  // step that came here broke a rule, or the run ended wrong, or neither
  // worker can take the lock. Empty where the run goes on, or ended as a
  // run must.
  std::string fault;
  bool unexplored = false;  // past the bound: its steps were not tried
};

struct StateGraph {
  // The first: each worker at its first lock, or faulted on its way there.
  std::vector<Node> nodes;
  std::vector<Move> moves;
};

// The most states Reachable visits: those of a loop that keeps counts of
// its own are too many for a page. The program's loop has 4,521; a page
// of more is cut here, where the search (tests/schedule_test.cpp's Bound)
// goes on further, its bound set by the correct loops measured.
constexpr std::size_t MostStates = 16000;

StateGraph Reachable(std::size_t bound = MostStates);

}  // namespace search

#endif
