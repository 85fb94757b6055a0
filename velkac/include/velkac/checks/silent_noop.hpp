// Silent no-ops: things that compile and then quietly do nothing. A
// ladder whose scan function no code tab calls, and Arduino globals whose
// names look like ladder addresses (so cells that name them reach the
// address instead). Also the operand collectors that the pin-usage scan
// uses to find the memory each cell touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/diag/warning.hpp>
#include <velkac/names/names.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/parser/operand.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// A warning found in a cell, with where it was found.
struct CellWarning {
  Warning warning;
  std::size_t ladder_index = 0;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend bool operator==(const CellWarning&, const CellWarning&) = default;
};

// A warning about a whole ladder.
struct LadderWarning {
  Warning warning;
  std::size_t ladder_index = 0;
  friend bool operator==(const LadderWarning&, const LadderWarning&) = default;
};

struct SilentNoopFindings {
  std::vector<Warning> address_shaped;       // ArduinoVarAddressShaped, report order
  std::vector<CellWarning> address_shadows;  // AddressShadowsArduinoVar, by ladder and cell
  friend bool operator==(const SilentNoopFindings&, const SilentNoopFindings&) = default;
};

// The address-shape check over the skipped declarations of the globals
// scan (only those with reason addressShaped and a name count).
SilentNoopFindings check_silent_noops(const std::vector<Ladder>& ladders,
                                      const std::vector<SkippedGlobal>& skipped);

// LadderNotCalled for every ladder with a contact, coil or Func cell that
// no code tab calls; nothing at all when the project has no ino tab.
std::vector<LadderWarning> check_ladders_called(const Project& project);

// True when the C text calls the function: the name outside comments and
// literals, not after `.`, `->` or `void`, followed by `(`.
bool code_calls_function(std::string_view text, std::string_view name);

// The tokens of a cell text that may name memory: runs of letters, digits,
// '.' and '_' outside quoted literals, in text order.
std::vector<std::string_view> split_cell_tokens(std::string_view text);

// One operand that names memory, as written, and the units it covers.
struct AddressUse {
  std::string text;
  std::vector<MemoryUnit> units;
  friend bool operator==(const AddressUse&, const AddressUse&) = default;
};

// Every token of a Func expression text that is a written address or a
// symbol of one, in text order with repetitions.
std::vector<AddressUse> collect_expr_addresses(std::string_view text, const NameContext& context);

// GMOV (copy) and FMOV (fill): source, destination and count as written.
struct BlockMove {
  std::string source;
  std::string destination;
  std::string count;
  bool fill = false;  // FMOV
  friend bool operator==(const BlockMove&, const BlockMove&) = default;
};

std::expected<BlockMove, BoxFnError> parse_block_move_box(std::string_view text);

// The memory an operand covers; with a word count n > 0, a plain D, C or
// T word covers min(n, 65535) consecutive words. Nothing when the operand
// names no memory.
std::optional<AddressUse> collect_cell_addresses(std::string_view text, const NameContext& context,
                                                 std::optional<std::uint32_t> word_count);

}  // namespace velkac
