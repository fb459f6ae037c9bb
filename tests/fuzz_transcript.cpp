// libFuzzer's entry: any bytes at all, read as a transcript by the
// explainer. It must neither crash nor hang; what it makes of a transcript
// it takes must hold together: a schedule of 26 locked steps for each worker.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const explain::Judged judged = explain::Judge(input);
  if (judged.problem.empty()) {
    const std::string schedule = explain::Schedule(judged.reading);
    if (schedule.size() != 52 ||
        std::count(schedule.begin(), schedule.end(), '1') != 26) {
      std::abort();
    }
    static_cast<void>(explain::ScheduleTold(judged.reading));
    static_cast<void>(explain::Tell(judged.reading));
    static_cast<void>(explain::Grid(judged.reading));
    static_cast<void>(explain::Svg(judged.reading));
  }
  return 0;
}
