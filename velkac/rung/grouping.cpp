// The cut of a ladder's cells into rows and into rung groups of rows that
// vertical links join, and the cell lookup by position within them.
#include <velkac/rung/grouping.hpp>

#include <algorithm>
#include <map>

#include <velkac/rung/topology.hpp>

namespace velkac {

namespace {

using RowMap = std::map<std::uint32_t, std::vector<LadderCell>>;

RowMap rows_of(const std::vector<LadderCell>& cells) {
  RowMap map;
  for (const LadderCell& c : cells) map[c.row].push_back(c);
  for (auto& [row, list] : map) {
    std::stable_sort(list.begin(), list.end(),
                     [](const LadderCell& a, const LadderCell& b) { return a.col < b.col; });
  }
  return map;
}

bool occupied(const std::vector<LadderCell>& cells) {
  return std::any_of(cells.begin(), cells.end(),
                     [](const LadderCell& c) { return c.type != CellKind::None; });
}

bool has_link(const std::vector<LadderCell>& cells) {
  return std::any_of(cells.begin(), cells.end(), [](const LadderCell& c) { return c.link_to_below; });
}

}  // namespace

std::vector<RungRow> group_cells_by_row(const std::vector<LadderCell>& cells) {
  std::vector<RungRow> out;
  for (auto& [row, list] : rows_of(cells)) {
    if (occupied(list)) out.push_back(RungRow{row, std::move(list)});
  }
  return out;
}

std::vector<RungGroup> group_rung_cells(const std::vector<LadderCell>& cells) {
  RowMap map = rows_of(cells);
  // Each row's cells are moved into its group once; whether a row carries a
  // link is noted first, since later rows ask it of rows already moved.
  struct Row {
    std::uint32_t row;
    std::vector<LadderCell>* cells;
    bool link;
  };
  std::vector<Row> rows;
  rows.reserve(map.size());
  for (auto& [row, list] : map) rows.push_back(Row{row, &list, has_link(list)});
  std::vector<std::size_t> occ;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (occupied(*rows[i].cells)) occ.push_back(i);
  }
  std::vector<RungGroup> out;
  if (occ.empty()) return out;
  RungGroup current;
  bool open = false;
  for (std::size_t i = 0; i < occ.size(); ++i) {
    if (!open) {
      current = RungGroup{};
      current.first_row = rows[occ[i]].row;
      open = true;
    }
    current.rows.push_back(RungRow{rows[occ[i]].row, std::move(*rows[occ[i]].cells)});
    if (i + 1 == occ.size()) break;
    const std::uint32_t s = rows[occ[i + 1]].row;
    // Rows strictly between the two must exist and every row from this one
    // to the one above the next must carry a link; `k` walks the rows.
    bool links = true;
    std::size_t k = occ[i];
    std::uint32_t r = rows[k].row;
    std::size_t between = 0;
    while (true) {
      if (!rows[k].link) {
        links = false;
        break;
      }
      if (r + 1 == s) break;
      if (k + 1 == rows.size() || rows[k + 1].row != r + 1) {
        links = false;
        break;
      }
      ++between;
      ++k;
      ++r;
    }
    if (links) {
      // Rows between two occupied rows are unoccupied: no group reads them
      // again.
      for (std::size_t j = occ[i] + 1; j <= occ[i] + between; ++j) {
        current.rows.push_back(RungRow{rows[j].row, std::move(*rows[j].cells)});
      }
    } else {
      out.push_back(std::move(current));
      open = false;
    }
  }
  out.push_back(std::move(current));
  return out;
}

const LadderCell* rung_cell_at(const std::vector<RungRow>& rows, std::uint32_t row,
                               std::uint32_t col, const PositionSet& admitted) {
  for (const RungRow& rr : rows) {
    if (rr.row != row) continue;
    for (const LadderCell& c : rr.cells) {
      if (c.col != col) continue;
      if (is_contact_kind(c.type)) {
        if (admitted.empty() || !admitted.contains(Pos{row, col})) return nullptr;
      }
      return &c;
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace velkac
