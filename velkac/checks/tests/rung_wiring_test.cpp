// Dangling lines and empty nodes on small drawn grids.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/checks/rung_wiring.hpp>

namespace velkac {
namespace {

using K = CellKind;
using Positions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The field order is the one the tables rely on: row, column, kind, then `link`, which may be left
// out for false.
struct Drawn {
  std::uint32_t row, col;
  CellKind kind;
  bool link = false;
};

// Any kind other than None, LineH and LineV gets the operand `M0`, Func and Reverse included, so
// that no result hangs on a missing operand.
Ladder ladder(const std::vector<Drawn>& cells) {
  Ladder l{"main", {}};
  for (const Drawn& d : cells) {
    LadderCell cell{d.row, d.col, d.kind, std::nullopt, std::nullopt, d.link};
    if (d.kind != K::None && d.kind != K::LineH && d.kind != K::LineV) cell.code = "M0";
    l.cells.push_back(cell);
  }
  return l;
}

// Keeps the order of the errors, so comparing with a table row also checks the order in which they
// are reported.
Positions positions(const std::vector<CellError>& errors) {
  Positions out;
  for (const CellError& e : errors) out.emplace_back(e.row, e.col);
  return out;
}

struct GridCase {
  const char* name;
  std::vector<Drawn> cells;
  Positions dangling;
  Positions empty;
};

// A dangling row is named by its leftmost wire, whatever the stored order: wires in columns 2, 3
// and 4 give `{0, 2}`. An empty node is named by the element beside it: a coil in column 0 gives
// `{0, 0}`, and one behind a wire in column 0 gives `{0, 1}`. Column 4000000000 fits
// `std::uint32_t` but no signed 32-bit type, and would make a walk over each column in between
// very long.
const GridCase kGrids[] = {
    {"wires only", {{0, 2, K::LineH}, {0, 3, K::LineH}, {0, 4, K::LineH}}, {{0, 2}}, {}},
    {"leftmost wire of either kind", {{0, 5, K::LineV}, {0, 1, K::LineH}}, {{0, 1}}, {}},
    {"a Func, a contact or None cells alone",
     {{0, 0, K::Func}, {1, 3, K::ContactA}, {2, 0, K::None}, {2, 1, K::None}},
     {},
     {{0, 0}}},
    {"wires and a Reverse", {{0, 0, K::LineH}, {0, 1, K::Reverse}}, {{0, 0}}, {}},
    {"coil on the rail", {{0, 0, K::OutCoil}}, {}, {{0, 0}}},
    {"coil behind a wire", {{0, 0, K::LineH}, {0, 1, K::OutCoil}}, {}, {{0, 1}}},
    {"contact bridged by the wire below",
     {{0, 0, K::ContactA, true}, {0, 1, K::ContactA, true}, {0, 2, K::OutCoil}, {1, 1, K::LineH}},
     {{1, 1}},
     {{0, 1}}},
    {"bridge from the rail",
     {{0, 0, K::LineH, true},
      {0, 1, K::ContactA, true},
      {0, 2, K::OutCoil},
      {1, 0, K::LineH},
      {1, 1, K::LineH}},
     {{1, 0}},
     {{0, 2}}},
    {"no output", {{0, 0, K::LineH}, {0, 1, K::LineH, true}, {1, 1, K::ContactA}}, {{0, 0}}, {}},
    {"two outputs reveal one bridged contact",
     {{0, 0, K::ContactA, true},
      {0, 1, K::ContactA, true},
      {0, 2, K::OutCoil},
      {1, 1, K::LineH},
      {1, 2, K::OutCoil}},
     {},
     {{0, 1}}},
    {"sorted whatever the finding order",
     {{0, 0, K::ContactA, true},
      {0, 1, K::ContactA, true},
      {0, 2, K::OutCoil},
      {1, 1, K::LineH, true},
      {2, 0, K::OutCoil}},
     {{1, 1}},
     {{0, 1}, {2, 0}}},
    {"far columns", {{0, 0, K::ContactA}, {0, 4000000000u, K::OutCoil}}, {}, {}},
    {"far columns behind a wire",
     {{0, 0, K::LineH}, {0, 1, K::LineH}, {0, 4000000000u, K::OutCoil}},
     {},
     {}},
    {"a wire run up to a far coil",
     {{0, 0, K::LineH}, {0, 1, K::LineH}, {0, 2, K::OutCoil}, {0, 4000000000u, K::OutCoil}},
     {},
     {{0, 2}}},
};

// Both checks run on each grid, so a grid meant for one also pins down what the other leaves
// alone. The position is stored twice, in the `CellError` and in the error inside it, and the two
// must agree.
TEST(ChecksRungWiring, Grids) {
  for (const GridCase& g : kGrids) {
    SCOPED_TRACE(g.name);
    const std::vector<Ladder> ladders{ladder(g.cells)};
    const auto dangling = check_dangling_lines(ladders);
    const auto empty = check_empty_nodes(ladders);
    EXPECT_EQ(positions(dangling), g.dangling);
    EXPECT_EQ(positions(empty), g.empty);
    for (const auto& e : dangling) {
      EXPECT_EQ(e.error, (CompileError{CompileError::DanglingLine{e.row, e.col}}));
    }
    for (const auto& e : empty) {
      EXPECT_EQ(e.error, (CompileError{CompileError::EmptyNode{e.row, e.col}}));
    }
  }
}

// The ladder without cells still takes up index 1, so the third one must be reported as 2. Its row
// 3 has only a wire and dangles, while the coil in row 5 has an empty node before it.
TEST(ChecksRungWiring, LaddersInOrderWithTheirIndex) {
  const std::vector<Ladder> ladders{ladder({{0, 0, K::OutCoil}}), ladder({}),
                                    ladder({{3, 1, K::LineH}, {5, 0, K::OutCoil}})};
  const auto dangling = check_dangling_lines(ladders);
  // A wrong size must stop the test here, before the elements are indexed.
  ASSERT_EQ(dangling.size(), 1u);
  EXPECT_EQ(dangling[0].ladder_index, 2u);
  const auto empty = check_empty_nodes(ladders);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].ladder_index, 0u);
  EXPECT_EQ(empty[1].ladder_index, 2u);
  EXPECT_EQ(std::make_pair(empty[1].row, empty[1].col), std::make_pair(5u, 0u));
}

TEST(ChecksRungWiring, LargeGrids) {
  // One long rung: a contact in every column, then a coil.
  std::vector<Drawn> long_rung;
  // No column is left out and the coil follows a contact, so there is nothing to report among the
  // 50001 cells; the case is there for its length.
  for (std::uint32_t c = 0; c < 50000; ++c) long_rung.push_back({0, c, K::ContactA});
  long_rung.push_back({0, 50000, K::OutCoil});
  EXPECT_TRUE(check_empty_nodes({ladder(long_rung)}).empty());

  // A rung group too large to examine is passed over.
  std::vector<Drawn> tall;
  // Each row is linked and lies ten columns further right, up to column 29990, which makes the
  // group both tall and wide. The coil added below is in column 0, where a small grid gets an
  // empty node, so the empty result shows that the group was skipped.
  for (std::uint32_t r = 0; r < 3000; ++r) tall.push_back({r, r * 10, K::LineH, true});
  tall.push_back({0, 0, K::OutCoil, true});
  EXPECT_TRUE(check_empty_nodes({ladder(tall)}).empty());
}

}  // namespace
}  // namespace velkac
