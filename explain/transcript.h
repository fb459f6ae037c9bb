// What a transcript of shared-text-demo tells of the run that wrote it, and
// what it cannot, all of it for the explainer's main routine: judged
// (judge.h), told (telling.h), and drawn (drawing.h).
#ifndef EXPLAIN_TRANSCRIPT_H
#define EXPLAIN_TRANSCRIPT_H

#include "drawing.h"
#include "judge.h"
#include "telling.h"

#endif
