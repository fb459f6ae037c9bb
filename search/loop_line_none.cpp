// LoopLine (loop_line.h) where no line table can be read: the Windows
// build, whose executables' DWARF sits in PE files that elfutils' libdw does
// not read from a running process, and a native build of the program alone
// on a machine without libdw (it must build with a compiler, CMake and
// Ninja only). Every stop is told without its line, rather than at a
// wrong one.
#include "loop_line.h"

namespace search {

std::string LoopLine(const std::uintptr_t* /*frames*/, std::size_t /*count*/,
                     std::uintptr_t /*loopFunction*/) {
  return UnknownLine;
}

std::vector<LoopStatic> LoopStatics(std::uintptr_t /*loopFunction*/) {
  return {};
}

}  // namespace search
