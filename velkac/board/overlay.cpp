// Pin stable keys, the project's module pin overrides laid over a loaded
// board, and the area sizes the project's memory settings give.
#include <velkac/board/overlay.hpp>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include <velkac/project/module_pins.hpp>
#include <velkac/project/modules.hpp>

namespace velkac {

namespace {

// A temperature output and a pulse input have no code, so pin_stable_key gives such pins no key
// and no override can reach them.
std::optional<std::string_view> kind_code(const Pin& pin) {
  const bool in = pin.direction == PinDirection::IN;
  switch (pin.kind) {
    case PinKind::DIGITAL: return in ? "DI" : "DO";
    case PinKind::ANALOG: return in ? "AI" : "AO";
    case PinKind::TEMPERATURE:
      if (in) return "TI";
      return std::nullopt;
    case PinKind::PULSE:
      if (!in) return "PO";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The key is the kind code plus the number of earlier pins with the same kind and direction. Pins
// in the order DI, DO, DI get DI0, DO0 and DI1. Moving a pin among others of its own sort
// therefore changes keys, while adding pins of another sort does not.
std::optional<std::string> pin_stable_key(const std::vector<Pin>& pins, std::size_t position) {
  if (position >= pins.size()) return std::nullopt;
  const Pin& pin = pins[position];
  const auto code = kind_code(pin);
  if (!code) return std::nullopt;
  std::size_t ordinal = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (pins[i].kind == pin.kind && pins[i].direction == pin.direction) ++ordinal;
  }
  return fmt::format("{}{}", *code, ordinal);
}

OverlaidBoard apply_board_overlay(const std::vector<ModulePinOverride>& overrides,
                                  const Board& board, [[maybe_unused]] const AreaSizes& sizes) {
  if (overrides.empty()) return OverlaidBoard(board);
  // Keys are taken from the board before any override. They stay right through the loop because an
  // override changes neither the kind, the direction nor the place of a pin.
  std::unordered_map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < board.pins.size(); ++i) {
    if (auto key = pin_stable_key(board.pins, i)) positions.emplace(std::move(*key), i);
  }
  Board copy = clone_board(board);
  bool changed = false;
  // Overrides apply in list order and field by field: when two name the same pin, the later one
  // wins only for the fields it sets. A key that matches no pin is passed over.
  for (const ModulePinOverride& entry : overrides) {
    // Board keys are two letters and a number, so a key with a dot cannot belong to a board pin.
    if (entry.pin.find('.') != std::string::npos) continue;
    const auto found = positions.find(entry.pin);
    if (found == positions.end()) continue;
    Pin& pin = copy.pins[found->second];
    if (entry.name) {
      pin.name = *entry.name;
      changed = true;
    }
    if (entry.description) {
      pin.description = *entry.description;
      // The translations belong to the replaced text and would contradict the new one if they
      // stayed.
      pin.description_en.reset();
      pin.description_ja.reset();
      changed = true;
    }
    if (entry.usepin) {
      pin.usepin = *entry.usepin;
      changed = true;
    }
    // Three cases: no value leaves the pin's address alone, an empty text removes it, and a text
    // that does not parse is ignored without counting as a change.
    if (entry.ldindex) {
      if (entry.ldindex->empty()) {
        pin.ldindex.reset();
        changed = true;
      } else if (auto address = parse_ld_identifier(*entry.ldindex)) {
        // Whatever the area's count: the area is raised to cover a pin in
        // use (project_area_sizes), never the override ignored.
        pin.ldindex = *address;
        changed = true;
      }
    }
  }
  if (!changed) return OverlaidBoard(board);
  return OverlaidBoard(std::move(copy));
}

// A count set in the project wins even when it is 0, since value_or looks only at presence. The
// counters member is not set here and keeps its default.
AreaSizes effective_area_sizes(const MemoryConfig& memory, const MemoryDefaults& defaults) {
  return AreaSizes{.p = memory.p_count.value_or(defaults.p_count),
                   .m = memory.m_count.value_or(defaults.m_count),
                   .d = memory.d_count.value_or(defaults.d_count),
                   .c = memory.c_count.value_or(defaults.c_count),
                   .t = memory.t_count.value_or(defaults.t_count),
                   .r = memory.r_count.value_or(defaults.r_count)};
}

OverlaidBoard overlay_board_for_project(const Project& project, const Board& board) {
  return apply_board_overlay(project.pin_overrides, board,
                             effective_area_sizes(project.memory, board.memory_defaults));
}

// Returns a reference to the member itself, so add_pin_needs can update the need in place.
AreaNeed& AreaNeeds::of(LdArea area) {
  switch (area) {
    case LdArea::P: return p;
    case LdArea::M: return m;
    case LdArea::D: return d;
    case LdArea::C: return c;
    case LdArea::T: return t;
    case LdArea::R: return r;
  }
  // Reached only for a value outside the enumerators; the switch covers each listed area.
  return p;
}

const AreaNeed& AreaNeeds::of(LdArea area) const {
  switch (area) {
    case LdArea::P: return p;
    case LdArea::M: return m;
    case LdArea::D: return d;
    case LdArea::C: return c;
    case LdArea::T: return t;
    case LdArea::R: return r;
  }
  return p;
}

namespace {

void add_pin_needs(AreaNeeds& needs, const std::vector<Pin>& pins) {
  for (const Pin& pin : pins) {
    // M pins are neither read nor written by the pin code.
    if (!pin.usepin || !pin.ldindex || pin.ldindex->area == LdArea::M) continue;
    AreaNeed& need = needs.of(pin.ldindex->area);
    const std::uint32_t index = pin.ldindex->index;
    // An area must hold one word more than its highest index: P7 needs 8. The largest index is
    // kept as it is, because adding 1 would wrap to 0 and lose the need.
    need.least = std::max(need.least, index == UINT32_MAX ? UINT32_MAX : index + 1);
    need.pins.push_back(*pin.ldindex);
  }
}

}  // namespace

// Board and module pins are gathered first, then each area's list is sorted and stripped of
// repeats: indexes 5, 2, 5 become 2, 5. The sort must come first, as std::unique drops only
// adjacent equals. Comparing indexes is enough because each list holds addresses of one area.
AreaNeeds pin_area_needs(const std::vector<Pin>& board_pins, const std::vector<Pin>& module_pins) {
  AreaNeeds needs;
  add_pin_needs(needs, board_pins);
  add_pin_needs(needs, module_pins);
  for (AreaNeed* need : {&needs.p, &needs.m, &needs.d, &needs.c, &needs.t, &needs.r}) {
    std::sort(need->pins.begin(), need->pins.end(),
              [](const LdAddress& a, const LdAddress& b) { return a.index < b.index; });
    need->pins.erase(std::unique(need->pins.begin(), need->pins.end(),
                                 [](const LdAddress& a, const LdAddress& b) { return a.index == b.index; }),
                     need->pins.end());
  }
  return needs;
}

// Sizes only grow. With 100 C words and a need of 120, c becomes 120 and the counter count is
// fixed at what it was for 100; otherwise counters is carried over unchanged.
AreaSizes cover_area_needs(const AreaSizes& sizes, const AreaNeeds& needs) {
  return AreaSizes{.p = std::max(sizes.p, needs.p.least),
                   .m = std::max(sizes.m, needs.m.least),
                   .d = std::max(sizes.d, needs.d.least),
                   .c = std::max(sizes.c, needs.c.least),
                   .t = std::max(sizes.t, needs.t.least),
                   .r = std::max(sizes.r, needs.r.least),
                   // Words raised for pins are plain words, not counters.
                   .counters = needs.c.least > sizes.c ? sizes.counter_count() : sizes.counters};
}

AreaNeeds project_area_needs(const Project& input, const Board& board) {
  // Must stay a named local, since project below refers to what it holds.
  const EffectiveProject effective = with_effective_pin_overrides(input);
  const Project& project = *effective;
  const AreaSizes configured = effective_area_sizes(project.memory, board.memory_defaults);
  const OverlaidBoard overlaid = apply_board_overlay(project.pin_overrides, board, configured);
  std::vector<Pin> module_pins;
  // Modules are resolved against the configured sizes, not the raised ones, so the needs do not
  // depend on their own result.
  if (project.modules) module_pins = module_pins_to_board_pins(resolve_module_pins(*project.modules, configured));
  return pin_area_needs(overlaid->pins, module_pins);
}

// The configured sizes are the floor, and the needs of the pins in use can only raise them.
AreaSizes project_area_sizes(const Project& project, const Board& board) {
  return cover_area_needs(effective_area_sizes(project.memory, board.memory_defaults),
                          project_area_needs(project, board));
}

}  // namespace velkac
