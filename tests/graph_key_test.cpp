// The graph's key for a state: a step that breaks a rule and leaves the
// state a sound step leaves is a state of its own, that stops the run
// there, and the sound one goes on. Run on
// tests/wrong_loops/move_when_added_to.cpp, where thread2's creation check
// moves the text out of its room only where it found it added to:
// 112 comes by that fault to the state 121 comes to soundly.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

#include "graph.h"
#include "run.h"
#include "texts.h"

namespace {

using search::ControlledRun;
using search::Node;
using search::Reachable;
using search::Replay;
using search::StateGraph;
using texts::Text;

const std::string Moved =
    "thread2 moved the shared text's characters from where reserve put them "
    "(a reallocation), in its creation check";

// The node a schedule of locked steps leads to from the first, or none where
// a worker has no step there.
const Node *Walk(const StateGraph &graph, const std::string &schedule) {
  std::size_t at = 0;
  for (const char digit : schedule) {
    const int move =
        graph.nodes.at(at).moves.at(static_cast<std::size_t>(digit - '1'));
    if (move < 0) {
      return nullptr;
    }
    at = graph.moves.at(static_cast<std::size_t>(move)).to;
  }
  return &graph.nodes.at(at);
}

// The state a schedule leaves as the search keys it, and its fault.
std::string StateAfter(const std::string &schedule, std::string &fault) {
  ControlledRun run(true);
  fault = Replay(run, schedule);
  return run.State();
}

struct Case {
  const char *schedule;
  std::array<int, 2> steps;
  std::string text;
  std::string fault;  // as the page tells it: without the schedule
};

const Case Cases[] = {
    {"12", {1, 1}, Text('1', ""), ""},
    {"21", {1, 1}, Text('2', ""), ""},
    {"121", {2, 1}, Text('1', "1"), ""},
    {"112", {2, 1}, Text('1', "1"), Moved},
    {"1211", {3, 1}, Text('1', "11"), ""},
    {"1112", {3, 1}, Text('1', "11"), Moved},
    {"2111", {3, 1}, Text('2', "11"), ""},
};

// The premise: by its fault and by sound steps the run comes to one state,
// as the search keys it.
TEST(GraphKey, TheFaultLeavesTheStateASoundStepLeaves) {
  for (const auto &[faulty, sound] :
       {std::pair<const char *, const char *>{"112", "121"},
        std::pair<const char *, const char *>{"1112", "1211"}}) {
    std::string faultOf;
    std::string faultOfSound;
    const std::string faultyState = StateAfter(faulty, faultOf);
    EXPECT_EQ(faultyState, StateAfter(sound, faultOfSound)) << faulty;
    EXPECT_NE(faultOf.find(Moved), std::string::npos)
        << faulty << ": " << faultOf;
    EXPECT_EQ(faultOfSound, "") << sound;
  }
}

TEST(GraphKey, TellsTheFaultyArrivalFromTheSoundOne) {
  const StateGraph graph = Reachable();
  for (const Case &each : Cases) {
    const Node *node = Walk(graph, each.schedule);
    ASSERT_NE(node, nullptr) << each.schedule;
    EXPECT_EQ(node->steps, each.steps) << each.schedule;
    EXPECT_EQ(node->text, each.text) << each.schedule;
    EXPECT_EQ(node->fault, each.fault) << each.schedule;
    // A run stops at its fault, and goes on from a sound step.
    const bool goesOn = node->moves[0] >= 0 || node->moves[1] >= 0;
    EXPECT_EQ(goesOn, each.fault.empty()) << each.schedule;
  }
  EXPECT_NE(Walk(graph, "112"), Walk(graph, "121"));
}

}  // namespace
