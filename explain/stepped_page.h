// The explainer's page of a run with access steps: one HTML file, whole in
// itself, that steps through the run as search::RunIsolated tells it,
// each touch with the lock free a step of its own, up to the wrong line,
// the crash or the hang; what the program has written grows as it writes.
#ifndef EXPLAIN_STEPPED_PAGE_H
#define EXPLAIN_STEPPED_PAGE_H

#include <string>

#include "consequence.h"

namespace explain {

// schedule: as it was given, for the replay command the page names.
std::string SteppedPage(const std::string &schedule,
                        const std::string &explainer,
                        const search::Isolated &run);

// Whether a run has a touch with the lock free: the locked steps' page
// cannot show what such a loop does past it.
bool HasAccessStep(const search::Isolated &run);

}  // namespace explain

#endif
