#include "input.h"

namespace explain {
// POSIX has no text mode: standard input is bytes already.
void ReadStandardInputAsBytes() {}
}  // namespace explain
