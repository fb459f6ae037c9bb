// The one thing of the run and the replay that differs between the loops
// searched, the explainer built beside each: given by the build, so that the
// rest is compiled once for all.
#include "run.h"

const char *const controlled::Explainer = CONTROLLED_EXPLAINER;
