// The memory usage map: per PLC memory area its size for the project and
// every address that the project's ladders and code tabs name, with the
// places that name it.
//
// An address is recorded as the memory the generated code touches for it:
// a double word DD n, DC n or DT n is the words 2n and 2n+1 (its bit b the
// bit b mod 16 of word 2n + b/16); a byte, word or double-word view of P or
// M is its 8, 16 or 32 bits (its bit b the one bit); the 32-bit target of a
// timer or counter box, or of a reset coil, is the words n and n+1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <velkac/board/board.hpp>
#include <velkac/hal/device_address.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

struct LadderSource {
  std::size_t ladder_index = 0;
  std::string ladder_name;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  CellKind item_type = CellKind::None;
  friend bool operator==(const LadderSource&, const LadderSource&) = default;
};

struct CodeSource {
  std::size_t code_index = 0;
  std::string file_name;
  std::uint32_t line = 0;  // 1-based
  friend bool operator==(const CodeSource&, const CodeSource&) = default;
};

using UsageSource = std::variant<LadderSource, CodeSource>;

struct UsedAddress {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> bit;
  std::vector<UsageSource> sources;  // ladder sources first, each in scan order
  friend bool operator==(const UsedAddress&, const UsedAddress&) = default;
};

struct AreaUsage {
  MemoryArea area = MemoryArea::P;
  // The size the program allocates: the project's count (else the board's
  // default, else the fall-back) raised to `least` where that is larger.
  std::uint32_t total = 0;
  // The least size the board's and modules' pins in use need, and those
  // pins' LD addresses (index order); 0 and none without a board.
  std::uint32_t least = 0;
  std::vector<std::uint32_t> least_pins;
  std::vector<UsedAddress> used;  // by index, then bit (none first)
  friend bool operator==(const AreaUsage&, const AreaUsage&) = default;
};

struct MemoryUsage {
  std::vector<AreaUsage> areas;  // always P, M, D, C, T, R
  friend bool operator==(const MemoryUsage&, const MemoryUsage&) = default;
};

// One place of memory in the map: area, index and, for a bit of a D or C
// word, the bit number.
struct MemoryKey {
  MemoryArea area = MemoryArea::P;
  std::uint32_t index = 0;
  std::optional<std::uint32_t> bit;
  friend auto operator<=>(const MemoryKey&, const MemoryKey&) = default;
};

// The memory an address names, in ascending order. `box_target` reads a
// DT n or DC n without bit as the words n and n+1 (timer and counter box
// targets, reset coils) instead of 2n and 2n+1. Index arithmetic saturates
// at 4294967295.
std::vector<MemoryKey> touched_memory(const DeviceAddress& address, bool box_target = false);

// The size of an area: the project's count, else the board's default, else
// the fall-back size.
std::uint32_t effective_area_size(const MemoryConfig& memory, const Board* board, MemoryArea area);

// The map of the project (the board only for its memory defaults).
MemoryUsage build_memory_usage(const Project& project, const Board* board);

// {"areas": [{"area", "total", "width", "used": [{"index", "bit", "sources"}]}]}
nlohmann::ordered_json memory_usage_json(const MemoryUsage& usage);

}  // namespace velkac
