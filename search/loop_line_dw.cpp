// LoopLine (loop_line.h) natively, by elfutils' libdw: the modules of this
// very process as they are mapped, so that a PIE's load bias is the one in
// force, and the DWARF the build left in them: each address's row of the
// line table, and the inlined calls around it, unfolded out to the
// function they were inlined into.
#include <dwarf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loop_dwarf_dw.h"
#include "loop_line.h"

namespace search {
namespace {

using dw::FileNamed;
using dw::Normal;

struct Place {
  std::filesystem::path file;
  Dwarf_Word line;
};

// Every place the instruction at address stands at, innermost first: its
// own row of the line table, then the call of each inlined function it is
// in, out to the function they were inlined into. None without DWARF.
std::vector<Place> PlacesOf(Dwfl_Module *module, Dwarf_Addr address) {
  Dwarf_Addr bias = 0;
  Dwarf_Die *unit = dw::UnitHolding(module, address, bias);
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
  for (Dwarf_Die &scope : dw::ScopesHolding(unit, pc)) {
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

// FILE:LINE, the file from the top of the tree where it lies inside it.
std::string Shown(const Place &place) {
  const std::filesystem::path tree = Normal(SEARCH_SOURCE_TREE);
  std::filesystem::path file = place.file.lexically_relative(tree);
  if (file.empty() || *file.begin() == "..") {
    file = place.file;
  }
  return file.generic_string() + ":" + std::to_string(place.line);
}

std::string Uncached(const std::uintptr_t *frames, std::size_t count,
                     std::uintptr_t loopFunction) {
  dw::Modules &modules = dw::Shared();
  bool refreshed = false;
  Dwfl_Module *loopModule = modules.Holding(loopFunction, refreshed);
  if (loopModule == nullptr) {
    return UnknownLine;
  }
  const std::optional<std::filesystem::path> loopFile =
      dw::FileOfFunction(loopModule, loopFunction);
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

std::string LoopLine(const std::uintptr_t *frames, std::size_t count,
                     std::uintptr_t loopFunction) {
  const std::lock_guard<std::mutex> lock(dw::Mutex());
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

}  // namespace search
