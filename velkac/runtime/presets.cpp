// Whether any counter box of the ladders takes its preset from memory.
#include <velkac/runtime/runtime.hpp>

#include <variant>

#include <velkac/parser/boxfn.hpp>

namespace velkac::runtime {

bool uses_counter_memory_preset(const std::vector<Ladder>& ladders, const SymbolAliasMap& aliases) {
  for (const Ladder& ladder : ladders)
    for (const LadderCell& cell : ladder.cells) {
      if (cell.type != CellKind::Func || !cell.code || !is_counter_box_code(*cell.code)) continue;
      const auto box = parse_counter_box(*cell.code, aliases);
      if (box && std::holds_alternative<Preset::Memory>(box->preset.value)) return true;
    }
  return false;
}

}  // namespace velkac::runtime
