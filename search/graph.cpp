#include "graph.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run.h"

namespace search {

namespace {

// A fault told without the schedule that came to it, which the page names
// as it shows the steps: many schedules may come to the same state.
std::string Told(const ControlledRun &run, const std::string &fault) {
  const std::string came =
      "schedule " +
      (run.Schedule().empty() ? std::string("(no locked step yet)")
                              : run.Schedule()) +
      ": ";
  return fault.rfind(came, 0) == 0 ? fault.substr(came.size()) : fault;
}

// Depth first, each state once: a run goes on while it comes to new
// states, and each step it passes by is taken later, in a run replayed
// from an empty text to the state it leaves. Only one run may exist at a
// time, so each lives in one turn of the loop.
class Builder {
 public:
  explicit Builder(std::size_t bound) : bound_(bound) {}

  StateGraph Build() {
    pending_.emplace_back(Start, 0);
    while (!pending_.empty()) {
      const auto [node, choice] = pending_.back();
      pending_.pop_back();
      ControlledRun run(true);  // the page marks where each worker waits
      if (node == Start) {
        // A worker's fault on its way to its first lock ends the run there.
        const std::string fault = Told(run, WithoutReplay(Replay(run, "")));
        if (!fault.empty()) {
          Add(run, fault, "");
          break;
        }
        GoOn(run, Add(run, "", "").first);
        continue;
      }
      Replay(run, schedules_[node]);  // it came there without a fault
      if (const auto [to, isNew] = Take(run, node, choice); isNew) {
        GoOn(run, to);
      }
    }
    return std::move(graph_);
  }

 private:
  static constexpr std::size_t Start = SIZE_MAX;  // as a node: none yet

  // The node for the run's state, and whether it is new.
  std::pair<std::size_t, bool> Add(const ControlledRun &run,
                                   const std::string &fault,
                                   const std::string &schedule) {
    // A step that broke a rule may leave a state a sound step leaves too.
    const std::string key =
        fault.empty() ? run.State() : run.State() + "|fault " + fault;
    const auto [at, isNew] = index_.emplace(key, graph_.nodes.size());
    if (!isNew) {
      return {at->second, false};
    }
    Node node;
    node.steps = {run.StepsOf(0), run.StepsOf(1)};
    node.ended = {run.EndedOf(0), run.EndedOf(1)};
    node.lines = {run.LineOf(0), run.LineOf(1)};
    const bool any = Can(run, 0) || Can(run, 1);
    node.text = run.Text();
    node.fault = fault;
    if (fault.empty() && run.Ended()) {
      node.fault = Told(run, WithoutReplay(run.Finish()));
    } else if (fault.empty() && !any) {
      node.fault = Told(run, WithoutReplay(run.Stuck()));
    }
    graph_.nodes.push_back(node);
    schedules_.push_back(schedule);
    return {at->second, true};
  }

  // Whether the run can make the choice: a worker's step (0 or 1), or its
  // try that fails (2 or 3).
  static bool Can(const ControlledRun &run, int choice) {
    return choice < 2 ? run.CanStep(choice) : run.CanFail(choice - 2);
  }

  // The choice's step out of node, where the run is.
  std::pair<std::size_t, bool> Take(ControlledRun &run, std::size_t node,
                                    int choice) {
    const int worker = choice % 2;
    const bool fails = choice >= 2;
    const int before = run.StepsOf(worker);
    const std::string found = run.Text();
    const std::size_t written = run.Output().size();
    const std::string fault =
        Told(run, WithoutReplay(fails ? run.Fail(worker) : run.Step(worker)));
    Move move;
    move.step = fails ? TryOf(worker) : StepOf(worker, before);
    if (before > 0 && !fails) {
      for (int each = 0; each < 2; ++each) {
        move.pass += run.StepsOf(each) > 0 ? run.StepsOf(each) - 1 : 0;
      }
    }
    move.action =
        fails ? FailureOf(worker)
              : Action(found, run.Text(), run.Output().size() > written);
    move.written = run.Output().substr(written);
    const auto to = Add(run, fault, run.Schedule());
    move.to = to.first;
    graph_.nodes[node].moves.at(static_cast<std::size_t>(choice)) =
        static_cast<int>(graph_.moves.size());
    graph_.moves.push_back(move);
    return to;
  }

  // From node, where the run is, on through new states.
  void GoOn(ControlledRun &run, std::size_t node) {
    while (graph_.nodes[node].fault.empty()) {
      if (graph_.nodes.size() > bound_) {
        graph_.nodes[node].unexplored = true;
        return;
      }
      int first = -1;
      for (int choice = 0; choice < 4; ++choice) {
        if (!Can(run, choice)) {
          continue;
        }
        if (first < 0) {
          first = choice;
        } else {
          pending_.emplace_back(node, choice);
        }
      }
      if (first < 0) {
        return;  // both have ended, as a run must
      }
      const auto [to, isNew] = Take(run, node, first);
      if (!isNew) {
        return;
      }
      node = to;
    }
  }

  std::size_t bound_;
  StateGraph graph_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::string> schedules_;  // one that comes to each node
  std::vector<std::pair<std::size_t, int>> pending_;  // passed by: node, choice
};

}  // namespace

StateGraph Reachable(std::size_t bound) { return Builder(bound).Build(); }

}  // namespace search
