// The pin and address usage pass and the compile-error cell reader.
#include <velkac/hal/pin_usage.hpp>

#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velkac/checks/silent_noop.hpp>
#include <velkac/hal/device_address.hpp>
#include <velkac/names/symbol_aliases.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/parser/operand.hpp>
#include <velkac/project/ld_address.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/modules.hpp>

namespace velkac {

namespace {

std::string_view first_word(std::string_view code) { return first_code_word(code); }

// T<n>, C<n>, DT<n>, DC<n> without a bit: the timer or counter itself.
bool is_timer_or_counter_target(std::string_view text) {
  const auto address = parse_device_address(text);
  if (!address || address->bit) return false;
  if (address->area != MemoryArea::T && address->area != MemoryArea::C) return false;
  return address->width == AddressWidth::Word || address->width == AddressWidth::Dword;
}

// Area C with index 5 gives "C5".
std::string unit_text(const MemoryUnit& unit) {
  return fmt::format("{}{}", memory_area_letter(unit.area), unit.index);
}

// One pin the usage pass looks addresses up in.
struct PinEntry {
  LdAddress ld;
  // Points at the name inside the board or module pin, so those pins must stay alive and in place
  // while the index is used.
  const std::string* name = nullptr;
  bool used = true;
  bool module = false;
};

using PinIndex = std::map<std::pair<int, std::uint32_t>, PinEntry>;

// The first pin of each LD identifier: board pins first, then module pins.
PinIndex index_pins(const Board& board, const std::vector<ModulePin>& module_pins) {
  // Keyed by area and index, so one lookup per memory unit is enough in the scan.
  PinIndex index;
  auto add = [&](const std::optional<LdAddress>& ld, const std::string& name, bool used,
                 bool module) {
    if (!ld) return;
    // try_emplace leaves an existing entry alone, which is what makes the first pin win. A board
    // pin thus hides a module pin at the same address, even when the board pin is switched off.
    index.try_emplace({static_cast<int>(ld->area), ld->index}, PinEntry{*ld, &name, used, module});
  };
  for (const Pin& pin : board.pins) add(pin.ldindex, pin.name, pin.usepin, false);
  for (const ModulePin& pin : module_pins) add(pin.ldindex, pin.name, pin.usepin, true);
  return index;
}

// Gathers the C indexes that counter boxes in any ladder use as their target. The scan skips these
// indexes, since there C means a counter and not a pin's address. Boxes that do not parse are
// ignored.
std::set<std::uint32_t> collect_counter_set(const std::vector<Ladder>& ladders,
                                            const SymbolAliasMap& aliases) {
  std::set<std::uint32_t> counters;
  for (const Ladder& ladder : ladders) {
    for (const LadderCell& cell : ladder.cells) {
      if (cell.type != CellKind::Func || !cell.code) continue;
      const std::string_view code = support::trim(*cell.code);
      if (!is_counter_box_code(code)) continue;
      const auto box = parse_counter_box(code, aliases);
      if (!box) continue;
      counters.insert(box->target_index);
      // A wide counter takes two consecutive indexes: target 10 adds 10 and 11. The limit check
      // stops the second one from wrapping round to 0.
      if (box->wide && box->target_index < std::numeric_limits<std::uint32_t>::max()) {
        counters.insert(box->target_index + 1);
      }
    }
  }
  return counters;
}

// Collects the labels that the jumps of one ladder refer to. They are not shared between ladders,
// so the same text can be a label in one and an operand in another.
std::unordered_set<std::string> collect_jump_labels(const Ladder& ladder) {
  std::unordered_set<std::string> labels;
  for (const LadderCell& cell : ladder.cells) {
    if (cell.type != CellKind::Func || !cell.code) continue;
    const std::string_view code = support::trim(*cell.code);
    const std::string_view word = first_word(code);
    if (word != "JMP" && word != "JMPN") continue;
    if (auto jump = parse_jump_box(code)) labels.insert(jump->label);
  }
  return labels;
}

void append(std::vector<AddressUse>& out, std::optional<AddressUse> use) {
  if (use) out.push_back(std::move(*use));
}

// Finds the addresses a function cell uses. The special forms are tested first, because reading
// them as a plain expression would take labels, counter targets or block ranges for ordinary
// operands.
std::vector<AddressUse> func_operands(std::string_view code,
                                      const std::unordered_set<std::string>& labels,
                                      const NameContext& context) {
  // A cell whose whole text is a label jumped to in this ladder marks the jump's destination and
  // uses no address.
  if (labels.contains(std::string(code))) return {};
  const auto words = code_words(code);
  const std::string_view word = words.empty() ? std::string_view() : words.front();
  if (word == "JMP" || word == "JMPN" || word == "MCS") return {};
  if (word == "CTU" || word == "CTD" || word == "CTUD") {
    const auto box = parse_counter_box(code, context.aliases);
    // The counter's own target is not reported. Only a preset that is not a constant can use an
    // address, and it is read from the last word of the box.
    if (!box || std::holds_alternative<Preset::Constant>(box->preset.value)) return {};
    return collect_expr_addresses(words.back(), context);
  }
  // SET or RST on a whole timer or counter, such as RST T5, acts on the timer or counter itself
  // and not on a pin.
  if ((word == "SET" || word == "RST") && words.size() >= 2 &&
      is_timer_or_counter_target(words[1])) {
    return {};
  }
  if (word == "GMOV" || word == "FMOV") {
    if (const auto move = parse_block_move_box(code)) {
      std::optional<std::uint32_t> count;
      // A count that is a plain number gives the length of the range. Otherwise the count stays
      // empty and is passed on that way.
      if (const auto n = support::parse_u32(move->count)) count = *n;
      std::vector<AddressUse> out;
      // A move covers the range on both sides. A fill covers it only at the destination, and its
      // source is a single expression, so it is collected without the count.
      if (!move->fill) {
        append(out, collect_cell_addresses(move->source, context, count));
        append(out, collect_cell_addresses(move->destination, context, count));
      } else {
        append(out, collect_cell_addresses(move->destination, context, count));
        for (auto& use : collect_expr_addresses(move->source, context)) out.push_back(std::move(use));
      }
      return out;
    }
  }
  // Also reached by a GMOV or FMOV that did not parse as a block move.
  return collect_expr_addresses(code, context);
}

// Picks the operands by cell type. Text is trimmed first, and a cell with no text, or of a type
// not listed, has none.
std::vector<AddressUse> cell_operands(const LadderCell& cell,
                                      const std::unordered_set<std::string>& labels,
                                      const NameContext& context) {
  if (!cell.code) return {};
  const std::string_view code = support::trim(*cell.code);
  if (code.empty()) return {};
  switch (cell.type) {
    case CellKind::ContactA:
    case CellKind::ContactB:
    case CellKind::RisingEdge:
    case CellKind::FallingEdge:
    case CellKind::OutCoil:
    case CellKind::SetCoil:
    case CellKind::ResetCoil:
      // A contact or coil that holds just an LD identifier, or a whole timer or counter, gives no
      // operands here. Any other text is read as an expression.
      if (parse_ld_identifier(code)) return {};
      if (is_timer_or_counter_target(code)) return {};
      return collect_expr_addresses(code, context);
    case CellKind::Func:
      return func_operands(code, labels, context);
    default:
      return {};
  }
}

}  // namespace

// Warns about cells whose addresses fall on pins that are switched off. The settings are resolved
// first, then the pin index, aliases and counters are built, and finally each cell's operands are
// looked up. Warnings follow ladder and cell order.
std::vector<PinUsageWarning> scan_project_pin_usage(const Project& input, const Board& board,
                                                    const ArduinoGlobalsReport& globals) {
  // Kept as a named local because project below is a reference into it.
  const EffectiveProject effective = with_effective_pin_overrides(input);
  const Project& project = *effective;
  const AreaSizes sizes = effective_area_sizes(project.memory, board.memory_defaults);
  std::vector<ModulePin> module_pins;
  if (project.modules) module_pins = resolve_module_pins(*project.modules, sizes);
  // The index points into board and module_pins, so module_pins must not be changed after this.
  const PinIndex pins = index_pins(board, module_pins);

  NameContext context;
  context.aliases = symbol_alias_map(check_symbol_aliases(project.symbols, project.ladders, globals));
  context.globals = globals;
  // Collected over all ladders before any cell is checked, so a counter box in a later ladder also
  // exempts its address in an earlier one.
  const std::set<std::uint32_t> counters = collect_counter_set(project.ladders, context.aliases);

  std::vector<PinUsageWarning> out;
  for (std::size_t ladder_index = 0; ladder_index < project.ladders.size(); ++ladder_index) {
    const Ladder& ladder = project.ladders[ladder_index];
    const std::unordered_set<std::string> labels = collect_jump_labels(ladder);
    for (const LadderCell& cell : ladder.cells) {
      // Starts afresh for each cell: an address written twice in one cell warns once, but each
      // cell that uses it gets its own warning.
      std::unordered_set<std::string> seen;
      for (const AddressUse& use : cell_operands(cell, labels, context)) {
        if (!seen.insert(use.text).second) continue;
        if (use.units.empty()) continue;
        std::vector<const PinEntry*> collected;
        bool any_left = false;
        for (const MemoryUnit& unit : use.units) {
          // M units and counter indexes are skipped one by one, so the other units of the same
          // wide address are still checked.
          if (unit.area == MemoryArea::M) continue;
          if (unit.area == MemoryArea::C && counters.contains(unit.index)) continue;
          any_left = true;
          const auto pin = pins.find({static_cast<int>(unit.area), unit.index});
          // Only pins that exist and are switched off count. An address with no pin behind it
          // gives no warning.
          if (pin != pins.end() && !pin->second.used) collected.push_back(&pin->second);
        }
        if (!any_left || collected.empty()) continue;
        // The warning set here is a placeholder that both branches below replace.
        PinUsageWarning finding{Warning{Warning::DisabledPinRef{}}, {}, {}, ladder_index,
                                cell.row, cell.col};
        // With one unit and a non-empty list, the list holds exactly that unit's pin, so front is
        // the right one.
        if (use.units.size() == 1) {
          const PinEntry& pin = *collected.front();
          std::string address = fmt_ld_address(pin.ld);
          if (pin.module) {
            finding.warning = Warning{Warning::DisabledModuleChannel{use.text, std::move(address)}};
          } else {
            finding.warning = Warning{Warning::DisabledPinRef{use.text, std::move(address)}};
          }
          finding.pin_name = *pin.name;
        } else {
          // Names the first and last unit of the whole range but lists only the disabled pins. For
          // a range C4 to C5 where only C5 is off, the text shows C4 and C5 and the list holds C5.
          finding.warning = Warning{Warning::WidthDisabledPins{
              use.text, unit_text(use.units.front()), unit_text(use.units.back())}};
          for (const PinEntry* pin : collected) finding.disabled.push_back(fmt_ld_address(pin->ld));
        }
        out.push_back(std::move(finding));
      }
    }
  }
  return out;
}

// Reads text such as "row=3, col=5" into row 3, column 5. Blanks around the comma and after the
// equals signs are accepted, but the order is fixed and "row =3" is refused.
std::optional<Pos> parse_location_text(std::string_view location) {
  const std::size_t comma = location.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view first = support::trim(location.substr(0, comma));
  const std::string_view second = support::trim(location.substr(comma + 1));
  if (!first.starts_with("row=") || !second.starts_with("col=")) return std::nullopt;
  const auto row = support::parse_u32(support::trim(first.substr(4)));
  const auto col = support::parse_u32(support::trim(second.substr(4)));
  if (!row || !col) return std::nullopt;
  return Pos{*row, *col};
}

std::optional<Pos> parse_row_location(const CompileError& error) {
  using E = CompileError;
  // Chosen at compile time by error type: some carry the place as text, some as row and column
  // fields, and a rung error has its own position function. The remaining types have no cell and
  // give an empty result.
  return std::visit(
      [](const auto& e) -> std::optional<Pos> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::FuncExpr> || std::is_same_v<T, E::McsNest> ||
                      std::is_same_v<T, E::FuncArgCount>) {
          return parse_location_text(e.location);
        } else if constexpr (std::is_same_v<T, E::Expression> ||
                             std::is_same_v<T, E::UnresolvedSymbol> ||
                             std::is_same_v<T, E::DanglingLine> || std::is_same_v<T, E::EmptyNode> ||
                             std::is_same_v<T, E::ArduinoVar>) {
          return Pos{e.row, e.col};
        } else if constexpr (std::is_same_v<T, E::Rung>) {
          return rung_error_position(e.error);
        } else {
          return std::nullopt;
        }
      },
      error.value);
}

// Only a rung error records its ladder, so for other errors the ladder must come from elsewhere.
std::optional<std::size_t> error_ladder_index(const CompileError& error) {
  if (const auto* rung = error.get_if<CompileError::Rung>()) return rung->error.ladder_index;
  return std::nullopt;
}

}  // namespace velkac
