// The instruction-list listing: one ladder's lines, golden texts for the
// contact, block and output forms, both rung paths and the Func lines.
#include <gtest/gtest.h>

#include <velkac/codegen/listing.hpp>
#include <velkac/rung/analysis.hpp>
#include <velkac/rung/il.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

std::string listing(const std::vector<std::string>& rows, std::string name = "main") {
  return render_ladder_il(Ladder{std::move(name), test::ladder_cells(rows)});
}

std::string func_line(std::optional<std::string> code) {
  std::string out;
  emit_listing_output(test::cell(0, 1, CellKind::Func, std::move(code)), out);
  return out;
}

TEST(CodegenListing, EmptyLadder) {
  EXPECT_EQ(render_ladder_il(Ladder{"aux", {}}), "; Ladder: aux\n; (empty)\n");
  // None cells alone make no rung.
  EXPECT_EQ(listing({"N N"}, "Ünï code"), "; Ladder: Ünï code\n; (empty)\n");
}

TEST(CodegenListing, RungBeyondTheAnalysisBoundsStillLists) {
  std::string row = "A:P0";
  for (std::uint32_t c = 1; c < MAX_RUNG_COLUMNS + 4; ++c) row += " -";
  EXPECT_EQ(listing({row + " O:P8", "A:P1 O:P9"}), "; Ladder: main\n; rung-too-large\nOUT P8\nLD P1\nOUT P9\n");
}

