/*
 * Switches C's stdin to binary through its descriptor.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "input.h"

namespace explain {
// Call before the first read: bytes already buffered stay translated.
void ReadStandardInputAsBytes() { _setmode(_fileno(stdin), _O_BINARY); }
}  // namespace explain
