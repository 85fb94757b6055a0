// Where constants beyond 16 bits meet 16-bit words.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/checks/unsigned_words.hpp>
#include <velkac/checks/word_constants.hpp>
#include <velkac/project/module_pins.hpp>

namespace velkac {
namespace {

using K = WordConstantKind;

// Checks which ladder cells check_word_literals reports, and with which word, constant and kind.
// Each row of a table becomes a project with a single cell, run against a board whose pins decide
// which words are unsigned. Further tests cover the order of warnings, words made unsigned by
// modules, very long expressions and the collection of unsigned addresses. The helpers build pins,
// boards and expected findings so that a row stays one line.
Pin word_pin(std::uint32_t d_index, PinDirection dir, PinKind kind, bool use) {
  Pin p;
  p.ldindex = LdAddress{d_index, LdArea::D};
  p.name = "A" + std::to_string(d_index);
  p.arduino_pin = std::to_string(d_index);
  p.direction = dir;
  p.kind = kind;
  p.usepin = use;
  return p;
}

// The pin setups differ in whether D0 counts as unsigned. An analog output in use makes it so; an
// analog input, or an output with usepin false, leaves it signed, and 40000 is then reported.
enum class Setup { Plain, UnsignedD0, D0AnalogInput, D0UnusedOutput, FillWords };

Board board_for(Setup setup) {
  Board b;
  b.mcu.chip = "atmega2560";
  using D = PinDirection;
  switch (setup) {
    case Setup::Plain: break;
    case Setup::UnsignedD0: b.pins = {word_pin(0, D::OUT, PinKind::ANALOG, true)}; break;
    case Setup::D0AnalogInput: b.pins = {word_pin(0, D::IN, PinKind::ANALOG, true)}; break;
    case Setup::D0UnusedOutput: b.pins = {word_pin(0, D::OUT, PinKind::ANALOG, false)}; break;
    // D10 and D11 are unsigned here and D12 is signed, because a digital output does not count.
    // Filling two words from D10 with 40000 is therefore fine, while a count of three reaches D12
    // and is reported under the first word, D10.
    case Setup::FillWords:
      b.pins = {word_pin(10, D::OUT, PinKind::PULSE, true),
                word_pin(11, D::OUT, PinKind::ANALOG, true),
                word_pin(12, D::OUT, PinKind::DIGITAL, true)};
      break;
  }
  return b;
}

WordConstantFinding F(std::string word, std::string constant, K kind) {
  return {std::move(word), std::move(constant), std::move(kind)};
}
// A signed target takes -32768 to 32767. An unsigned one takes up to 65535 and still accepts small
// negatives such as -1, but not -40000.
K to_word(bool unsigned_target) { return K{K::ConstantToWord{unsigned_target}}; }
// Purely bitwise code tolerates constants up to 65535, so D0 & 40000 gives no finding while D0 &
// 70000 does. Once arithmetic is involved, as in D0 + 40000 or -D0 & 40000, the flag is false and
// 40000 is already reported.
K calc(bool bitwise) { return K{K::Calculation{bitwise}}; }
// right tells on which side the constant stands. The operator is kept as written, so 32768 < D0 is
// "<" with false and is not turned round.
K cmp(std::string op, bool right) { return K{K::Comparison{std::move(op), right}}; }
// dest is set for the DIV and MOD instructions, which name a target, and stays empty for the / and
// % operators. The reported word is the dividend in both forms.
K div(std::string op, std::optional<std::string> dest = std::nullopt) {
  return K{K::Division{std::move(op), std::move(dest)}};
}

struct Case {
  CellKind cell;
  std::string code;
  // Matters for plain assignments, MOV and FMOV; comparisons are judged as signed even when D0 is
  // an unsigned output.
  Setup setup;
  // Findings in the expected order; an empty list means the code must not be reported.
  std::vector<WordConstantFinding> found;
};

constexpr CellKind Func = CellKind::Func;
constexpr CellKind Contact = CellKind::ContactA;

// Rows come in pairs around each limit, such as 32767 and 32768, or 65535 and 65536. Many rows
// expect silence: shift counts, a constant as dividend, targets that are not 16-bit words such as
// DD0 or R0, an operand from a function call, and an unclosed parenthesis. FMOV is silent when its
// count is zero, a register, huge or left out. A constant repeated within one cell gives one
// finding, but two different constants give two.
const Case kCases[] = {
    {Func, "D0 = 32767", Setup::Plain, {}},
    {Func, "D0 = -32768", Setup::Plain, {}},
    {Func, "D0 = 32768", Setup::Plain, {F("D0", "32768", to_word(false))}},
    {Func, "D0 = -70000", Setup::Plain, {F("D0", "-70000", to_word(false))}},
    {Func, "D0 = 40000", Setup::UnsignedD0, {}},
    {Func, "D0 = 65535", Setup::UnsignedD0, {}},
    {Func, "D0 = 65536", Setup::UnsignedD0, {F("D0", "65536", to_word(true))}},
    {Func, "D0 = -1", Setup::UnsignedD0, {}},
    {Func, "D0 = -40000", Setup::UnsignedD0, {F("D0", "-40000", to_word(true))}},
    {Contact, "D0 > 40000", Setup::UnsignedD0, {F("D0", "40000", cmp(">", true))}},
    {Func, "D0 = 40000", Setup::D0AnalogInput, {F("D0", "40000", to_word(false))}},
    {Func, "D0 = 40000", Setup::D0UnusedOutput, {F("D0", "40000", to_word(false))}},
    {Func, "D1 = D0 + 70000", Setup::Plain, {F("D1", "70000", calc(false))}},
    {Func, "D1 = D0 & 70000", Setup::Plain, {F("D1", "70000", calc(true))}},
    {Func, "D1 = D0 & 40000", Setup::Plain, {}},
    {Func, "D1 = ~D0 ^ -40000", Setup::Plain, {F("D1", "-40000", calc(true))}},
    {Func, "D1 = D0 + 40000", Setup::Plain, {F("D1", "40000", calc(false))}},
    {Func, "D1 = -D0 & 40000", Setup::Plain, {F("D1", "40000", calc(false))}},
    {Func, "D1 += 40000", Setup::Plain, {F("D1", "40000", calc(false))}},
    {Func, "D1 |= 40000", Setup::Plain, {}},
    {Func, "D1 |= 70000", Setup::Plain, {F("D1", "70000", calc(true))}},
    {Func, "D1 = D0 / 70000", Setup::Plain, {F("D0", "70000", div("/"))}},
    {Func, "D1 /= 70000", Setup::Plain, {F("D1", "70000", div("/"))}},
    {Func, "D1 %= -70000", Setup::Plain, {F("D1", "-70000", div("%"))}},
    {Func, "D1 = 70000 / D0", Setup::Plain, {}},
    {Func, "D1 = D0 << 70000", Setup::Plain, {}},
    {Func, "D1 <<= 70000", Setup::Plain, {}},
    {Func, "D1 = foo(D0) + 70000", Setup::Plain, {}},
    {Contact, "D0 > 32768", Setup::Plain, {F("D0", "32768", cmp(">", true))}},
    {Contact, "32768 < D0", Setup::Plain, {F("D0", "32768", cmp("<", false))}},
    {Contact, "D0 > 32767", Setup::Plain, {}},
    {Contact, "D0 == D1", Setup::Plain, {}},
    {Func, "M0 = D0 == 70000", Setup::Plain, {F("D0", "70000", cmp("==", true))}},
    {Contact, "D0 / 70000 > 1", Setup::Plain, {F("D0", "70000", div("/"))}},
    {Contact, "(D0 > 40000) && M1", Setup::Plain, {}},
    {Func, "ADD D0 70000 D1", Setup::Plain, {F("D1", "70000", calc(false))}},
    {Func, "MOV 70000 D1", Setup::Plain, {F("D1", "70000", to_word(false))}},
    {Func, "DIV D0 70000 D1", Setup::Plain, {F("D0", "70000", div("/", "D1"))}},
    {Func, "MOD D0 40000 D2", Setup::Plain, {F("D0", "40000", div("%", "D2"))}},
    {Func, "WAND D0 65536 D1", Setup::Plain, {F("D1", "65536", calc(true))}},
    {Func, "WAND D0 65535 D1", Setup::Plain, {}},
    {Func,
     "WOR 70000 -40000 C3",
     Setup::Plain,
     {F("C3", "70000", calc(true)), F("C3", "-40000", calc(true))}},
    {Func, "SHL D0 70000 D1", Setup::Plain, {}},
    {Func, "SHL 70000 2 D1", Setup::Plain, {F("D1", "70000", calc(true))}},
    {Func, "ROL 70000 1 WM0", Setup::Plain, {F("WM0", "70000", calc(true))}},
    {Func, "WAND D0 70000 WM0", Setup::Plain, {}},
    {Func, "WAND D0 70000 DD0", Setup::Plain, {}},
    {Func, "FMOV 40000 D10 3", Setup::FillWords, {F("D10", "40000", to_word(false))}},
    {Func, "FMOV 40000 D10 2", Setup::FillWords, {}},
    {Func, "FMOV 70000 D10 2", Setup::FillWords, {F("D10", "70000", to_word(true))}},
    {Func, "FMOV 40000 D10 0", Setup::FillWords, {}},
    {Func, "FMOV 40000 D10 D7", Setup::FillWords, {}},
    {Func, "FMOV 40000 D10 99999999999", Setup::FillWords, {}},
    {Func, "FMOV 40000 D10", Setup::FillWords, {}},
    {Func, "D0 = 007", Setup::Plain, {}},
    {Func, "DD0 = 70000", Setup::Plain, {}},
    {Func, "R0 = 70000", Setup::Plain, {}},
    {Func, "M0 = 70000", Setup::Plain, {}},
    {Func, "D1 = D0 + 70000 + 70000", Setup::Plain, {F("D1", "70000", calc(false))}},
    {Func, "TON T0 70000", Setup::Plain, {}},
    {Func, "SET M0", Setup::Plain, {}},
    {Func, "GMOV D0 D10 70000", Setup::Plain, {}},
    {Func, "JMP L1", Setup::Plain, {}},
    {Func,
     "T5 = 99999999999999999999999999999999999999999",
     Setup::Plain,
     {F("T5", "99999999999999999999999999999999999999999", to_word(false))}},
    {Func, "level = 70000", Setup::Plain, {F("level", "70000", to_word(false))}},
    {Func, "LEVEL = 1 + 70000", Setup::Plain, {F("LEVEL", "70000", calc(false))}},
    {Func, "speed = 70000", Setup::Plain, {}},
    // A register name is no alias of its symbol's word.
    {Func, "PORTB = 70000", Setup::Plain, {}},
    {Func, "flag = 70000", Setup::Plain, {}},
    {Func, "D0 = speed + 70000", Setup::Plain, {}},
    {CellKind::OutCoil, "D0 = 70000", Setup::Plain, {}},
    {CellKind::RisingEdge, "D0 > 70000", Setup::Plain, {}},
    {Func, "D0 = (70000", Setup::Plain, {}},
    {Contact, "", Setup::Plain, {}},
};

Project project_with_cells(std::vector<LadderCell> cells) {
  Project p;
  // level and LEVEL both find the symbol Level, and the finding keeps the spelling used in the
  // cell. D7.3 is a single bit, so flag names no word. speed also exists as a C global in
  // globals(), and the table expects no finding for it.
  p.symbols = std::vector<Symbol>{{"D5", "Level", ""}, {"D6", "speed", ""}, {"D7.3", "flag", ""},
                                  {"D8", "PORTB", ""}};
  p.ladders = {Ladder{"main", std::move(cells)}};
  return p;
}

// Declares an int named speed, the same name as the symbol on D6, so that the table covers a name
// with two meanings.
ArduinoGlobalsReport globals() {
  ArduinoGlobalsReport g;
  g.vars.push_back(ArduinoGlobal{"speed", "int", GlobalClass::Word, false, false, "main", 1,
                                 "extern int speed;"});
  return g;
}

TEST(ChecksWordConstants, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    // Row 4 and column 2 are arbitrary but differ from each other, so a swapped or defaulted
    // position shows up below.
    const Project p = project_with_cells({LadderCell{4, 2, c.cell, c.code, {}, false}});
    const auto warnings = check_word_literals(p, board_for(c.setup), globals());
    std::vector<WordConstantFinding> found;
    for (const CellWarning& w : warnings) {
      EXPECT_EQ(w.ladder_index, 0u);
      EXPECT_EQ(std::make_pair(w.row, w.col), std::make_pair(4u, 2u));
      const auto& wc = *w.warning.get_if<Warning::WordConstant>();
      found.push_back(F(wc.word, wc.constant, wc.kind));
    }
    EXPECT_EQ(found, c.found);
  }
}

TEST(ChecksWordConstants, OrderAcrossLaddersAndCells) {
  // The cells are listed out of order on purpose, and the first repeats its constant. The last has
  // no code, only text in the field after it, and must give no warning.
  Project p = project_with_cells({LadderCell{1, 0, Func, "D1 = D0 + 70000 + 70000", {}, false},
                                  LadderCell{0, 3, Func, "D1 = D0 + 70000", {}, false},
                                  LadderCell{0, 1, Contact, "D0 > 40000", {}, false},
                                  LadderCell{0, 2, Func, std::nullopt, "D0 = 70000", false}});
  p.ladders.push_back(Ladder{"aux", {LadderCell{0, 0, Func, "D1 = D0 + 70000", {}, false}}});
  std::vector<std::tuple<std::size_t, std::uint32_t, std::uint32_t>> where;
  for (const auto& w : check_word_literals(p, board_for(Setup::Plain), globals())) {
    where.emplace_back(w.ladder_index, w.row, w.col);
  }
  using T = std::tuple<std::size_t, std::uint32_t, std::uint32_t>;
  // Sorted by ladder, then row, then column. The cell at row 0, column 2 is absent, and the
  // repeated 70000 counts once.
  EXPECT_EQ(where, (std::vector<T>{T{0, 0, 1}, T{0, 0, 3}, T{0, 1, 0}, T{1, 0, 0}}));
}

TEST(ChecksWordConstants, ModuleOutputsHoldUnsignedWords) {
  // A Y module's analog outputs are unsigned output words once in use.
  Project p = project_with_cells({});
  p.modules = ModuleConfig{0, 1, 0, 0, {ModulePinOverride{"Y1.1", {}, {}, true, {}}}};
  Board board = board_for(Setup::Plain);
  const auto pins = module_pins_to_board_pins(resolve_module_pins(*p.modules));
  // The address is taken from the resolved module pins instead of being written out, so the test
  // does not depend on how modules are numbered.
  std::optional<std::string> word;
  for (const Pin& pin : pins) {
    if (pin.direction == PinDirection::OUT && pin.usepin && pin.ldindex &&
        (pin.ldindex->area == LdArea::D || pin.ldindex->area == LdArea::C ||
         pin.ldindex->area == LdArea::T) &&
        (pin.kind == PinKind::ANALOG || pin.kind == PinKind::PULSE)) {
      word = fmt_ld_address(*pin.ldindex);
      break;
    }
  }
  // Guards the dereference of word below.
  ASSERT_TRUE(word.has_value());
  p.ladders[0].cells.push_back(LadderCell{0, 0, Func, *word + " = 40000", {}, false});
  // The board has no pins of its own, so only the module can have made this word unsigned and
  // 40000 acceptable.
  EXPECT_TRUE(check_word_literals(p, board, globals()).empty());
  // With the module gone the same word is signed again, and 40000 is out of range.
  p.modules->y = 0;
  EXPECT_EQ(check_word_literals(p, board, globals()).size(), 1u);
}

TEST(ChecksWordConstants, LongChainsDoNotExhaustTheStack) {
  // Builds 20001 additions in one expression, which would nest very deeply if each operator cost a
  // recursive call. The added ones are in range, so only the final 70000 is reported.
  std::string code = "D1 = D0";
  for (int i = 0; i < 20000; ++i) code += " + 1";
  code += " + 70000";
  const Project p = project_with_cells({LadderCell{0, 0, Func, code, {}, false}});
  const auto warnings = check_word_literals(p, board_for(Setup::Plain), globals());
  ASSERT_EQ(warnings.size(), 1u);
}

TEST(ChecksWordConstants, UnsignedWordAddresses) {
  const auto with = [](std::uint32_t index, LdArea area, PinKind kind, bool use, PinDirection dir) {
    Pin p = word_pin(index, dir, kind, use);
    // word_pin can only build D addresses, so the area is replaced afterwards.
    p.ldindex = LdAddress{index, area};
    return p;
  };
  using D = PinDirection;
  // D3 appears as an input and as an output, and only the output qualifies. The pins on D4
  // (unused), D5 (digital), M6, R8 and T0 (a temperature input) must be dropped.
  const std::vector<Pin> pins{
      with(7, LdArea::T, PinKind::PULSE, true, D::OUT),
      with(3, LdArea::D, PinKind::ANALOG, true, D::IN),
      with(9, LdArea::C, PinKind::ANALOG, true, D::OUT),
      with(1, LdArea::D, PinKind::PULSE, true, D::OUT),
      with(3, LdArea::D, PinKind::PULSE, true, D::OUT),
      with(4, LdArea::D, PinKind::ANALOG, false, D::OUT),
      with(5, LdArea::D, PinKind::DIGITAL, true, D::OUT),
      with(6, LdArea::M, PinKind::ANALOG, true, D::OUT),
      with(8, LdArea::R, PinKind::ANALOG, true, D::OUT),
      with(0, LdArea::T, PinKind::TEMPERATURE, true, D::IN),
  };
  // The result is grouped by area as D, C, T and ascends by index within D, whatever the pin
  // order: T7 is given first and comes out last.
  EXPECT_EQ(collect_unsigned_word_addresses(pins),
            (std::vector<MemoryUnit>{
                {1, MemoryArea::D}, {3, MemoryArea::D}, {9, MemoryArea::C}, {7, MemoryArea::T}}));
}

TEST(ChecksWordConstants, StaticOp) {
  // Each division and comparison operator must come back with its own text.
  for (const char* op : {"/", "%", "<", ">", "==", "!=", "<=", ">="}) EXPECT_EQ(static_op(op), op);
}

}  // namespace
}  // namespace velkac
