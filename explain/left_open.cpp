// What the counts of a reading's passes fix beyond its lines, and what they
// leave open.
#include "left_open.h"

#include <algorithm>
#include <string>

#include "transcript_form.h"

namespace explain {

Open OpenIn(const Reading &reading) {
  Open open;
  const std::string &passes = reading.passes;
  open.other = reading.firstLocker == '1' ? '2' : '1';
  open.ones = static_cast<int>(std::count(passes.begin(), passes.end(), '1'));
  open.twos = static_cast<int>(passes.size()) - open.ones;
  if (open.ones == PassesEach) {
    open.lastBy = '2';
  } else if (open.twos == PassesEach) {
    open.lastBy = '1';
  }
  // Thread1 has 25 - ones of the last three passes: 1 or 2 where open, so
  // they come in 3 orders.
  open.lastOrders = open.lastBy != 0 ? 1 : 3;
  open.otherFirst = static_cast<int>(passes.find(open.other)) + 1;
  return open;
}

}  // namespace explain
