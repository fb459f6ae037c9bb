// What a reading leaves open of the run, beyond the lines it fixes: when the
// other worker made its creation check, and who made passes 48 to 50.
#ifndef EXPLAIN_LEFT_OPEN_H
#define EXPLAIN_LEFT_OPEN_H

#include "judge.h"

namespace explain {

// What the counts of passes 1 to 47 fix beyond the lines, and what they
// leave open: the two things no line shows are when the other worker made
// its creation check, and who made passes 48 to 50.
struct Open {
  char other = 0;      // the worker that did not take the lock first
  int ones = 0;        // passes 1 to 47 made by thread1
  int twos = 0;        // and by thread2
  char lastBy = 0;     // the maker of passes 48 to 50, where the counts fix
                       // it: the other worker had made all 25 by pass 47
  int otherFirst = 0;  // the pass, from 1, that was the other's first: its
                       // creation check may come just before any of passes
                       // 1 to this one
  int lastOrders = 0;  // the orders passes 48 to 50 may come in
};

Open OpenIn(const Reading &reading);

}  // namespace explain

#endif
