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
  std::vector<const std::pair<const std::uint32_t, std::vector<LadderCell>>*> occ;
  for (const auto& entry : map) {
    if (occupied(entry.second)) occ.push_back(&entry);
  }
  std::vector<RungGroup> out;
  if (occ.empty()) return out;
  RungGroup current;
  bool open = false;
  for (std::size_t i = 0; i < occ.size(); ++i) {
    if (!open) {
      current = RungGroup{};
      current.first_row = occ[i]->first;
      open = true;
    }
    current.rows.push_back(RungRow{occ[i]->first, occ[i]->second});
    if (i + 1 == occ.size()) break;
    const std::uint32_t r0 = occ[i]->first;
    const std::uint32_t s = occ[i + 1]->first;
    // Rows strictly between r0 and s must exist and every row from r0 to
    // the one above s must carry a link; `it` walks the map from r0 on.
    bool links = true;
    std::vector<RungRow> between;
    auto it = map.find(r0);
    std::uint32_t r = r0;
    while (true) {
      if (!has_link(it->second)) {
        links = false;
        break;
      }
      if (r + 1 == s) break;
      auto next = std::next(it);
      if (next == map.end() || next->first != r + 1) {
        links = false;
        break;
      }
      between.push_back(RungRow{next->first, next->second});
      it = next;
      ++r;
    }
    if (links) {
      for (auto& row : between) current.rows.push_back(std::move(row));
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
