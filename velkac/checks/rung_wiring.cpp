// Dangling lines and empty nodes.
#include <velkac/checks/rung_wiring.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <velkac/rung/grouping.hpp>
#include <velkac/rung/topology.hpp>

namespace velkac {

namespace {

// These kinds join their left and right terminals. Contacts are left out, so a contact keeps its
// two sides as separate nodes unless other wiring joins them.
bool is_wire_like(CellKind k) {
  switch (k) {
    case CellKind::LineH:
    case CellKind::LineV:
    case CellKind::OutCoil:
    case CellKind::SetCoil:
    case CellKind::ResetCoil:
    case CellKind::Reverse:
    case CellKind::Func: return true;
    default: return false;
  }
}

bool is_contact(CellKind k) {
  return k == CellKind::ContactA || k == CellKind::ContactB || k == CellKind::RisingEdge ||
         k == CellKind::FallingEdge;
}

// Terminals of the group's box. Columns are kept only where something can
// happen: column 0, the last column, every occupied column and its two
// neighbours; a run of empty columns conducts nothing, so one stands for
// all of them.
class Forest {
 public:
  // The terminal table is sized from the members rows_ and cols_, since the parameter cols has
  // been moved from by then. Both members must stay declared before parent_.
  Forest(std::uint32_t first_row, std::uint32_t rows, std::vector<std::uint32_t> cols)
      : first_row_(first_row),
        rows_(rows),
        cols_(std::move(cols)),
        parent_(std::size_t{2} * rows_ * cols_.size()) {
    for (std::size_t i = 0; i < parent_.size(); ++i) parent_[i] = i;
  }

  std::size_t width() const { return cols_.size(); }
  std::uint32_t col_at(std::size_t ci) const { return cols_[ci]; }
  // Each position owns two neighbouring numbers. With three kept columns, the second row and
  // column index 2 give position 5, so its left terminal is 10 and its right one 11.
  std::size_t left(std::uint32_t r, std::size_t ci) const { return index(r, ci) * 2; }
  std::size_t right(std::uint32_t r, std::size_t ci) const { return index(r, ci) * 2 + 1; }

  std::size_t find(std::size_t x) {
    std::size_t root = x;
    while (parent_[root] != root) root = parent_[root];
    // A second walk points each terminal on the path straight at the root, which keeps later
    // lookups short.
    while (parent_[x] != root) {
      const std::size_t next = parent_[x];
      parent_[x] = root;
      x = next;
    }
    return root;
  }

  void unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    // The smaller number becomes the root, so a set is named by its lowest terminal.
    if (a < b)
      parent_[b] = a;
    else
      parent_[a] = b;
  }

 private:
  std::size_t index(std::uint32_t r, std::size_t ci) const {
    // The row must not lie above first_row_, or the unsigned subtraction wraps.
    return static_cast<std::size_t>(r - first_row_) * cols_.size() + ci;
  }
  std::uint32_t first_row_;
  std::uint32_t rows_;
  std::vector<std::uint32_t> cols_;
  std::vector<std::size_t> parent_;
};

// The cell at each position: the first cell with that column in the first
// row record with that row number.
using CellIndex = std::map<std::pair<std::uint32_t, std::uint32_t>, const LadderCell*>;

// The index holds pointers into the group, which must outlive it.
CellIndex index_cells(const RungGroup& group) {
  CellIndex index;
  std::set<std::uint32_t> seen_rows;
  for (const RungRow& row : group.rows) {
    if (!seen_rows.insert(row.row).second) continue;
    for (const LadderCell& cell : row.cells)
      index.emplace(std::make_pair(row.row, cell.col), &cell);
  }
  return index;
}

const LadderCell* cell_at(const CellIndex& index, std::uint32_t r, std::uint32_t c) {
  const auto it = index.find({r, c});
  return it == index.end() ? nullptr : it->second;
}

// Adds two kinds of position to found: an output that wiring alone connects to the left rail, and
// a contact away from the rail whose two ends are the same node.
void empty_nodes_of_group(const RungGroup& group,
                          std::vector<std::pair<std::uint32_t, std::uint32_t>>& found) {
  const std::vector<LadderCell> sinks = collect_sink_cells(group.rows);
  if (sinks.empty()) return;
  const std::uint32_t r0 = group.first_row;
  std::uint32_t r1 = r0;
  std::uint32_t c1 = 0;
  std::vector<std::uint32_t> cols{0};
  for (const RungRow& row : group.rows) {
    r1 = std::max(r1, row.row);
    for (const LadderCell& cell : row.cells) {
      c1 = std::max(c1, cell.col);
      cols.push_back(cell.col);
      // Cells in columns 0 and 7 lead to the kept columns 0, 1, 6 and 7, so the empty run from 2
      // to 5 needs no terminals of its own.
      if (cell.col > 0) cols.push_back(cell.col - 1);
      cols.push_back(cell.col);
    }
  }
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t c : cols) {
    kept.push_back(c);
    if (c < c1) kept.push_back(c + 1);
  }
  kept.push_back(c1);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // The count is made in 64 bits, because a span over the full row range would overflow 32. A
  // group above the limit is left without findings, before the forest is allocated.
  const std::uint64_t rows = std::uint64_t{r1} - r0 + 1;
  if (rows * kept.size() > kMaxWiringGridPositions) return;
  const auto rows32 = static_cast<std::uint32_t>(rows);

