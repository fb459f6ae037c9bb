// The cells a run's path goes through, those left open, and the legend
// that says which is which.
#include "run_path.h"

#include <algorithm>
#include <string>
#include <utility>

#include "left_open.h"
#include "transcript_form.h"

namespace explain {

// Walks the passes from (0, 0), one cell along for thread1 or up for thread2, and keeps each place
// reached; Fixed and OpenCell then test places against that walk, and Legend words it.
Path PathOf(const Reading &reading) {
  Path path;
  path.fixed.emplace_back(0, 0);
  std::string passes = reading.passes;
  const Open open = OpenIn(reading);
  path.open = open.lastBy == 0;
  if (!path.open) {
    // With 25 and 22 passes made, lastBy is '2', and the three added bring the path to (25, 25).
    passes.append(3, open.lastBy);
  }
  for (const char worker : passes) {
    (worker == '1' ? path.ones : path.twos) += 1;
    path.fixed.emplace_back(path.ones, path.twos);
  }
  return path;
}

bool Fixed(const Path &path, int m, int n) {
  return std::find(path.fixed.begin(), path.fixed.end(),
                   std::make_pair(m, n)) != path.fixed.end();
}

// There is no upper bound here: the caller keeps m and n within PassesEach. The path's end counts
// as fixed, so it is not open.
bool OpenCell(const Path &path, int m, int n) {
  return path.open && !Fixed(path, m, n) && m >= path.ones && n >= path.twos;
}

std::pair<std::string, std::string> Legend(char lastBy) {
  if (lastBy == 0) {
    return {"passes 1 to 47, which the transcript fixes",
            "where passes 48 to 50 may go, which it leaves open"};
  }
  return {"passes 1 to 47 as the transcript's lines fix them, and 48 to 50,",
          Worker(lastBy) + "'s, as the counts do"};
}

}  // namespace explain
