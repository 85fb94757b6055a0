// The pin and address usage pass: operands of ladder cells whose PLC
// addresses land on a board pin or an option-module channel that is
// switched off for the ladder (its `usepin` flag is false), so that what is
// read or written there never reaches the hardware. Also the reader of the
// cell a compile error points at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/names/names.hpp>
#include <velkac/project/project.hpp>
#include <velkac/rung/bintree.hpp>

namespace velkac {

// One finding: a WidthDisabledPins, DisabledPinRef or DisabledModuleChannel
// warning with the cell it was found in.
struct PinUsageWarning {
  Warning warning;
  // The switched-off pin's name (single-address warnings; empty otherwise).
  std::string pin_name;
  // The LD identifiers of every switched-off pin the operand covers, in
  // covered order (width warnings; empty otherwise).
  std::vector<std::string> disabled;
  std::size_t ladder_index = 0;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend bool operator==(const PinUsageWarning&, const PinUsageWarning&) = default;
};

// The findings of every ladder in order, cells in stored order, operands in
// collector order. `board` carries the project's pin overrides already;
// `globals` is the scan of the project's code tabs. Never fails.
std::vector<PinUsageWarning> scan_project_pin_usage(const Project& project, const Board& board,
                                                    const ArduinoGlobalsReport& globals);

// The cell a compile error points at: the location text "row=R, col=C" of
// func-expr, mcs-nest and func-arg-count errors, the row and column fields
// of expression, unresolved-symbol, dangling-line, empty-node and
// arduino-var errors, the rung or output of a rung error; nothing for every
// other error.
std::optional<Pos> parse_row_location(const CompileError& error);
// The ladder (index in the project's ladder list) a compile error names:
// that of a rung error where the compile knew it; nothing otherwise.
std::optional<std::size_t> error_ladder_index(const CompileError& error);

// The location text alone: split at the first ',', both parts trimmed,
// "row=" and "col=" prefixes (exact), each rest trimmed again and read as
// an unsigned 32-bit decimal (one optional '+').
std::optional<Pos> parse_location_text(std::string_view location);

}  // namespace velkac
