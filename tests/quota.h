// How many of a thing to make when the time each takes grows with the
// machine's load: at least the fewest, then as many as fit in a time, up to
// the most. A floor that judges something, and a time that a busy machine
// cannot stretch without end.
#pragma once

#include <chrono>

class Quota {
 public:
  Quota(long fewest, long most, std::chrono::steady_clock::duration budget)
      : fewest_(fewest), most_(most), budget_(budget) {}

  // Whether to make another, made so far; threads may ask at once.
  [[nodiscard]] bool Another(long made) const {
    return made < fewest_ ||
           (made < most_ &&
            std::chrono::steady_clock::now() - started_ < budget_);
  }

 private:
  long fewest_;
  long most_;
  std::chrono::steady_clock::duration budget_;
  std::chrono::steady_clock::time_point started_ =
      std::chrono::steady_clock::now();
};
