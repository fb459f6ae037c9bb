// This process's own DWARF, by elfutils' libdw, for the loop's lines and its
// statics alike: the one session, the unit whose code holds an address, the
// scopes there, and the files its attributes name.
#ifndef SEARCH_LOOP_DWARF_DW_H
#define SEARCH_LOOP_DWARF_DW_H

#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace search::dw {

// The process's modules, read once and kept with what libdw has read of
// their DWARF since: the first stop reads it, the next ones find it read.
class Modules {
 public:
  Modules();
  ~Modules() { dwfl_end(dwfl_); }
  Modules(const Modules &) = delete;
  Modules &operator=(const Modules &) = delete;

  // The module that holds address, or none. The map is read again once
  // for each lookup (refreshed tells) if no module does: a library loaded
  // since the last read holds it, or nothing does.
  Dwfl_Module *Holding(Dwarf_Addr address, bool &refreshed);

 private:
  // Modules already known, at the same addresses, are kept with their DWARF.
  void Report();

  Dwfl *dwfl_;
};

// The one session for the process, and the lock it is used under: libdw's
// session is not for two threads at once.
std::mutex &Mutex();
Modules &Shared();

// A file as its unit's DWARF names it, in one form for every unit.
std::filesystem::path Normal(const char *file);

// The unit whose code holds address, and the bias of its module.
Dwarf_Die *UnitHolding(Dwfl_Module *module, Dwarf_Addr address,
                       Dwarf_Addr &bias);

// The file that an attribute (DW_AT_decl_file, DW_AT_call_file) names in
// its unit's table of files, or none.
const char *FileNamed(Dwarf_Attribute *attribute);

// The DIEs of unit whose code holds pc, innermost first: a function, its
// blocks and the inlined calls within.
std::vector<Dwarf_Die> ScopesHolding(Dwarf_Die *unit, Dwarf_Addr pc);

// The file of the function whose code holds address: where it is defined,
// not where it is first declared (Thread1Proc's header).
std::optional<std::filesystem::path> FileOfFunction(Dwfl_Module *module,
                                                    Dwarf_Addr address);

}  // namespace search::dw

#endif
