// The run as a path through the grid of both workers' passes, what the
// terminal's drawing and the SVG picture both draw, and their legend.
#ifndef EXPLAIN_RUN_PATH_H
#define EXPLAIN_RUN_PATH_H

#include <string>
#include <utility>
#include <vector>

#include "judge.h"

namespace explain {

// The cells the path goes through, thread1's passes along, thread2's up:
// passes 1 to 47, then 48 to 50 where the counts fix them. Where they do
// not, the passes may go anywhere from the path's end to (25, 25).
struct Path {
  std::vector<std::pair<int, int>> fixed;  // from (0, 0), after each pass
  int ones = 0;                            // where the fixed path ends
  int twos = 0;
  bool open = false;  // whether passes 48 to 50 are left open
};

Path PathOf(const Reading &reading);
// Whether the path goes through the place (m, n).
bool Fixed(const Path &path, int m, int n);
// Whether passes 48 to 50, left open, may go through the place (m, n).
bool OpenCell(const Path &path, int m, int n);
// What the drawing's marks stand for, in two lines.
std::pair<std::string, std::string> Legend(char lastBy);

}  // namespace explain

#endif
