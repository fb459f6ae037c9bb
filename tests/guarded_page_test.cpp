// The guarded page by itself (search/host.h), each way the platform can
// guard it: by the page's protection key, where the processor has them, and
// by the page's protection. A trap handler starts with every key closed and
// restores the guard from its signal frame on return, so what is checked
// is the guard as the code sees it after each trap and each step.
#include "guarded_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "host.h"

namespace {

namespace page = search::host::guarded_page;
using search::host::Fiber;

enum class Way { Keys, Protection };

volatile char *Cell(int at) {
  return static_cast<volatile char *>(page::Memory()) + at;
}

// Each test starts with the page unguarded, by the way it names, and leaves
// it so, by keys where there are any.
class GuardedPage : public testing::Test {
 protected:
  static bool Use(Way way) {
    const bool keys = way == Way::Keys;
    return page::platform::UseKeys(keys) == keys;
  }
  void TearDown() override {
    page::OnEachAccess(nullptr);
    page::Unguard();
    page::Trapped();
    page::platform::UseKeys(true);
  }
};

// The page's mapping as /proc/self/smaps shows it: its permissions, and its
// protection key, -1 where it shows none.
struct Mapping {
  std::string permissions = "none";
  int key = -1;
};

Mapping PageMapping() {
  const auto at = reinterpret_cast<std::uintptr_t>(page::Memory());
  std::ifstream maps("/proc/self/smaps");
  Mapping found;
  std::string line;
  bool ours = false;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t from = 0;
    char dash = 0;
    std::uintptr_t to = 0;
    std::string permissions;
    if (fields >> std::hex >> from >> dash >> to >> permissions &&
        dash == '-') {
      ours = from <= at && at < to;
      if (ours) {
        found.permissions = permissions;
      }
    } else if (ours && line.rfind("ProtectionKey:", 0) == 0) {
      found.key = std::stoi(line.substr(line.find(':') + 1));
    }
  }
  return found;
}

class EachWay : public GuardedPage,
                public testing::WithParamInterface<std::tuple<Way, bool>> {};

// The first access lifts the guard for good, and is noted once; its write
// lands, and the page is open after the trap's return.
TEST_P(EachWay, FirstAccessLiftsTheGuard) {
  const auto [way, write] = GetParam();
  if (!Use(way)) {
    GTEST_SKIP() << "no protection keys on this machine";
  }
  *Cell(0) = 'a';
  page::Guard();
  page::Unguard();
  EXPECT_FALSE(page::Trapped()) << "trapped with no access";
  page::Guard();
  if (write) {
    *Cell(0) = 'b';
  } else {
    EXPECT_EQ(*Cell(0), 'a');
  }
  EXPECT_TRUE(page::Trapped());
  *Cell(1) = *Cell(0);
  EXPECT_FALSE(page::Trapped()) << "noted again, or the guard was back";
  page::Unguard();
  EXPECT_EQ(*Cell(1), write ? 'b' : 'a');
}

std::string Named(Way way) { return way == Way::Keys ? "Keys" : "Protection"; }

INSTANTIATE_TEST_SUITE_P(
    ReadOrWrite, EachWay,
    testing::Combine(testing::Values(Way::Keys, Way::Protection),
                     testing::Bool()),
    [](const testing::TestParamInfo<EachWay::ParamType> &named) {
      return Named(std::get<0>(named.param)) +
             (std::get<1>(named.param) ? "Write" : "Read");
    });

class ByWay : public GuardedPage, public testing::WithParamInterface<Way> {};

// By keys the mapping stays open, tagged with a key of its own, and the
// guard is in the thread's register; else the mapping itself is closed.
TEST_P(ByWay, GuardsByKeyOrByProtection) {
  if (!Use(GetParam())) {
    GTEST_SKIP() << "no protection keys on this machine";
  }
  const bool keys = GetParam() == Way::Keys;
  EXPECT_EQ(PageMapping().permissions, "rw-p");
  page::Guard();
  const Mapping guarded = PageMapping();
  page::Unguard();
  EXPECT_EQ(guarded.permissions, keys ? "rw-p" : "---p");
  if (keys) {
    EXPECT_GT(guarded.key, 0);
  } else {
    EXPECT_LE(guarded.key, 0) << "0, or no key shown where the kernel has none";
  }
}

// Access steps: two workers on fibers of their own, each reading its cell
// and then writing it, every access stopped by the hook inside the trap
// handler, which switches back here. While both are stopped inside their
// handlers the test opens the page, reads it and closes it again; each
// stopped access then goes through alone, and the next traps.
struct Stop {
  int worker;
  bool write;
};
Stop stops[8];
int stopped = 0;
int running = 0;
Fiber *fibers[2] = {nullptr, nullptr};

void OnAccess(const page::Access &access) {
  if (stopped < 8) {
    stops[stopped] = {running, access.write};
  }
  ++stopped;
  fibers[running]->Suspend();
}

void Worker(void *argument) {
  const int self = *static_cast<int *>(argument);
  for (;;) {
    const char seen = *Cell(self);
    *Cell(self) = static_cast<char>(seen + 1);
    fibers[self]->Suspend();
  }
}

TEST_P(ByWay, EachAccessIsAStepOfItsOwn) {
  if (!page::CanStep()) {
    GTEST_SKIP() << "no access steps on this platform";
  }
  if (!Use(GetParam())) {
    GTEST_SKIP() << "no protection keys on this machine";
  }
  int selves[2] = {0, 1};
  Fiber first(&Worker, &selves[0]);
  Fiber second(&Worker, &selves[1]);
  fibers[0] = &first;
  fibers[1] = &second;
  stopped = 0;
  *Cell(0) = 10;
  *Cell(1) = 20;
  page::OnEachAccess(&OnAccess);
  // Each turn: the worker that goes on, and the cells as the test reads them
  // after, with the page opened and closed again.
  struct Turn {
    int worker;
    char cells[2];
  };
  const Turn turns[] = {
      {0, {10, 20}},  // the first stops at its read
      {1, {10, 20}},  // the second too, inside a handler of its own
      {0, {10, 20}},  // the first's read goes through; it stops at its write
      {1, {10, 20}},  // so does the second
      {0, {11, 20}},  // the first's write goes through; it suspends
      {1, {11, 21}},
  };
  page::Guard();
  for (const Turn &turn : turns) {
    running = turn.worker;
    fibers[turn.worker]->Resume();
    page::Unguard();
    EXPECT_EQ(*Cell(0), turn.cells[0]);
    EXPECT_EQ(*Cell(1), turn.cells[1]);
    page::Guard();
  }
  page::Unguard();
  const Stop expected[] = {{0, false}, {1, false}, {0, true}, {1, true}};
  ASSERT_EQ(stopped, 4);
  for (int at = 0; at < 4; ++at) {
    EXPECT_EQ(stops[at].worker, expected[at].worker) << "stop " << at;
    EXPECT_EQ(stops[at].write, expected[at].write) << "stop " << at;
  }
  EXPECT_TRUE(page::Trapped());
}

INSTANTIATE_TEST_SUITE_P(Ways, ByWay,
                         testing::Values(Way::Keys, Way::Protection),
                         [](const testing::TestParamInfo<Way> &named) {
                           return Named(named.param);
                         });

}  // namespace
