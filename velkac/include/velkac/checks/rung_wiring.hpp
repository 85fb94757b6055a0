// Structural checks of the ladder grids: rows that hold only wires, and
// junctions of a rung reached without passing any contact (an output fed
// by wires alone, or a contact bridged by wiring).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <velkac/diag/compile_error.hpp>
#include <velkac/project/project.hpp>
#include <velkac/rung/ladder_rungs.hpp>

namespace velkac {

// A compile error found at a cell of a ladder.
struct CellError {
  CompileError error;
  std::size_t ladder_index = 0;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend bool operator==(const CellError&, const CellError&) = default;
};

// DanglingLine errors, ladder by ladder, rows ascending: a row with a
// LineH or LineV cell and no contact, coil or Func cell, at its leftmost
// wire.
std::vector<CellError> check_dangling_lines(const std::vector<Ladder>& ladders);

// EmptyNode errors, ladder by ladder, each ladder's positions sorted by
// row, then column, without repeats.
std::vector<CellError> check_empty_nodes(const std::vector<Ladder>& ladders);
// The same from the ladders' rung groups (ladder_rungs_of).
std::vector<CellError> check_empty_nodes(const std::vector<LadderRungs>& rungs);

// The largest grid box (positions) of one rung group that the empty-node
// check examines; a larger group is passed over.
inline constexpr std::size_t kMaxWiringGridPositions = std::size_t{1} << 22;

}  // namespace velkac
