// Standard input as the bytes it holds: on Windows its text mode would turn
// CR LF into LF and hide which line ends a transcript has. One source file
// for each platform, chosen by the build.
#ifndef EXPLAIN_INPUT_H
#define EXPLAIN_INPUT_H

namespace explain {
void ReadStandardInputAsBytes();
}

#endif
