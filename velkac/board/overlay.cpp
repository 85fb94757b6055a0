// Pin stable keys, the project's module pin overrides laid over a loaded
// board, and the area sizes the project's memory settings give.
#include <velkac/board/overlay.hpp>

#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

namespace velkac {

namespace {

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
                                  const Board& board, const AreaSizes& sizes) {
  if (overrides.empty()) return OverlaidBoard(board);
  std::unordered_map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < board.pins.size(); ++i) {
    if (auto key = pin_stable_key(board.pins, i)) positions.emplace(std::move(*key), i);
  }
  Board copy = clone_board(board);
  bool changed = false;
  for (const ModulePinOverride& entry : overrides) {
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
      pin.description_en.reset();
      pin.description_ja.reset();
      changed = true;
    }
    if (entry.usepin) {
      pin.usepin = *entry.usepin;
      changed = true;
    }
    if (entry.ldindex) {
      if (entry.ldindex->empty()) {
        pin.ldindex.reset();
        changed = true;
      } else if (auto address = parse_ld_identifier(*entry.ldindex);
                 address && address->index < sizes.of(address->area)) {
        pin.ldindex = *address;
        changed = true;
      }
    }
  }
  if (!changed) return OverlaidBoard(board);
  return OverlaidBoard(std::move(copy));
}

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

}  // namespace velkac