TEST(CodegenListing, RungsAsGolden) {
  struct Case {
    std::string what;
    std::vector<std::string> rows;
    std::string lines;  // after the ladder line
  };
  const std::vector<Case> cases = {
      {"series", {"A:P0 B:P1 O:P8"}, "LD P0\nANDN P1\nOUT P8\n"},
      {"parallel then series", {"A:P0| A:P2 O:P8", "A:P1"}, "LD P0\nOR P1\nAND P2\nOUT P8\n"},
      {"series then parallel", {"A:P0| A:P1| O:P8", "N A:P2"}, "LD P0\nLD P1\nOR P2\nAND LD\nOUT P8\n"},
      {"edges", {"U:M0 D:M1 O:M2"}, "LDP M0\nANDF M1\nOUT M2\n"},
      {"operands", {"A:_m5_ A:start A O:_p8_"}, "LD M5\nAND start\nAND\nOUT P8\n"},
      {"blank coil operand", {"A:P0 O:__"}, "LD P0\nOUT\n"},
      {"two groups, no separator", {"A:P0 O:P8", "A:P1 X:P9"}, "LD P0\nOUT P8\nLD P1\nR P9\n"},
      // Path B: a SetCoil and a ResetCoil on one network share the lines.
      {"set and reset", {"A:P0 -| S:M0", ". N X:M0"}, "LD P0\nS M0\nR M0\n"},
      // Path B: one NOT per row, before its first output.
      {"reverse, two outputs", {"A:P0 R| S:M0| O:P9", ". N -"}, "LD P0\nNOT\nS M0\nOUT P9\n"},
      // Path B: the second output extends the first one's result.
      {"set then longer reset", {"A:P0| - S:M0", "N A:P1 X:M1"}, "LD P0\nS M0\nAND P1\nR M1\n"},
      // A jump and its label, as the code generator reads them.
      {"jump over a rung", {"A:P0 F:JMP_SKIP", "A:P1 O:P8", "A:@ON F:SKIP"},
       "LD P0\nFUNC JMP SKIP\nLD P1\nOUT P8\nLD @ON\nLBL SKIP\n"},
      {"a name no jump targets", {"A:P0 F:SKIP"}, "LD P0\n;TODO Func SKIP\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing(c.rows), "; Ladder: main\n" + c.lines) << c.what;
  }
}

// Rows of one output read without the rung analysis must list exactly as
// the analysis reads them: its tree for the output, or its refusal.
TEST(CodegenListing, OneRowRungsListAsTheAnalysisReadsThem) {
  std::string wide = "A:P0";
  for (std::uint32_t c = 1; c + 1 < MAX_RUNG_COLUMNS; ++c) wide += c % 3 ? " -" : " B:M" + std::to_string(c);
  const std::vector<std::string> rows = {
      "A:P0 O:P8",
      "A:P0 B:P1 U:M2 D:M3 A:M4 O:P9",
      "A:P0 - - B:P1 - O:P8",
      "- A:P0 O:P8",
      "- - - O:P8",
      "A B U D O",
      "A:P0 B:P1 S:M0",
      "A:P0 X:T0",
      "A:P0 F:TON_T0_100",
      "U:P0 F:MCS_0",
      "A:P0 F:x_=_1",
      "A:P0 . O:P8",
      "A:P0 N O:P8",
      "A:P0 V O:P8",
      "A:P0| B:P1 O:P8",
      "A:P0 B:P1| O:P8",
      "A:P0 O:P8|",
      wide + " O:P8",
      wide + " - O:P8",
      wide + " - - O:P8",
  };
  for (const std::string& row : rows) {
    for (const std::uint32_t first : {0u, 7u}) {
      const std::vector<LadderCell> cells = test::ladder_cells({row}, first);
      const std::vector<RungGroup> groups = group_rung_cells(cells);
      ASSERT_EQ(groups.size(), 1u) << row;
      std::string expected = "; Ladder: main\n";
      auto trees = build_sink_trees(groups.front(), "main");
      if (!trees) {
        expected += "; " + std::string(rung_error_code(trees.error())) + "\n";
      } else if (!trees->empty() && trees->front()) {
        emit_il_node(*trees->front(), IlMode::Load, expected);
      }
      emit_listing_output(cells.back(), expected);
      EXPECT_EQ(render_ladder_il(Ladder{"main", cells}), expected) << row << " from row " << first;
    }
  }
}

TEST(CodegenListing, SharedNetworkUsesTheLogicStack) {
  // P0 feeds three outputs, each behind its own contact.
  const std::string text = listing({"A:P0| A:P1 O:P8", "N| A:P2 O:P9", "N A:P3 O:P10"});
  EXPECT_EQ(text, "; Ladder: main\nLD P0\nPUSH\nAND P1\nOUT P8\nMPOP\nAND P2\nOUT P9\nPOP\nAND P3\nOUT P10\n");
  // The same network with a Reverse: the plan path writes no NOT.
  const std::string reversed = listing({"A:P0| A:P1 R O:P8", "N| A:P2 - O:P9", "N A:P3 - O:P10"});
  EXPECT_EQ(reversed.find("NOT"), std::string::npos) << reversed;
  // A SetCoil among the outputs: each output's own tree, no logic stack.
  EXPECT_EQ(listing({"A:P0| A:P1 O:P8", "N| A:P2 S:P9", "N A:P3 O:P10"}),
            "; Ladder: main\nLD P0\nAND P1\nOUT P8\nLD P0\nAND P2\nS P9\nLD P0\nAND P3\nOUT P10\n");
}

TEST(CodegenListing, FuncLines) {
  struct Case {
    std::optional<std::string> code;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"MCS()", "MCS"},
      {" MCSCLR() ", "MCR"},
      {"MCS ( )", "CAL MCS ( )"},
      {"MOV D0 D1", "FUNC MOV D0 D1"},
      {"x = y + 1", "FUNC x = y + 1"},
      {"doIt(3)", "CAL doIt(3)"},
      {"123", ";TODO Func 123"},
      {"", ";TODO Func "},
      {std::nullopt, ";TODO Func "},
      {"mov D0 D1", ";TODO Func mov D0 D1"},
      {"_helper", ";TODO Func _helper"},
      // What the code generator lowers: master control, timers, counters,
      // SET/RST boxes and jumps.
      {"MCS 0", "MCS 0"},
      {"MCSCLR  3", "MCR 3"},
      {"MCS", ";TODO Func MCS"},
      {"MCS 1 2", ";TODO Func MCS 1 2"},
      {"TON T0 100", "FUNC TON T0 100"},
      {"TAOFF T1 D5", "FUNC TAOFF T1 D5"},
      {"TMR T2 50", "FUNC TMR T2 50"},
      {"CTU C0 10", "FUNC CTU C0 10"},
      {"CTUD C1 M0 M1 20", "FUNC CTUD C1 M0 M1 20"},
      {"SET M0", "FUNC SET M0"},
      {"RST P8", "FUNC RST P8"},
      {"JMP L1", "FUNC JMP L1"},
      {"JMPN L1", "FUNC JMPN L1"},
      {"ton T0 100", ";TODO Func ton T0 100"},
      {"TONX T0 100", ";TODO Func TONX T0 100"},
  };
  for (const auto& c : cases) EXPECT_EQ(func_line(c.code), c.line + "\n") << c.code.value_or("<none>");
  // Other output kinds keep their lines; non-output cells write none.
  std::string out;
  emit_listing_output(test::cell(0, 0, CellKind::ContactA, "P0"), out);
  emit_listing_output(test::cell(0, 1, CellKind::SetCoil, " m3 "), out);
  EXPECT_EQ(out, "S M3\n");
}

TEST(CodegenListing, FuncCellsInARung) {
  EXPECT_EQ(listing({"A:P0 F:MCS_0", "A:P1 O:P8", "A:P2 F:MCSCLR_0", "A:P3 F:TON_T0_100"}),
            "; Ladder: main\nLD P0\nMCS 0\nLD P1\nOUT P8\nLD P2\nMCR 0\nLD P3\nFUNC TON T0 100\n");
}

}  // namespace
}  // namespace velkac
