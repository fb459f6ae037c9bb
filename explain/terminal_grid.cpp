// The run's path drawn for a terminal, a character a place.
#include <cstdio>
#include <string>

#include "drawing.h"
#include "left_open.h"
#include "run_path.h"
#include "transcript_form.h"
#include "wrapped.h"

namespace explain {

std::string Grid(const Reading &reading) {
  const Path path = PathOf(reading);
  const auto [fixed, open] = Legend(OpenIn(reading).lastBy);
  std::string grid =
      Wrapped(
          "The run as a path through the passes each worker had made: "
          "thread1's along, thread2's up. * " +
          fixed + (path.open ? "; ? " : " ") + open + ".") +
      "\n";
  for (int n = PassesEach; n >= 0; --n) {
    char label[16];  // room for any int: the compiler checks nothing is cut
    std::snprintf(label, sizeof label, "%2d ", n);
    grid += label;
    for (int m = 0; m <= PassesEach; ++m) {
      grid += Fixed(path, m, n) ? " *" : OpenCell(path, m, n) ? " ?" : " .";
    }
    grid += '\n';
  }
  grid += "    0         5         10        15        20        25\n";
  return grid;
}

}  // namespace explain
