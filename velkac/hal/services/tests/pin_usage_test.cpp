// The pin and address usage pass and the compile-error cell reader.
#include <velkac/hal/pin_usage.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <velkac/names/globals_scan.hpp>

namespace velkac {
namespace {

Pin pin(LdArea area, std::uint32_t index, std::string name, bool used) {
  Pin p;
  p.ldindex = LdAddress{index, area};
  p.name = std::move(name);
  p.usepin = used;
  return p;
}

// P3 and D0, D1 switched off; P4 and C5 in use.
Board test_board() {
  Board board;
  board.pins = {pin(LdArea::P, 3, "X3", false), pin(LdArea::P, 4, "X4", true),
                pin(LdArea::D, 0, "AI0", false), pin(LdArea::D, 1, "AO1", false),
                pin(LdArea::C, 5, "CNT5", false), pin(LdArea::D, 21, "AO21", false),
                pin(LdArea::D, 22, "AO22", false), pin(LdArea::M, 7, "M7PIN", false)};
  return board;
}

LadderCell cell(CellKind type, std::string code, std::uint32_t col = 0) {
  LadderCell c;
  c.row = 0;
  c.col = col;
  c.type = type;
  c.code = std::move(code);
  return c;
}

// Each finding as one line: code, operand, address or range, pin name or
// list, cell.
std::vector<std::string> render(const std::vector<PinUsageWarning>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) {
    std::string head;
    if (const auto* w = f.warning.get_if<Warning::DisabledPinRef>()) {
      head = fmt::format("pin {} {} {}", w->operand, w->address, f.pin_name);
    } else if (const auto* w = f.warning.get_if<Warning::DisabledModuleChannel>()) {
      head = fmt::format("channel {} {} {}", w->operand, w->address, f.pin_name);
    } else if (const auto* w = f.warning.get_if<Warning::WidthDisabledPins>()) {
      head = fmt::format("width {} {}~{} [{}]", w->operand, w->first, w->last,
                         fmt::join(f.disabled, ","));
    }
    out.push_back(fmt::format("{} @{}:{},{}", head, f.ladder_index, f.row, f.col));
  }
  return out;
}

std::vector<std::string> scan(std::vector<Ladder> ladders,
                              std::optional<ModuleConfig> modules = std::nullopt,
                              std::optional<std::vector<Symbol>> symbols = std::nullopt) {
  Project project;
  project.ladders = std::move(ladders);
  project.modules = std::move(modules);
  project.symbols = std::move(symbols);
  const Board board = test_board();
  return render(scan_project_pin_usage(project, board, scan_arduino_globals(project.code)));
}

struct CellCase {
  CellKind type;
  std::string code;
  std::vector<std::string> expected;
};

TEST(PinUsage, OperandsOfOneCell) {
  using K = CellKind;
  const std::vector<CellCase> cases = {
      {K::ContactA, "P3", {}},  // an LD identifier: left to the compiler's pin checks
      {K::ContactA, "T2", {}},
      {K::ContactB, "DC4", {}},
      {K::ContactA, "D0.3", {"pin D0.3 D0 AI0 @0:0,0"}},
      {K::OutCoil, "D1.0", {"pin D1.0 D1 AO1 @0:0,0"}},
      {K::Func, "MOV D0 D1", {"pin D0 D0 AI0 @0:0,0", "pin D1 D1 AO1 @0:0,0"}},
      {K::Func, "D1 = D1 + 1", {"pin D1 D1 AO1 @0:0,0"}},  // each text once per cell
      {K::Func, "D5 = DD0", {"width DD0 D0~D1 [D0,D1] @0:0,0"}},
      {K::Func, "D5 = DD10", {"width DD10 D20~D21 [D21] @0:0,0"}},
      {K::Func, "M7 = P4", {}},  // M never warns, P4 is in use
      {K::Func, "WP0 = 1", {"width WP0 P0~P15 [P3] @0:0,0"}},
      {K::Func, "CTU C0 100", {}},
      {K::Func, "CTU C0 D1", {"pin D1 D1 AO1 @0:0,0"}},
      {K::Func, "SET T3", {}},
      {K::Func, "RST DC2", {}},
      {K::Func, "SET D1.1", {"pin D1.1 D1 AO1 @0:0,0"}},
      {K::Func, "GMOV D20 D0 3",
       {"width D20 D20~D22 [D21,D22] @0:0,0", "width D0 D0~D2 [D0,D1] @0:0,0"}},
      {K::Func, "FMOV D0 D20 2", {"width D20 D20~D21 [D21] @0:0,0", "pin D0 D0 AI0 @0:0,0"}},
      {K::Func, "FMOV 0 D20 x", {}},  // a count that does not read: D20 alone, on no pin
      {K::Func, "JMP L1", {}},
      {K::Func, "MCS 0", {}},
      {K::Func, "C5 = 1", {"pin C5 C5 CNT5 @0:0,0"}},
      {K::LineH, "D0", {}},
  };
  for (const CellCase& c : cases) {
    EXPECT_EQ(scan({Ladder{"main", {cell(c.type, c.code)}}}), c.expected) << c.code;
  }
}

TEST(PinUsage, CountersLabelsModulesAndSymbols) {
  using K = CellKind;
  // A counter box exempts its counter, a 32-bit one the next index too.
  EXPECT_EQ(scan({Ladder{"a", {cell(K::Func, "CTU C5 D9"), cell(K::Func, "D9 = C5", 1)}}}),
            std::vector<std::string>{});
  EXPECT_EQ(scan({Ladder{"a", {cell(K::Func, "CTU DC4 100"), cell(K::Func, "D9 = C5", 1)}}}),
            std::vector<std::string>{});
  // A label of a jump in the same ladder is no expression; in another it is.
  const std::vector<std::string> in_other = {"pin D1 D1 AO1 @1:0,0"};
  EXPECT_EQ(scan({Ladder{"a", {cell(K::Func, "JMP D1"), cell(K::Func, "D1", 1)}},
                  Ladder{"b", {cell(K::Func, "D1")}}}),
            in_other);
  // An option-module channel (X1.1 is C0, off by default) read in an
  // expression; the board pin decides where both carry the same address.
  ModuleConfig modules;
  modules.x = 1;
  const std::vector<std::string> channel = {"channel C0 C0 Ain_0 @0:0,0"};
  EXPECT_EQ(scan({Ladder{"a", {cell(K::Func, "D9 = C0")}}}, modules), channel);
  ModuleConfig k_module;
  k_module.x = 2;  // C0..C7; C5 is a switched-off board pin
  const std::vector<std::string> board_first = {"pin C5 C5 CNT5 @0:0,0"};
  EXPECT_EQ(scan({Ladder{"a", {cell(K::Func, "D9 = C5")}}}, k_module), board_first);
  // A symbol standing for a switched-off pin, in any letter case.
  const std::vector<std::string> symbol = {"pin level D0 AI0 @0:0,1"};
  EXPECT_EQ(scan({Ladder{"a", {cell(K::Func, "D9 = level", 1)}}}, std::nullopt,
                 std::vector<Symbol>{{"D0", "Level", ""}}),
            symbol);
}

TEST(PinUsage, UsedBoardPinHidesSwitchedOffModuleChannel) {
  Project project;
  project.ladders = {Ladder{"a", {cell(CellKind::Func, "D9 = C1")}}};
  project.modules = ModuleConfig{};
  project.modules->x = 1;
  Board board;
  board.pins = {pin(LdArea::C, 1, "USED", true)};
  EXPECT_TRUE(scan_project_pin_usage(project, board, {}).empty());
}

TEST(PinUsage, LocationTexts) {
  struct Case {
    std::string text;
    std::optional<Pos> expected;
  };
  const std::vector<Case> cases = {
      {"row=3, col=4", Pos{3, 4}},   {"row=3 ,col= 7", Pos{3, 7}}, {"row=+3, col=4", Pos{3, 4}},
      {"row=3,col=4", Pos{3, 4}},    {"row=3 col=4", std::nullopt}, {"col=4, row=3", std::nullopt},
      {"row = 3, col=4", std::nullopt}, {"row=-1, col=2", std::nullopt},
      {"row=+, col=2", std::nullopt}, {"row=4294967296, col=0", std::nullopt},
      {"ROW=1, col=2", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_row_location(CompileError::FuncExpr{c.text, "m"}), c.expected) << c.text;
  }
  EXPECT_EQ(parse_row_location(CompileError::McsNest{"row=1, col=2", 2, 1}), (Pos{1, 2}));
  EXPECT_EQ(parse_row_location(CompileError::FuncArgCount{"row=5,col=6", "ADD", 3, 1}),
            (Pos{5, 6}));
  EXPECT_EQ(parse_row_location(CompileError::Expression{"m", 7, 8}), (Pos{7, 8}));
  EXPECT_EQ(parse_row_location(CompileError::UnresolvedSymbol{"x", 1, 9}), (Pos{1, 9}));
  EXPECT_EQ(parse_row_location(CompileError::DanglingLine{2, 3}), (Pos{2, 3}));
  EXPECT_EQ(parse_row_location(CompileError::EmptyNode{4, 5}), (Pos{4, 5}));
  EXPECT_EQ(parse_row_location(CompileError::ArduinoVar{"v", {}, 6, 7}), (Pos{6, 7}));
  EXPECT_EQ(parse_row_location(CompileError::DuplicateCoil{"M0"}), std::nullopt);
  EXPECT_EQ(parse_row_location(CompileError::UnsupportedChip{"x"}), std::nullopt);
}

}  // namespace
}  // namespace velkac
