// The explainer's page: one HTML file, whole in itself, that steps through
// a schedule as the real workers take it, and lets a learner choose who
// takes the lock next from any step, every outcome one the workers made
// (search/graph.h).
#ifndef EXPLAIN_PAGE_H
#define EXPLAIN_PAGE_H

#include <string>
#include <string_view>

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

std::string Page(const PageOf &page, const search::StateGraph &graph);

// A JSON string that is safe inside a <script> element, for every page.
std::string Quoted(std::string_view text);
// The loop's source, as the build put it in this explainer, and its file as
// the line table names it: the page's "code" and "file", for every page.
std::string LoopJson();
// code_panel.html: the code's section and the script that marks it.
std::string CodePanel();
// challenge.html: the challenge's section and the script that runs it.
std::string ChallengePanel();
// The page's template with its mark put in its place once.
void Put(std::string &page, std::string_view mark, const std::string &what);

}  // namespace explain

#endif
