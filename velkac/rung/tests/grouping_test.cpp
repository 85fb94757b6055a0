// The cut of a ladder into rung groups.
#include <gtest/gtest.h>

#include "grid_dsl.hpp"

namespace {

using namespace rung_test;

// Sets position, kind and link alone; a test that needs operand texts assigns them afterwards, as
// RowsSortedByColumnStable does to tell two contacts at one position apart.
LadderCell cell(std::uint32_t row, std::uint32_t col, CellKind kind, bool link = false) {
  LadderCell c;
  c.row = row;
  c.col = col;
  c.type = kind;
  c.link_to_below = link;
  return c;
}

// Each group as "first:rows", e.g. "0:0,1,2".
std::string shape(const std::vector<LadderCell>& cells) {
  std::string s;
  for (const RungGroup& g : group_rung_cells(cells)) {
    if (!s.empty()) s += " ";
    s += std::to_string(g.first_row) + ":";
    for (std::size_t i = 0; i < g.rows.size(); ++i) s += (i ? "," : "") + std::to_string(g.rows[i].row);
  }
  return s;
}

TEST(RungGrouping, Cases) {
  using K = CellKind;
  struct Case {
    std::vector<LadderCell> cells;
    const char* want;
  };
  // A link joins a row to the next, even through rows that hold just linked None cells: rows 0 to
  // 3 form one group in the fifth case. If row 2 is absent or has no link, the chain breaks, row 1
  // drops out and row 3 stands alone. Such a row cannot open a group either, which gives 4:4 after
  // the linked None cell in row 3. The last case links row UINT32_MAX, where adding one would wrap
  // to row 0.
  const Case cases[] = {
      {{}, ""},
      {{cell(0, 0, K::None), cell(1, 0, K::None, true)}, ""},
      {{cell(0, 0, K::ContactA), cell(1, 0, K::OutCoil)}, "0:0 1:1"},
      {{cell(0, 5, K::LineH, true), cell(0, 0, K::ContactA), cell(1, 2, K::OutCoil)}, "0:0,1"},
      {{cell(0, 0, K::ContactA, true), cell(1, 0, K::None, true), cell(2, 3, K::None, true), cell(3, 1, K::OutCoil)},
       "0:0,1,2,3"},
      {{cell(0, 0, K::ContactA, true), cell(1, 0, K::None, true), cell(3, 1, K::OutCoil)}, "0:0 3:3"},
      {{cell(0, 0, K::ContactA, true), cell(1, 0, K::None, true), cell(2, 0, K::None), cell(3, 1, K::OutCoil)},
       "0:0 3:3"},
      {{cell(5, 0, K::ContactA), cell(9, 0, K::OutCoil)}, "5:5 9:9"},
      {{cell(3, 0, K::None, true), cell(4, 0, K::ContactA), cell(5, 0, K::OutCoil, true)}, "4:4 5:5"},
      {{cell(UINT32_MAX - 1, 0, K::ContactA, true), cell(UINT32_MAX, 0, K::OutCoil, true)},
       "4294967294:4294967294,4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(c.cells), c.want);
}

TEST(RungGrouping, RowsSortedByColumnStable) {
  // Both contacts sit in column 3 and arrive as first, then second, with another cell between
  // them; the sort must keep that order.
  LadderCell a = cell(0, 3, CellKind::ContactA);
  a.code = "first";
  LadderCell b = cell(0, 3, CellKind::ContactA);
  b.code = "second";
  auto rows = group_cells_by_row({cell(0, 7, CellKind::OutCoil), a, cell(0, 1, CellKind::LineH), b});
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].cells.size(), 4u);
  EXPECT_EQ(rows[0].cells[0].col, 1u);
  EXPECT_EQ(*rows[0].cells[1].code + *rows[0].cells[2].code, "firstsecond");
  EXPECT_EQ(rows[0].cells[3].col, 7u);
}

TEST(RungGrouping, CellLookupAdmitsContacts) {
  // A contact is found only when its position is in the set passed in; the line in column 1 needs
  // no entry, and column 5 holds no cell.
  const RungGroup g = group_of({"a:A - o:Y"});
  EXPECT_EQ(rung_cell_at(g.rows, 0, 0, {}), nullptr);
  EXPECT_NE(rung_cell_at(g.rows, 0, 0, {Pos{0, 0}}), nullptr);
  EXPECT_EQ(rung_cell_at(g.rows, 0, 0, {Pos{0, 1}}), nullptr);
  EXPECT_NE(rung_cell_at(g.rows, 0, 1, {}), nullptr);
  EXPECT_EQ(rung_cell_at(g.rows, 0, 5, {}), nullptr);
}

}  // namespace
