#include "page.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "drawing.h"
#include "graph.h"
#include "judge.h"

namespace explain {

// page.html and its script, page_script.js, as the build puts them in the
// program.
extern const unsigned char PageTemplate[];
extern const std::size_t PageTemplateSize;
extern const unsigned char PageScript[];
extern const std::size_t PageScriptSize;
// The loop's file, as the build puts it in each explainer
// (cmake/embed_loop.cmake).
extern const unsigned char LoopSource[];
extern const std::size_t LoopSourceSize;
extern const char *const LoopFile;
extern const unsigned char CodePanelTemplate[];
extern const std::size_t CodePanelTemplateSize;
extern const unsigned char ChallengeTemplate[];
extern const std::size_t ChallengeTemplateSize;

namespace {

// Each string of the graph once, by number: the texts, steps and actions
// repeat across thousands of states.
class Strings {
 public:
  int operator()(const std::string &text) {
    const auto [at, isNew] =
        numbers_.emplace(text, static_cast<int>(numbers_.size()));
    if (isNew) {
      list_ += (list_.empty() ? "" : ",") + Quoted(text);
    }
    return at->second;
  }
  [[nodiscard]] std::string Json() const { return "[" + list_ + "]"; }

 private:
  std::unordered_map<std::string, int> numbers_;
  std::string list_;
};

// Where both workers stand in a state, as one string: each one's line
// (search::Node::lines), the two apart by a line break; nothing for a
// worker that has ended, which the state tells already.
std::string Places(const search::Node &node) {
  return (node.ended[0] ? "" : node.lines[0]) + "\n" +
         (node.ended[1] ? "" : node.lines[1]);
}

// The places most states share where neither worker has ended: the page's
// "places", a state's own told only where they differ for a worker that
// has not ended, which keeps a page of 16,000 states under 1 MB.
std::string MostPlaces(const search::StateGraph &graph) {
  std::unordered_map<std::string, std::size_t> counts;
  std::string most = "\n";
  std::size_t times = 0;
  for (const search::Node &node : graph.nodes) {
    if (node.ended[0] || node.ended[1]) {
      continue;
    }
    const std::string places = Places(node);
    if (++counts[places] > times) {
      times = counts[places];
      most = places;
    }
  }
  return most;
}

// Whether the node's places are the most's, for each worker not ended.
bool AsMost(const search::Node &node, const std::string &most) {
  const std::size_t apart = most.find('\n');
  const std::string of[2] = {most.substr(0, apart), most.substr(apart + 1)};
  for (std::size_t worker = 0; worker < 2; ++worker) {
    if (!node.ended.at(worker) && node.lines.at(worker) != of[worker]) {
      return false;
    }
  }
  return true;
}

// Each state: its steps, text, ends, steps out, fault, whether it was left
// unexplored, then its failed tries and its own places, both only where
// it has them: most states of most loops have neither, and the bytes saved
// keep a page of 16,000 states, and its challenge, under 1 MB.
std::string Nodes(const search::StateGraph &graph, Strings &strings,
                  const std::string &most) {
  std::string nodes;
  for (const search::Node &node : graph.nodes) {
    const int ended = (node.ended[0] ? 1 : 0) + (node.ended[1] ? 2 : 0);
    const bool own = !AsMost(node, most);
    const bool tries = node.moves[2] >= 0 || node.moves[3] >= 0;
    nodes += (nodes.empty() ? "[" : ",[") + std::to_string(node.steps[0]) +
             "," + std::to_string(node.steps[1]) + "," +
             std::to_string(strings(node.text)) + "," + std::to_string(ended) +
             "," + std::to_string(node.moves[0]) + "," +
             std::to_string(node.moves[1]) + "," +
             std::to_string(strings(node.fault)) + "," +
             (node.unexplored ? "1" : "0") +
             (tries || own ? "," + std::to_string(node.moves[2]) + "," +
                                 std::to_string(node.moves[3])
                           : "") +
             (own ? "," + std::to_string(strings(Places(node))) : "") + "]";
  }
  return "[" + nodes + "]";
}

std::string Moves(const search::StateGraph &graph, Strings &strings) {
  std::string moves;
  for (const search::Move &move : graph.moves) {
    moves += (moves.empty() ? "[" : ",[") + std::to_string(move.to) + "," +
             std::to_string(strings(move.step)) + "," +
             std::to_string(move.pass) + "," +
             std::to_string(strings(move.action)) + "," +
             std::to_string(strings(move.written)) + "]";
  }
  return "[" + moves + "]";
}

}  // namespace

// A JSON string that is safe inside a <script> element: quotes, controls
// and <, > and & as escapes. Other bytes are kept as they are: the page is
// UTF-8, as a file name or a text most likely is; a byte that is not shows
// as the replacement character, and the page still reads.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char each : text) {
    const auto byte = static_cast<unsigned char>(each);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += each;
    } else if (byte < 0x20 || byte == 0x7f || each == '<' || each == '>' ||
               each == '&') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += each;
    }
  }
  return quoted + "\"";
}

std::string LoopJson() {
  return "\"code\":" +
         Quoted(std::string(LoopSource, LoopSource + LoopSourceSize)) +
         ",\"file\":" + Quoted(LoopFile);
}

std::string CodePanel() {
  return {CodePanelTemplate, CodePanelTemplate + CodePanelTemplateSize};
}

std::string ChallengePanel() {
  return {ChallengeTemplate, ChallengeTemplate + ChallengeTemplateSize};
}

void Put(std::string &page, std::string_view mark, const std::string &what) {
  page.replace(page.find(mark), mark.size(), what);
}

std::string Page(const PageOf &page, const search::StateGraph &graph) {
  Strings strings;
  strings("");  // string 0: nothing
  const std::string most = MostPlaces(graph);
  const std::string nodes = Nodes(graph, strings, most);
  const std::string moves = Moves(graph, strings);
  const std::string run =
      "{\"source\":" + Quoted(page.source) +
      ",\"transcript\":" + Quoted(page.transcript) +
      ",\"schedule\":" + Quoted(page.schedule) +
      ",\"explainer\":" + Quoted(page.explainer) +
      ",\"opening\":" + Quoted(Opening()) + ",\"closing\":" + Quoted(Closing) +
      ",\"most\":" + std::to_string(search::MostStates) +
      ",\"cell\":" + std::to_string(SvgCell) +
      ",\"margin\":" + std::to_string(SvgMargin) + "," + LoopJson() +
      ",\"places\":" + Quoted(most) + ",\"nodes\":" + nodes +
      ",\"moves\":" + moves + ",\"strings\":" + strings.Json() + "}";
  std::string html(PageTemplate, PageTemplate + PageTemplateSize);
  Put(html, "@PAGE_SCRIPT@\n", {PageScript, PageScript + PageScriptSize});
  Put(html, "@CODE_PANEL@", CodePanel());
  Put(html, "@CHALLENGE@", ChallengePanel());
  Put(html, "@PICTURE@", page.picture);  // first: the run's texts are not ours
  Put(html, "@RUN@", run);
  return html;
}

}  // namespace explain
