// The cut of a ladder grid into rung groups: runs of consecutive rows that
// vertical links join into one electrical network. The rung analysis, the
// code generator, the listing and the validator all use this one cut.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include <velkac/project/project.hpp>
#include <velkac/rung/bintree.hpp>

namespace velkac {

struct RungRow {
  std::uint32_t row = 0;
  std::vector<LadderCell> cells;  // sorted by column, stable
  friend bool operator==(const RungRow&, const RungRow&) = default;
};

struct RungGroup {
  std::vector<RungRow> rows;  // consecutive row numbers, ascending
  std::uint32_t first_row = 0;
  friend bool operator==(const RungGroup&, const RungGroup&) = default;
};

using PositionSet = std::unordered_set<Pos, PosHash>;

// Occupied rows (at least one cell that is not None), ascending, each with
// all of its cells sorted by column.
std::vector<RungRow> group_cells_by_row(const std::vector<LadderCell>& cells);

// The rung groups of one ladder, in ascending row order.
std::vector<RungGroup> group_rung_cells(const std::vector<LadderCell>& cells);

// The cell at (row, col): the first row record with that row number and its
// first cell at that column. A contact is answered only when its position
// is in `admitted` (an empty set admits no contact); any other kind always.
const LadderCell* rung_cell_at(const std::vector<RungRow>& rows, std::uint32_t row,
                               std::uint32_t col, const PositionSet& admitted);

}  // namespace velkac
