// LoopLine (loop_line.h) natively, by elfutils' libdw: the modules of this
// very process as they are mapped, so that a PIE's load bias is the one in
// force, and the DWARF the build left in them: each address's row of the
// line table, and the inlined calls around it, unfolded out to the
// function they were inlined into.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "loop_line.h"

namespace controlled {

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

// The process's modules, read once and kept with what libdw has read of
// their DWARF since: the first stop reads it, the next ones find it read.
class Modules {
 public:
  Modules() : dwfl_(dwfl_begin(&Callbacks)) { Report(); }
  ~Modules() { dwfl_end(dwfl_); }
  Modules(const Modules &) = delete;
  Modules &operator=(const Modules &) = delete;

  // The module that holds address, or none. The map is read again once
  // for each lookup (refreshed tells) if no module does: a library loaded
  // since the last read holds it, or nothing does.
  Dwfl_Module *Holding(Dwarf_Addr address, bool &refreshed) {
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

 private:
  // Modules already known, at the same addresses, are kept with their DWARF.
  void Report() {
    if (dwfl_ == nullptr) {
      return;
    }
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }

  Dwfl *dwfl_;
};

// A file as its unit's DWARF names it, in one form for every unit.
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

struct Place {
  std::filesystem::path file;
  Dwarf_Word line;
};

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

std::vector<Dwarf_Die> ScopesHolding(Dwarf_Die *unit, Dwarf_Addr pc) {
  std::vector<Dwarf_Die> scopes;
  PushScopes(unit, pc, scopes);
  return scopes;
}

// Every place the instruction at address stands at, innermost first: its
// own row of the line table, then the call of each inlined function it is
// in, out to the function they were inlined into. None without DWARF.
std::vector<Place> PlacesOf(Dwfl_Module *module, Dwarf_Addr address) {
  Dwarf_Addr bias = 0;
  Dwarf_Die *unit = UnitHolding(module, address, bias);
  if (unit == nullptr) {
    return {};
  }
  const Dwarf_Addr pc = address - bias;
  std::vector<Place> places;
  if (Dwarf_Line *row = dwarf_getsrc_die(unit, pc)) {
    int line = 0;
    const char *file = dwarf_linesrc(row, nullptr, nullptr);
    if (file != nullptr && dwarf_lineno(row, &line) == 0 && line > 0) {
      places.push_back({Normal(file), static_cast<Dwarf_Word>(line)});
    }
  }
  for (Dwarf_Die &scope : ScopesHolding(unit, pc)) {
    if (dwarf_tag(&scope) != DW_TAG_inlined_subroutine) {
      continue;
    }
    Dwarf_Attribute fileAttribute;
    Dwarf_Attribute lineAttribute;
    Dwarf_Word line = 0;
    const char *file =
        FileNamed(dwarf_attr(&scope, DW_AT_call_file, &fileAttribute));
    if (file != nullptr &&
        dwarf_formudata(dwarf_attr(&scope, DW_AT_call_line, &lineAttribute),
                        &line) == 0 &&
        line > 0) {
      places.push_back({Normal(file), line});
    }
  }
  return places;
}

// The file of the function whose code holds address: where it is defined,
// not where it is first declared (Thread1Proc's header).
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

// FILE:LINE, the file from the top of the tree where it lies inside it.
std::string Shown(const Place &place) {
  const std::filesystem::path tree = Normal(CONTROLLED_SOURCE_TREE);
  std::filesystem::path file = place.file.lexically_relative(tree);
  if (file.empty() || *file.begin() == "..") {
    file = place.file;
  }
  return file.generic_string() + ":" + std::to_string(place.line);
}

// The one session for the process, and the lock it is used under: libdw's
// session is not for two threads at once.
std::mutex &Mutex() {
  static std::mutex mutex;
  return mutex;
}

Modules &Shared() {
  static Modules modules;
  return modules;
}

// The address a location is, where it is one address alone: DW_OP_addr,
// or from DWARF 5 on (clang's) an index into the unit's table of addresses.
std::optional<Dwarf_Addr> AddressOf(Dwarf_Attribute *location) {
  Dwarf_Op *expression = nullptr;
  std::size_t length = 0;
  if (dwarf_getlocation(location, &expression, &length) != 0 || length != 1) {
    return std::nullopt;
  }
  if (expression[0].atom == DW_OP_addr) {
    return expression[0].number;
  }
  Dwarf_Attribute indexed;
  Dwarf_Addr address = 0;
  if ((expression[0].atom == DW_OP_addrx ||
       expression[0].atom == DW_OP_GNU_addr_index) &&
      dwarf_getlocation_attr(location, expression, &indexed) == 0 &&
      dwarf_formaddr(&indexed, &address) == 0) {
    return address;
  }
  return std::nullopt;
}

// Whether a value of type is all in its bytes (LoopStatic::restorable):
// typedefs and qualifiers looked through, members and bases looked into.
bool AllInBytes(Dwarf_Die *type, int depth = 0) {
  Dwarf_Attribute attribute;
  Dwarf_Die inner;
  if (depth > 32) {  // no type of ours nests so deep: not vouched for
    return false;
  }
  switch (dwarf_tag(type)) {
    case DW_TAG_base_type:
    case DW_TAG_enumeration_type:
      return true;
    case DW_TAG_typedef:
    case DW_TAG_const_type:
    case DW_TAG_volatile_type:
    case DW_TAG_array_type:
    case DW_TAG_member:
    case DW_TAG_inheritance:
      return dwarf_formref_die(
                 dwarf_attr_integrate(type, DW_AT_type, &attribute), &inner) !=
                 nullptr &&
             AllInBytes(&inner, depth + 1);
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
    case DW_TAG_union_type: {
      if (dwarf_child(type, &inner) != 0) {
        return true;  // no members: nothing to keep
      }
      do {
        const int tag = dwarf_tag(&inner);
        // A static member is a variable of its own, not of these bytes.
        if ((tag == DW_TAG_member || tag == DW_TAG_inheritance) &&
            !dwarf_hasattr(&inner, DW_AT_declaration) &&
            !AllInBytes(&inner, depth + 1)) {
          return false;
        }
      } while (dwarf_siblingof(&inner, &inner) == 0);
      return true;
    }
    default:  // pointers, references, and whatever else: not vouched for
      return false;
  }
}

// The file a variable is declared in: its definition's own attribute, or
// else its declaration's (a static member's, in its class).
std::optional<std::filesystem::path> DeclaredIn(Dwarf_Die *variable) {
  Dwarf_Attribute attribute;
  const char *file =
      FileNamed(dwarf_attr(variable, DW_AT_decl_file, &attribute));
  if (file == nullptr) {
    file =
        FileNamed(dwarf_attr_integrate(variable, DW_AT_decl_file, &attribute));
  }
  if (file == nullptr) {
    return std::nullopt;
  }
  return Normal(file);
}

// The variables of static storage below parent, by their DWARF, that the
// loop's file declares: each one whose location is an address alone.
void PushStatics(Dwarf_Die *parent, Dwarf_Addr bias,
                 const std::filesystem::path &loopFile,
                 std::vector<LoopStatic> &statics) {
  Dwarf_Die child;
  if (dwarf_child(parent, &child) != 0) {
    return;
  }
  do {
    Dwarf_Attribute location;
    Dwarf_Attribute typeAttribute;
    Dwarf_Die type;
    Dwarf_Word size = 0;
    std::optional<Dwarf_Addr> address;
    if (dwarf_tag(&child) == DW_TAG_variable &&
        dwarf_attr(&child, DW_AT_location, &location) != nullptr &&
        (address = AddressOf(&location)) && DeclaredIn(&child) == loopFile &&
        dwarf_formref_die(
            dwarf_attr_integrate(&child, DW_AT_type, &typeAttribute), &type) !=
            nullptr &&
        dwarf_aggregate_size(&type, &size) == 0 && size > 0) {
      Dwarf_Attribute nameAttribute;
      const char *name = dwarf_formstring(
          dwarf_attr_integrate(&child, DW_AT_name, &nameAttribute));
      statics.push_back({name != nullptr ? name : "(unnamed)",
                         static_cast<std::uintptr_t>(*address + bias),
                         static_cast<std::size_t>(size), AllInBytes(&type)});
    }
    PushStatics(&child, bias, loopFile, statics);
  } while (dwarf_siblingof(&child, &child) == 0);
}

}  // namespace

namespace {
std::string Uncached(const std::uintptr_t *frames, std::size_t count,
                     std::uintptr_t loopFunction);
}  // namespace

std::vector<LoopStatic> LoopStatics(std::uintptr_t loopFunction) {
  const std::lock_guard<std::mutex> lock(Mutex());
  Modules &modules = Shared();
  bool refreshed = false;
  Dwfl_Module *module = modules.Holding(loopFunction, refreshed);
  Dwarf_Addr bias = 0;
  Dwarf_Die *unit =
      module == nullptr ? nullptr : UnitHolding(module, loopFunction, bias);
  const std::optional<std::filesystem::path> loopFile =
      module == nullptr ? std::nullopt : FileOfFunction(module, loopFunction);
  std::vector<LoopStatic> statics;
  if (unit != nullptr && loopFile) {
    PushStatics(unit, bias, *loopFile, statics);
  }
  return statics;
}

std::string LoopLine(const std::uintptr_t *frames, std::size_t count,
                     std::uintptr_t loopFunction) {
  const std::lock_guard<std::mutex> lock(Mutex());
  // A run stops at the same few places again and again: each is looked up
  // once, for a lookup walks the unit's DWARF.
  static std::map<std::vector<std::uintptr_t>, std::string> told;
  std::vector<std::uintptr_t> key(frames, frames + count);
  key.push_back(loopFunction);
  if (const auto known = told.find(key); known != told.end()) {
    return known->second;
  }
  std::string line = Uncached(frames, count, loopFunction);
  told.emplace(std::move(key), line);
  return line;
}

namespace {

std::string Uncached(const std::uintptr_t *frames, std::size_t count,
                     std::uintptr_t loopFunction) {
  Modules &modules = Shared();
  bool refreshed = false;
  Dwfl_Module *loopModule = modules.Holding(loopFunction, refreshed);
  if (loopModule == nullptr) {
    return UnknownLine;
  }
  const std::optional<std::filesystem::path> loopFile =
      FileOfFunction(loopModule, loopFunction);
  if (!loopFile) {
    return UnknownLine;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // A return address is the instruction after its call, which may
    // start the next line: one less lies in the call itself.
    Dwarf_Addr address = frames[i];
    if (i > 0) {
      if (address == 0) {
        continue;
      }
      address -= 1;
    }
    Dwfl_Module *module = modules.Holding(address, refreshed);
    if (module == nullptr) {
      continue;
    }
    const std::vector<Place> places = PlacesOf(module, address);
    const auto inLoop = std::find_if(
        places.begin(), places.end(),
        [&](const Place &place) { return place.file == *loopFile; });
    if (inLoop != places.end()) {
      return Shown(*inLoop);
    }
  }
  return UnknownLine;
}

}  // namespace

}  // namespace controlled
