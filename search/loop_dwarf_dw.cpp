// This process's own DWARF, by elfutils' libdw: the modules of this very
// process as they are mapped, so that a PIE's load bias is the one in
// force, read once, and the lookups the loop's lines and statics share.
#include "loop_dwarf_dw.h"

#include <dwarf.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace search::dw {
namespace {

// The DWARF the build put in the files themselves, and no other: no look
// in the system's debug folders, nor at a debuginfod server, which a stop
// would wait on. Only the loop's own code needs its lines, and it is ours.
int OwnDebugInfoOnly(Dwfl_Module * /*module*/, void ** /*userData*/,
                     const char * /*moduleName*/, Dwarf_Addr /*base*/,
                     const char * /*fileName*/, const char * /*debugLink*/,
                     GElf_Word /*debugLinkCrc*/, char ** /*debugFileName*/) {
  return -1;
}

const Dwfl_Callbacks Callbacks = {dwfl_linux_proc_find_elf, OwnDebugInfoOnly,
                                  nullptr, nullptr};

}  // namespace

Modules::Modules() : dwfl_(dwfl_begin(&Callbacks)) { Report(); }

Dwfl_Module *Modules::Holding(Dwarf_Addr address, bool &refreshed) {
  if (dwfl_ == nullptr) {
    return nullptr;
  }
  Dwfl_Module *module = dwfl_addrmodule(dwfl_, address);
  if (module == nullptr && !refreshed) {
    refreshed = true;
    Report();
    module = dwfl_addrmodule(dwfl_, address);
  }
  return module;
}

// Modules already known, at the same addresses, are kept with their DWARF.
void Modules::Report() {
  if (dwfl_ == nullptr) {
    return;
  }
  dwfl_report_begin(dwfl_);
  dwfl_linux_proc_report(dwfl_, getpid());
  dwfl_report_end(dwfl_, nullptr, nullptr);
}

std::mutex &Mutex() {
  static std::mutex mutex;
  return mutex;
}

Modules &Shared() {
  static Modules modules;
  return modules;
}

std::filesystem::path Normal(const char *file) {
  return std::filesystem::path(file).lexically_normal();
}

// The unit whose code holds address, and the bias of its module. libdw
// finds it by .debug_aranges, which clang does not write: without them,
// each unit's own ranges are asked.
Dwarf_Die *UnitHolding(Dwfl_Module *module, Dwarf_Addr address,
                       Dwarf_Addr &bias) {
  if (Dwarf_Die *unit = dwfl_module_addrdie(module, address, &bias)) {
    return unit;
  }
  Dwarf_Die *unit = nullptr;
  while ((unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr) {
    if (dwarf_haspc(unit, address - bias) > 0) {
      return unit;
    }
  }
  return nullptr;
}

// The file that an attribute (DW_AT_decl_file, DW_AT_call_file) names in
// its unit's table of files. From DWARF 5 on the table's first entry is a
// file too, the unit's own, which clang names so and elfutils 0.188's
// dwarf_decl_file takes for none: hence no dwarf_decl_file.
const char *FileNamed(Dwarf_Attribute *attribute) {
  Dwarf_Word index = 0;
  Dwarf_Die unit;
  Dwarf_Files *files = nullptr;
  std::size_t fileCount = 0;
  if (attribute == nullptr || dwarf_formudata(attribute, &index) != 0 ||
      dwarf_cu_die(attribute->cu, &unit, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr) == nullptr ||
      dwarf_getsrcfiles(&unit, &files, &fileCount) != 0 || index >= fileCount) {
    return nullptr;
  }
  return dwarf_filesrc(files, index, nullptr, nullptr);
}

namespace {

// The DIEs below parent whose code holds pc, pushed innermost first: a
// function, its blocks and the inlined calls within. elfutils 0.188's
// dwarf_getscopes does not look into namespaces, where clang puts the
// functions defined in them, so they are looked into here.
bool PushScopes(Dwarf_Die *parent, Dwarf_Addr pc,
                std::vector<Dwarf_Die> &scopes) {
  Dwarf_Die child;
  if (dwarf_child(parent, &child) != 0) {
    return false;
  }
  do {
    if (dwarf_tag(&child) == DW_TAG_namespace) {
      if (PushScopes(&child, pc, scopes)) {
        return true;
      }
    } else if (dwarf_haspc(&child, pc) > 0) {
      PushScopes(&child, pc, scopes);
      scopes.push_back(child);
      return true;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return false;
}

}  // namespace

std::vector<Dwarf_Die> ScopesHolding(Dwarf_Die *unit, Dwarf_Addr pc) {
  std::vector<Dwarf_Die> scopes;
  PushScopes(unit, pc, scopes);
  return scopes;
}

std::optional<std::filesystem::path> FileOfFunction(Dwfl_Module *module,
                                                    Dwarf_Addr address) {
  Dwarf_Addr bias = 0;
  Dwarf_Die *unit = UnitHolding(module, address, bias);
  if (unit == nullptr) {
    return std::nullopt;
  }
  for (Dwarf_Die &scope : ScopesHolding(unit, address - bias)) {
    if (dwarf_tag(&scope) == DW_TAG_subprogram) {
      Dwarf_Attribute attribute;
      const char *file =
          FileNamed(dwarf_attr_integrate(&scope, DW_AT_decl_file, &attribute));
      if (file == nullptr) {
        return std::nullopt;
      }
      return Normal(file);
    }
  }
  return std::nullopt;
}

}  // namespace search::dw
