// A small text form of rung grids for test fixtures. One string per row,
// tokens separated by blanks, one token per column:
//   .  no cell        _  None        -  LineH     |  LineV     ~  Reverse
//   a:X ContactA X    b:X ContactB   p:X rising   f:X falling
//   o:X OutCoil X     s:X SetCoil    r:X ResetCoil F:X Func
// A trailing + gives the cell link_to_below (".+" is a None cell with one).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <velkac/rung/analysis.hpp>
#include <velkac/rung/topology.hpp>

namespace rung_test {

using namespace velkac;

inline std::vector<LadderCell> cells_of(const std::vector<std::string>& rows, std::uint32_t first_row = 0) {
  std::vector<LadderCell> cells;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::istringstream in(rows[r]);
    std::string tok;
    std::uint32_t col = 0;
    while (in >> tok) {
      const std::uint32_t c = col++;
      if (tok == ".") continue;
      LadderCell cell;
      cell.row = first_row + static_cast<std::uint32_t>(r);
      cell.col = c;
      if (tok.back() == '+') {
        cell.link_to_below = true;
        tok.pop_back();
      }
      if (tok == "_" || tok == ".") cell.type = CellKind::None;
      else if (tok == "-") cell.type = CellKind::LineH;
      else if (tok == "|") cell.type = CellKind::LineV;
      else if (tok == "~") cell.type = CellKind::Reverse;
      else {
        const char k = tok[0];
        cell.code = tok.substr(2);
        switch (k) {
          case 'a': cell.type = CellKind::ContactA; break;
          case 'b': cell.type = CellKind::ContactB; break;
          case 'p': cell.type = CellKind::RisingEdge; break;
          case 'f': cell.type = CellKind::FallingEdge; break;
          case 'o': cell.type = CellKind::OutCoil; break;
          case 's': cell.type = CellKind::SetCoil; break;
          case 'r': cell.type = CellKind::ResetCoil; break;
          default: cell.type = CellKind::Func; break;
        }
      }
      cells.push_back(cell);
    }
  }
  return cells;
}

inline RungGroup group_of(const std::vector<std::string>& rows, std::uint32_t first_row = 0) {
  auto groups = group_rung_cells(cells_of(rows, first_row));
  return groups.empty() ? RungGroup{} : groups.front();
}

inline LadderCell contact(std::uint32_t row, std::uint32_t col, std::string code,
                          CellKind kind = CellKind::ContactA) {
  LadderCell c;
  c.row = row;
  c.col = col;
  c.type = kind;
  c.code = std::move(code);
  return c;
}

inline BinTree item(std::uint32_t row, std::uint32_t col, std::string code) {
  return make_item(contact(row, col, std::move(code)));
}

inline std::string text(const std::optional<BinTree>& t) { return t ? tree_text(*t) : "none"; }

// A contact graph from cells (sorted by col, row) and links i -> j.
inline ContactGraph graph_of(std::vector<LadderCell> cells, const std::vector<std::pair<int, int>>& links) {
  ContactGraph g(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) g[i].cell = cells[i];
  for (auto [a, b] : links) {
    g[a].successors.push_back(b);
    g[b].predecessors.push_back(a);
  }
  for (auto& n : g) {
    std::sort(n.successors.begin(), n.successors.end());
    std::sort(n.predecessors.begin(), n.predecessors.end());
  }
  return g;
}

}  // namespace rung_test
