// Instruction-list lines of trees, blocks and output cells.
#include <gtest/gtest.h>

#include <velkac/rung/il.hpp>

#include "grid_dsl.hpp"

namespace {

using namespace rung_test;

BinTree And(BinTree l, BinTree r) { return make_and_node(std::move(l), std::move(r)); }
BinTree Or(BinTree l, BinTree r) { return make_or_node(std::move(l), std::move(r)); }
// Every leaf gets position 0,0, so the expected lines rest on code, kind and tree shape.
BinTree I(const char* code, CellKind kind = CellKind::ContactA) { return make_item(contact(0, 0, code, kind)); }

// Load mode makes the first contact of the tree open with LD, or LDN, LDP, LDF by its kind.
std::string node(const BinTree& t) {
  std::string out;
  emit_il_node(t, IlMode::Load, out);
  return out;
}

TEST(IlNode, Shapes) {
  struct Case {
    BinTree tree;
    const char* lines;
  };
  LadderCell wire = contact(0, 0, "W", CellKind::LineH);
  // A right operand that is a single contact is merged in place with AND or OR. A compound one
  // opens its own LD and is joined by AND LD or OR LD, so A and (B or C) gives LD A, LD B, OR C,
  // AND LD. A wire leaf writes no line, yet the contact after it still gets AND instead of LD.
  Case cases[] = {
      {And(And(I("A"), I("B")), I("C")), "LD A\nAND B\nAND C\n"},
      {And(I("A"), Or(I("B"), I("C"))), "LD A\nLD B\nOR C\nAND LD\n"},
      {Or(I("A"), And(I("B"), I("C"))), "LD A\nLD B\nAND C\nOR LD\n"},
      {And(I("A"), And(Or(I("B"), I("C")), I("D"))), "LD A\nLD B\nOR C\nAND D\nAND LD\n"},
      {And(make_item(wire), I("B")), "AND B\n"},
      {Or(I("A"), Or(And(I("B"), I("C")), I("D"))), "LD A\nLD B\nAND C\nOR D\nOR LD\n"},
      {And(I("A", CellKind::ContactB), Or(I("B", CellKind::RisingEdge), I("C", CellKind::FallingEdge))),
       "LDN A\nLDP B\nORF C\nAND LD\n"},
      {And(I("A", CellKind::FallingEdge), I("B", CellKind::ContactB)), "LDF A\nANDN B\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(node(c.tree), c.lines) << tree_text(c.tree);
}

TEST(IlNode, Operands) {
  // Operands are trimmed, and device names such as d5 are put in upper case while start_button
  // keeps its spelling. A blank or absent code leaves the bare mnemonic without a trailing space.
  EXPECT_EQ(node(I(" d5 ", CellKind::ContactB)), "LDN D5\n");
  EXPECT_EQ(node(I(" m5 ")), "LD M5\n");
  EXPECT_EQ(node(I("start_button")), "LD start_button\n");
  EXPECT_EQ(node(I("   ")), "LD\n");
  LadderCell none = contact(0, 0, "");
  none.code.reset();
  EXPECT_EQ(node(make_item(none)), "LD\n");
}

TEST(IlBlock, SeriesBranches) {
  std::string out;
  emit_il_block(And(And(Or(I("A"), I("B")), I("C")), I("D")), false, out);
  EXPECT_EQ(out, "LD A\nOR B\nAND LD\nAND C\nAND D\n");
  out.clear();
  // With true the first contact continues an existing result and comes out as AND A; with false
  // the same tree opens with LD A.
  emit_il_block(And(I("A"), I("B")), true, out);
  EXPECT_EQ(out, "AND A\nAND B\n");
  out.clear();
  emit_il_block(And(I("A"), I("B")), false, out);
  EXPECT_EQ(out, "LD A\nAND B\n");
}

TEST(IlCoil, Lines) {
  struct Case {
    CellKind kind;
    std::optional<std::string> code;
    const char* line;
  };
  const Case cases[] = {
      {CellKind::OutCoil, " p8 ", "OUT P8\n"},
      {CellKind::SetCoil, "M1", "S M1\n"},
      {CellKind::ResetCoil, "lamp", "R lamp\n"},
      {CellKind::Func, "MCS()", "MCS\n"},
      {CellKind::Func, " MCSCLR() ", "MCR\n"},
      {CellKind::Func, "MCS ( )", "CAL MCS ( )\n"},
      {CellKind::Func, "ADD D0 D1 D2", "FUNC ADD D0 D1 D2\n"},
      {CellKind::Func, "MOV D0 D1", "FUNC MOV D0 D1\n"},
      {CellKind::Func, "D0 = D1 + 1", "FUNC D0 = D1 + 1\n"},
      {CellKind::Func, "myFunc(3)", "CAL myFunc(3)\n"},
      {CellKind::Func, "TON T0 100", ";TODO Func TON T0 100\n"},
      {CellKind::Func, "123", ";TODO Func 123\n"},
      {CellKind::Func, "", ";TODO Func \n"},
      {CellKind::Func, std::nullopt, ";TODO Func \n"},
      {CellKind::Func, "mov D0 D1", ";TODO Func mov D0 D1\n"},
      {CellKind::ContactA, "X", ""},
  };
  for (const Case& c : cases) {
    LadderCell cell = contact(0, 0, "", c.kind);
    cell.code = c.code;
    std::string out;
    emit_il_coil(cell, out);
    EXPECT_EQ(out, c.line) << (c.code ? *c.code : "(none)");
  }
  // Leading blanks are skipped, but case counts: SCALE matches and Scale does not.
  EXPECT_TRUE(starts_with_box_mnemonic("  SCALE D0"));
  EXPECT_FALSE(starts_with_box_mnemonic("Scale D0"));
  EXPECT_FALSE(starts_with_box_mnemonic(" "));
}

}  // namespace
