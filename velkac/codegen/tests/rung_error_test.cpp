// A rung the analysis refuses, through the ladder header: the error names
// the ladder the rung is in and points at the rung or its output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velkac/codegen/ladder.hpp>
#include <velkac/hal/pin_usage.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

// Contacts in a brick pattern of links: far more rail-to-output paths than
// the analysis takes. The output is at (first_row, 16).
std::vector<LadderCell> brick_mesh(std::uint32_t first_row) {
  std::vector<LadderCell> cells;
  for (std::uint32_t r = 0; r < 8; ++r) {
    for (std::uint32_t c = 0; c < 16; ++c)
      cells.push_back(test::cell(first_row + r, c, CellKind::ContactA, "M" + std::to_string(r * 16 + c),
                                 r < 7 && (r + c) % 2 == 0));
    if (r == 0) cells.push_back(test::cell(first_row, 16, CellKind::OutCoil, "M500"));
  }
  return cells;
}

// 130 rows joined by links in column 1: beyond the 128 rows of a rung. The
// group starts at (first_row, 1): its first row holds no cell in column 0.
std::vector<LadderCell> tall_rung(std::uint32_t first_row) {
  std::vector<LadderCell> cells;
  for (std::uint32_t r = 0; r < 130; ++r) {
    if (r > 0) cells.push_back(test::cell(first_row + r, 0, CellKind::ContactA, "M" + std::to_string(r)));
    cells.push_back(test::cell(first_row + r, 1, CellKind::LineH, std::nullopt, r + 1 < 130));
    cells.push_back(test::cell(first_row + r, 2, CellKind::OutCoil, "M" + std::to_string(600 + r)));
  }
  return cells;
}

// 128 rows of three contacts each linked to the one below, an output behind
// them on every row: every output reads 384 contacts, and the 86th passes
// the terms a rung may have. The group starts at (first_row, 0).
std::vector<LadderCell> dense_rung(std::uint32_t first_row) {
  std::vector<LadderCell> cells;
  for (std::uint32_t r = 0; r < 128; ++r) {
    for (std::uint32_t c = 0; c < 3; ++c)
      cells.push_back(test::cell(first_row + r, c, CellKind::ContactA, "M" + std::to_string((r * 3 + c) % 500),
                                 r < 127));
    cells.push_back(test::cell(first_row + r, 3, CellKind::OutCoil, "M" + std::to_string(500 + r)));
  }
  return cells;
}

TEST(CodegenRungErrors, NameTheLadderAndPointAtTheRung) {
  struct Case {
    std::vector<LadderCell> cells;
    std::string code;
    std::uint32_t rung_row;
    Pos position;
    std::string english;
  };
  const std::vector<Case> cases{
      {brick_mesh(3), "rung-too-complex", 3, Pos{3, 16},
       "ladder `Second`, rung at row 3: the wiring of the output at row 3, col 16 has more than 512 contact "
       "paths and cannot be compiled as drawn. Split it into simpler rungs"},
      {dense_rung(4), "rung-too-complex", 4, Pos{89, 3},
       "ladder `Second`, rung at row 4: the conditions of the outputs up to the one at row 89, col 3 read 33024 "
       "contacts together, more than the 32768 one rung can compile to. Split it into smaller rungs"},
      {tall_rung(2), "rung-too-large", 2, Pos{2, 1},
       "ladder `Second`, rung at row 2: the rung spans 130 rows and 3 columns; at most 128 rows and 64 columns "
       "can be compiled. Split it into smaller rungs"},
  };
  const Board board = test::test_board();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // the first ladder compiles; the refused rung is in the second
    std::vector<Ladder> ladders{{"Main", test::ladder_cells({"A:P0 O:P8"})}, {"Second", c.cells}};
    LadderHeaderInput in;
    in.project_name = "demo";
    in.board = &board;
    in.ladders = &ladders;
    in.sizes = test::test_sizes();
    auto header = emit_ladder_header(in);
    ASSERT_FALSE(header.has_value());
    const CompileError& error = header.error();
    const auto* rung = error.get_if<CompileError::Rung>();
    ASSERT_NE(rung, nullptr) << to_string(error);
    EXPECT_EQ(compile_error_code(error), c.code);
    EXPECT_EQ(rung->error.ladder, "Second");
    EXPECT_EQ(rung->error.ladder_index, std::optional<std::size_t>(1));
    EXPECT_EQ(rung->error.rung_row, c.rung_row);
    EXPECT_EQ(localize_compile_error(error, 1), c.english);
    // what the problems panel reads
    EXPECT_EQ(parse_row_location(error), std::optional<Pos>(c.position));
    EXPECT_EQ(error_ladder_index(error), std::optional<std::size_t>(1));
  }
}

}  // namespace
}  // namespace velkac
