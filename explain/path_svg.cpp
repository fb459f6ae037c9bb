// The run's path drawn as an SVG picture, and the picture's empty frame.
#include <string>

#include "drawing.h"
#include "left_open.h"
#include "run_path.h"
#include "transcript_form.h"

namespace explain {
namespace {

// Turns a reading into SVG text. Frame writes the root element, the grid and the axis labels, and
// leaves the root open; EmptySvg closes it at once, while Svg first adds the open box, the path
// and the legend. Later shapes paint over earlier ones, so the path lies on top of the box and the
// grid.
constexpr int Side = PassesEach * SvgCell;

std::string X(int m) { return std::to_string(SvgMargin + m * SvgCell); }
// SVG's y grows downwards, so n is subtracted: n = 0 is the grid's bottom edge and n = PassesEach
// its top. A negative n lands below the grid, where the axis labels go.
std::string Y(int n) { return std::to_string(SvgMargin + Side - n * SvgCell); }
std::string Below(int by) { return std::to_string(SvgMargin + Side + by); }
std::string TextAt(const std::string &at, const std::string &words) {
  return "<text " + at + ">" + words + "</text>\n";
}

// The picture up to what a run draws in it: the grid and its axes.
std::string Frame() {
  // Its size, and its own coordinates, in which a page may scale it.
  const std::string Width = std::to_string(Side + 2 * SvgMargin);
  // The 40 units past the lower margin hold Svg's two legend lines, which start at SvgMargin and
  // SvgMargin + 16 below the grid.
  const std::string Height = Below(SvgMargin + 40);
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + Width +
      "\" height=\"" + Height + "\" viewBox=\"0 0 " + Width + " " + Height +
      "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>The run as a path through the passes of both workers</title>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (int i = 0; i <= PassesEach; ++i) {
    svg += "<line x1=\"" + X(i) + "\" y1=\"" + Y(0) + "\" x2=\"" + X(i) +
           "\" y2=\"" + Y(PassesEach) + "\" stroke=\"#ddd\"/>\n";
    svg += "<line x1=\"" + X(0) + "\" y1=\"" + Y(i) + "\" x2=\"" +
           X(PassesEach) + "\" y2=\"" + Y(i) + "\" stroke=\"#ddd\"/>\n";
    if (i % 5 == 0) {
      svg += TextAt(
          "x=\"" + X(i) + "\" y=\"" + Y(-1) + R"(" text-anchor="middle")",
          std::to_string(i));
      svg += TextAt("x=\"" + std::to_string(SvgMargin - 8) + "\" y=\"" + Y(i) +
                        R"(" text-anchor="end" dominant-baseline="middle")",
                    std::to_string(i));
    }
  }
  svg += TextAt("x=\"" + X(PassesEach / 2) + "\" y=\"" + Y(-2) +
                    R"(" text-anchor="middle")",
                "passes thread1 had made");
  svg +=
      TextAt("transform=\"translate(" + std::to_string(SvgMargin - 34) + " " +
                 Y(PassesEach / 2) + ") rotate(-90)\" text-anchor=\"middle\"",
             "passes thread2 had made");
  return svg;
}

}  // namespace

std::string EmptySvg() { return Frame() + "</svg>\n"; }

std::string Svg(const Reading &reading) {
  const Path path = PathOf(reading);
  std::string svg = Frame();
  // Where passes 48 to 50 may go: the box from the path's end to (25, 25),
  // at least one cell wide and high where open, each open place marked.
  if (path.open) {
    // An SVG rect is placed by its top left corner, hence the row PassesEach. With 24 and 23
    // passes made, the box is one cell wide and two high.
    svg += "<rect x=\"" + X(path.ones) + "\" y=\"" + Y(PassesEach) +
           "\" width=\"" + std::to_string((PassesEach - path.ones) * SvgCell) +
           "\" height=\"" + std::to_string((PassesEach - path.twos) * SvgCell) +
           "\" fill=\"#fdb\" stroke=\"#c60\" stroke-width=\"2\" "
           "stroke-dasharray=\"6 4\"/>\n";
    for (int n = path.twos; n <= PassesEach; ++n) {
      for (int m = path.ones; m <= PassesEach; ++m) {
        // For a path ending at (24, 23) the marks fall on (24, 24), (24, 25), (25, 23), (25, 24)
        // and (25, 25); the end itself belongs to the line and gets none.
        if (OpenCell(path, m, n)) {
          svg +=
              TextAt("x=\"" + X(m) + "\" y=\"" + Y(n) +
                         R"(" text-anchor="middle" dominant-baseline="middle")",
                     "?");
        }
      }
    }
  }
  svg += R"(<polyline fill="none" stroke="#06c" stroke-width="3" points=")";
  for (const auto &[m, n] : path.fixed) {
    svg += X(m) + "," + Y(n) + " ";
  }
  svg += "\"/>\n";
  const auto [fixed, open] = Legend(OpenIn(reading).lastBy);
  // Where the counts fix the last passes, this text ends in a comma and the next line carries the
  // sentence on, so no full stop is added.
  svg += TextAt("x=\"" + X(0) + "\" y=\"" + Below(SvgMargin) + "\"",
                "Solid blue line: " + fixed + (path.open ? "." : ""));
  svg += TextAt(
      "x=\"" + X(0) + "\" y=\"" + Below(SvgMargin + 16) + "\"",
      (path.open ? "Dashed box, each place marked ?: " : "") + open + ".");
  return svg + "</svg>\n";
}

}  // namespace explain
