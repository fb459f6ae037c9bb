// Where in its loop's own source file a stopped worker stands: the line a
// learner is shown, read from the executable's own line table (chosen by
// the build: natively loop_line_dw.cpp and loop_statics_dw.cpp, over
// loop_dwarf_dw.cpp, or else loop_line_none.cpp).
#ifndef SEARCH_LOOP_LINE_H
#define SEARCH_LOOP_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace search {

// What LoopLine says where it cannot tell: never a line it is unsure of.
inline constexpr const char *UnknownLine = "line unknown";

// Where in the loop's own source file a stopped worker stands, as
// "FILE:LINE" (FILE from the top of the source tree where it lies inside
// it, e.g. "src/workers.cpp:37"), or UnknownLine.
// frames[0] is an instruction's own address (where the worker trapped);
// frames[1..count) are return addresses, looked up at address - 1, which
// lies in the call. Innermost first, the first place in the loop's file
// wins, inlined code unfolded into the lines it was called from: a trap in
// std::string's inlined code is told at the loop's line that called it.
// The loop's file is the file that holds the function at loopFunction
// (the address of Thread1Proc). Not for a signal handler: it allocates.
std::string LoopLine(const std::uintptr_t *frames, std::size_t count,
                     std::uintptr_t loopFunction);

// A variable of static storage of the loop's own unit, as its DWARF gives
// it: a count or a mark a worker keeps outside its stack, or a constant
// built before the workers start.
struct LoopStatic {
  std::string name;
  std::uintptr_t address;
  std::size_t size;
  // Whether its bytes are all of its value: its type is a base type, an
  // enumeration, or an array or structure of those, with no pointer in it
  // (nor a reference, nor a virtual table): put back byte for byte, it is
  // as it was. A std::string is not: its bytes point at characters.
  bool restorable;
};

// Every such variable that the loop's own source file declares (at
// namespace scope, in an anonymous namespace, as a static member, or
// inside a function), in the unit that holds the function at loopFunction;
// not those the unit has of the headers it includes (std::__ioinit), which
// are no state of the loop's own. None where the build left no DWARF.
std::vector<LoopStatic> LoopStatics(std::uintptr_t loopFunction);

}  // namespace search

#endif
