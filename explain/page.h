// The explainer's page: one HTML file, whole in itself, that steps through
// a schedule as the real workers take it, and lets a learner choose who
// takes the lock next from any step, every outcome one the workers made
// (controlled/graph.h).
#ifndef EXPLAIN_PAGE_H
#define EXPLAIN_PAGE_H

#include <string>

#include "graph.h"

namespace explain {

struct PageOf {
  // Where the transcript came from, "the transcript in run.txt"; empty for
  // a schedule given without one.
  std::string source;
  std::string transcript;  // the transcript given, in LF; or nothing
  std::string schedule;    // the one shown first
  std::string picture;     // the path through the passes, an SVG
  std::string explainer;   // the one whose replay runs these workers
};

std::string Page(const PageOf &page, const controlled::StateGraph &graph);

}  // namespace explain

#endif
