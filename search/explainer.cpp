// The one thing of the run and the replay that differs between the loops
// searched, the explainer built beside each: given by the build, so that the
// rest is compiled once for all. It reads only its own header, for it is
// compiled once for each loop searched: with run.h it took 1.1 s a loop.
#include "explainer.h"

const char *const search::Explainer = SEARCH_EXPLAINER;
