// The bound of the page's graph (search/graph.h): a loop with as many
// states as the bound is held whole, and one with more is cut at it, its
// last states marked as not gone on from. On the loop as shipped
// (tests/shipped/workers.cpp), whose 4,521 states the search counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>

#include "graph.h"

namespace {

constexpr std::size_t ShippedStates = 4521;

struct Bounded {
  const char *name;
  std::size_t bound;
  bool whole;  // every state's steps tried
};

void PrintTo(const Bounded &bounded, std::ostream *out) {
  *out << bounded.name;
}

class Bound : public testing::TestWithParam<Bounded> {};

const Bounded bounds[] = {
    {"AsManyAsTheStates", ShippedStates, true},
    {"OneFewer", ShippedStates - 1, false},
};

TEST_P(Bound, HoldsTheGraphWholeOnlyWhereItHasRoom) {
  const Bounded &bounded = GetParam();
  const search::StateGraph graph = search::Reachable(bounded.bound);
  const auto cut =
      std::count_if(graph.nodes.begin(), graph.nodes.end(),
                    [](const search::Node &node) { return node.unexplored; });
  if (bounded.whole) {
    EXPECT_EQ(graph.nodes.size(), ShippedStates);
    EXPECT_EQ(cut, 0);
  } else {
    EXPECT_GT(cut, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Graph, Bound, testing::ValuesIn(bounds),
                         [](const auto &bounded) {
                           return bounded.param.name;
                         });

}  // namespace