  // Wiring does not depend on the output; only the rail test of each output
  // does, so one forest serves the whole group.
  Forest forest(r0, rows32, kept);
  const CellIndex cells = index_cells(group);
  const std::size_t last = forest.width() - 1;
  // The loop ends by a break after the last row, since r <= r1 would never turn false if r1 were
  // the largest 32-bit value.
  for (std::uint32_t r = r0;; ++r) {
    for (std::size_t ci = 0; ci <= last; ++ci) {
      const LadderCell* x = cell_at(cells, r, forest.col_at(ci));
      if (x && is_wire_like(x->type)) forest.unite(forest.left(r, ci), forest.right(r, ci));
      // The right side of one position is the left side of the next. This joins across dropped
      // columns too, but the empty positions beside the gap do not conduct.
      if (ci < last) forest.unite(forest.right(r, ci), forest.left(r, ci + 1));
      // A downward link joins the right-hand terminals of two rows. The row test keeps r + 1
      // inside the forest.
      if (r < r1 && x && x->link_to_below) {
        forest.unite(forest.right(r, ci), forest.right(r + 1, ci));
      }
    }
    // The left ends of all rows form one rail.
    if (r > r0) forest.unite(forest.left(r0, 0), forest.left(r, 0));
    if (r == r1) break;
  }
  // The root is read only after the last unite, since a later one could change it.
  const std::size_t rail = forest.find(forest.left(r0, 0));
  const auto column_index = [&](std::uint32_t c) {
    // The search finds the exact column, as the column of every cell in the group was kept.
    return static_cast<std::size_t>(std::lower_bound(kept.begin(), kept.end(), c) - kept.begin());
  };
  for (const LadderCell& sink : sinks) {
    if (forest.find(forest.left(sink.row, column_index(sink.col))) == rail) {
      found.emplace_back(sink.row, sink.col);
    }
  }
  for (std::uint32_t r = r0;; ++r) {
    for (std::size_t ci = 0; ci <= last; ++ci) {
      const LadderCell* x = cell_at(cells, r, forest.col_at(ci));
      if (!x || !is_contact(x->type)) continue;
      const std::size_t left = forest.find(forest.left(r, ci));
      // Equal ends mean that wiring bypasses the contact. One whose ends both lie on the rail is
      // not reported.
      if (left != rail && left == forest.find(forest.right(r, ci))) {
        found.emplace_back(r, forest.col_at(ci));
      }
    }
    if (r == r1) break;
  }
}

}  // namespace

// Reports a row once, at its leftmost line cell, when it has line cells but no element. Lines in
// columns 3 and 5 alone give one error at column 3.
std::vector<CellError> check_dangling_lines(const std::vector<Ladder>& ladders) {
  std::vector<CellError> out;
  for (std::size_t li = 0; li < ladders.size(); ++li) {
    struct RowSummary {
      bool has_element = false;
      std::optional<std::uint32_t> first_wire_col;
    };
    std::map<std::uint32_t, RowSummary> rows;
    for (const LadderCell& cell : ladders[li].cells) {
      RowSummary& row = rows[cell.row];
      if (is_element_kind(cell.type)) row.has_element = true;
      if (cell.type == CellKind::LineH || cell.type == CellKind::LineV) {
        row.first_wire_col =
            row.first_wire_col ? std::min(*row.first_wire_col, cell.col) : cell.col;
      }
    }
    // The map yields rows in ascending order, so the errors of a ladder come out from top to
    // bottom.
    for (const auto& [r, row] : rows) {
      if (row.first_wire_col && !row.has_element) {
        out.push_back(CellError{CompileError::DanglingLine{r, *row.first_wire_col}, li, r,
                                *row.first_wire_col});
      }
    }
  }
  return out;
}

std::vector<CellError> check_empty_nodes(const std::vector<Ladder>& ladders) {
  return check_empty_nodes(ladder_rungs_of(ladders));
}

std::vector<CellError> check_empty_nodes(const std::vector<LadderRungs>& rungs) {
  std::vector<CellError> out;
  for (std::size_t li = 0; li < rungs.size(); ++li) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const RungGroup& group : rungs[li].groups()) {
      if (!group.rows.empty()) empty_nodes_of_group(group, found);
    }
    // Findings arrive group by group, with outputs before contacts. Sorting puts them in row and
    // column order, and equal positions are then reported once per ladder.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const auto& [r, c] : found) {
      out.push_back(CellError{CompileError::EmptyNode{r, c}, li, r, c});
    }
  }
  return out;
}

}  // namespace velkac
