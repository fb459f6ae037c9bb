// The spin watch (search/spin_watch.h) times each stretch by itself:
// a stretch that runs past its bound ends the process, and many short ones,
// each begun as the one before ends, end nothing however long they run in
// all, as the steps of a search do.
#include "spin_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

namespace {

using search::spin_watch::MostSeconds;

std::int64_t ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// CPU time, not the clock: the watch's own measure, the same on a loaded
// machine as on an idle one.
void Spin(std::int64_t nanoseconds) {
  const std::int64_t until = ThreadCpuNanoseconds() + nanoseconds;
  while (ThreadCpuNanoseconds() < until) {
  }
}

struct Stretches {
  const char *name;
  int count;
  int tenthsOfTheBound;  // each one's CPU time
  int status;            // the process's
  const char *told;      // on standard error
};

void PrintTo(const Stretches &stretches, std::ostream *out) {
  *out << stretches.name;
}

class SpinWatch : public testing::TestWithParam<Stretches> {};

// Twice the bound in all, either way.
const Stretches runs[] = {
    {"ManyShort", 20, 1, 0, ""},
    {"OneLong", 1, 20, 1, "stretch 0 ran past the bound"},
};

TEST_P(SpinWatch, EndsOnlyAStretchPastItsBound) {
  const Stretches &run = GetParam();
  const std::int64_t each =
      std::int64_t{MostSeconds} * 100000000 * run.tenthsOfTheBound;
  EXPECT_EXIT(
      {
        for (int stretch = 0; stretch < run.count; ++stretch) {
          search::spin_watch::Begin("stretch " + std::to_string(stretch) +
                                    " ran past the bound");
          Spin(each);
        }
        search::spin_watch::End();
        std::_Exit(0);  // at once, as the watch itself ends a run
      },
      testing::ExitedWithCode(run.status), run.told);
}

INSTANTIATE_TEST_SUITE_P(Stretches, SpinWatch, testing::ValuesIn(runs),
                         [](const auto &run) { return run.param.name; });

}  // namespace
