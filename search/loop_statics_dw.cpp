// LoopStatics (loop_line.h) natively, by elfutils' libdw: the variables of
// static storage the loop's own file declares, each with its address, its
// size, and whether its bytes are all its value.
#include <dwarf.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "loop_dwarf_dw.h"
#include "loop_line.h"

namespace search {
namespace {

using dw::FileNamed;
using dw::Normal;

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

std::vector<LoopStatic> LoopStatics(std::uintptr_t loopFunction) {
  const std::lock_guard<std::mutex> lock(dw::Mutex());
  dw::Modules &modules = dw::Shared();
  bool refreshed = false;
  Dwfl_Module *module = modules.Holding(loopFunction, refreshed);
  Dwarf_Addr bias = 0;
  Dwarf_Die *unit =
      module == nullptr ? nullptr : dw::UnitHolding(module, loopFunction, bias);
  const std::optional<std::filesystem::path> loopFile =
      module == nullptr ? std::nullopt
                        : dw::FileOfFunction(module, loopFunction);
  std::vector<LoopStatic> statics;
  if (unit != nullptr && loopFile) {
    PushStatics(unit, bias, *loopFile, statics);
  }
  return statics;
}

}  // namespace search
