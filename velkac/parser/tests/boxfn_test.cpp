/*
 * Runs box texts such as `ADD D0 1 D0` through the box-function helpers and compares the lowered
 * assignment, or the error value, with written tables. Lowered texts are also fed to
 * parse_func_statement, which ties the output of one parser to the input of the other. Small
 * builders make the expected errors, so a table row states only what varies. The tests that need
 * symbols build their own alias map, so no state passes between tests.
 */
#include <velkac/parser/boxfn.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/text.hpp>
#include <velkac/parser/expr.hpp>

namespace velkac {
namespace {

// Keys are lowercase because lookups fold the name, so `LEVEL` finds level. `broken` is a known
// symbol without an address, a case distinct from a missing key such as `foo`.
SymbolAliasMap aliases() {
  SymbolAliasMap map;
  map["level"] = DeviceAddress{MemoryArea::D, 3, AddressWidth::Word, {}};
  map["gain"] = DeviceAddress{MemoryArea::R, 4, AddressWidth::Real, {}};
  map["count"] = DeviceAddress{MemoryArea::C, 1, AddressWidth::Word, {}};
  map["broken"] = std::nullopt;
  return map;
}

struct Lowered {
  std::string text;
  std::string assignment;
};

// The written order is inputs first, target last: `SUB D5 D6 D7` lowers to `D7 = D5 - D6`. INC and
// DEC have one operand, used as both. Operands are copied as spelled, so `d0` and `LEVEL` keep
// their case and `foo+1` passes as one word.
TEST(ParserBoxFunction, Lowering) {
  // SHR wraps its source in UW only for a whole D word, written out or reached through an alias:
  // level is D with Word width, count is C. SCALE picks Kscalef when an operand or the target is
  // in R (Gain, R0) or a number has a fraction or exponent (`0.5`, `1e3`); the rows with `1.`,
  // `.5`, `e5` and `1.5x` stay with Kscale.
  const std::vector<Lowered> cases = {
      {"ADD D0 1 D0", "D0 = D0 + 1"},
      {"SUB D5 D6 D7", "D7 = D5 - D6"},
      {"MUL D0 D1 D2", "D2 = D0 * D1"},
      {"DIV D0 D1 D2", "D2 = D0 / D1"},
      {"MOD D0 D1 D2", "D2 = D0 % D1"},
      {"WAND D0 D1 D2", "D2 = D0 & D1"},
      {"WOR D0 D1 D2", "D2 = D0 | D1"},
      {"WXOR D0 D1 D2", "D2 = D0 ^ D1"},
      {"SHL D0 2 D1", "D1 = D0 << 2"},
      {"SHR D0 1 D1", "D1 = UW(D0) >> 1"},
      {"SHR d0 1 D1", "D1 = UW(d0) >> 1"},
      {"SHR C0 1 D1", "D1 = C0 >> 1"},
      {"SHR WM0 1 D1", "D1 = WM0 >> 1"},
      {"SHR DD0 1 D1", "D1 = DD0 >> 1"},
      {"SHR D0.3 1 D1", "D1 = D0.3 >> 1"},
      {"SHR 100 1 D1", "D1 = 100 >> 1"},
      {"SHR level 2 D1", "D1 = UW(level) >> 2"},
      {"SHR LEVEL 2 D1", "D1 = UW(LEVEL) >> 2"},
      {"SHR count 2 D1", "D1 = count >> 2"},
      {"SHR broken 2 D1", "D1 = broken >> 2"},
      {"SHR foo 2 D1", "D1 = foo >> 2"},
      {"INC D0", "D0 = D0 + 1"},
      {"DEC D0", "D0 = D0 - 1"},
      {"MOV D0 D1", "D1 = D0"},
      {"NEG D0 D1", "D1 = -D0"},
      {"INV D0 D1", "D1 = ~D0"},
      {"WNOT D0 D1", "D1 = ~D0"},
      {"SQRT R0 R1", "R1 = sqrt(R0)"},
      {"FLOOR R0 R1", "R1 = floor(R0)"},
      {"SCALE D0 0 1023 D10 0 100", "D10 = Kscale(D0, 0, 1023, 0, 100)"},
      {"SCALE D0 0 1023 R0 0 100", "R0 = Kscalef(D0, 0, 1023, 0, 100)"},
      {"SCALE D0 0 1023 D10 0.5 100", "D10 = Kscalef(D0, 0, 1023, 0.5, 100)"},
      {"SCALE D0 0 1e3 D10 0 100", "D10 = Kscalef(D0, 0, 1e3, 0, 100)"},
      {"SCALE D0 0 1023 D10 -0.5 100", "D10 = Kscalef(D0, 0, 1023, -0.5, 100)"},
      {"SCALE Gain 0 1023 D10 0 100", "D10 = Kscalef(Gain, 0, 1023, 0, 100)"},
      {"SCALE level 0 1023 D10 0 100", "D10 = Kscale(level, 0, 1023, 0, 100)"},
      {"SCALE D0 0 1. D10 .5 100", "D10 = Kscale(D0, 0, 1., .5, 100)"},
      {"SCALE D0 0 e5 D10 0 1.5x", "D10 = Kscale(D0, 0, e5, 0, 1.5x)"},
      {"  MOV\tfoo+1\xE3\x80\x80 D0  ", "D0 = foo+1"},
  };
  const SymbolAliasMap map = aliases();
  for (const Lowered& c : cases) {
    const auto lowered = parse_box_function(c.text, map);
    ASSERT_TRUE(lowered.has_value()) << c.text << ": " << lowered.error().message;
    EXPECT_EQ(*lowered, c.assignment) << c.text;
  }
}

// Every lowered text of valid operands is a Func assignment again.
TEST(ParserBoxFunction, LoweredTextsReparse) {
  const std::vector<std::string> operands = {"D0", "level", "R1", "100", "0.5", "M10.3",
                                             "DD2", "WM0", "UW(D1)"};
  const std::vector<std::pair<std::string, std::size_t>> boxes = {
      {"ADD", 3}, {"SUB", 3},  {"MUL", 3},  {"DIV", 3},  {"MOD", 3},   {"WAND", 3}, {"WOR", 3},
      {"WXOR", 3}, {"SHL", 3}, {"SHR", 3},  {"INC", 1},  {"DEC", 1},   {"MOV", 2},  {"NEG", 2},
      {"WNOT", 2}, {"INV", 2}, {"SQRT", 2}, {"FLOOR", 2}, {"SCALE", 6}};
  const SymbolAliasMap map = aliases();
  std::size_t k = 0;
  for (const auto& [mnemonic, count] : boxes) {
    for (std::size_t round = 0; round < operands.size(); ++round) {
      std::string text = mnemonic;
      // k runs on from round to round: ADD first gets `D0 level R1`, then `100 0.5 M10.3`. Nine
      // rounds use a multiple of nine operands, so every box starts again at D0.
      for (std::size_t i = 0; i < count; ++i) text += " " + operands[(k++) % operands.size()];
      const auto lowered = parse_box_function(text, map);
      ASSERT_TRUE(lowered.has_value()) << text;
      const auto stmt = parse_func_statement(*lowered);
      ASSERT_TRUE(stmt.has_value()) << text << " -> " << *lowered << ": " << stmt.error();
      // A literal may land in the target place, as in `INC 100`; the result is still an Assign
      // because the statement parser takes any expression left of `=`.
      EXPECT_TRUE(std::holds_alternative<FuncStmt::Assign>(stmt->stmt)) << *lowered;
      EXPECT_EQ(std::get<FuncStmt::Assign>(stmt->stmt).op, "=");
    }
  }
}

struct Refused {
  std::string text;
  BoxFnError error;
};

// The `(TARGET PRESET)` part is fixed text, expected for every box whatever its operands are. The
// counts appear both in the message and as numbers, so both forms are checked.
BoxFnError arg_count(std::string name, std::size_t expected, std::size_t got) {
  return {BoxFnError::Kind::ArgCount, name,
          "box function `" + name + "` expects " + std::to_string(expected) +
              " args (TARGET PRESET), got " + std::to_string(got),
          expected, got};
}

BoxFnError invalid(std::string name, std::string message) {
  return {BoxFnError::Kind::Invalid, std::move(name), std::move(message), 0, 0};
}

TEST(ParserBoxFunction, Errors) {
  // The mnemonic is matched with its case, so `add` is refused where `ADD` is known, and a text
  // with no words reports `?`. The target counts as an argument: `ADD D0 D1` expects 3 and got 2.
  const std::vector<Refused> cases = {
      {"INC D0 D1", arg_count("INC", 1, 2)},
      {"INC", arg_count("INC", 1, 0)},
      {"ADD D0 D1", arg_count("ADD", 3, 2)},
      {"MOV D0", arg_count("MOV", 2, 1)},
      {"SCALE D0 0 1023 D10 0", arg_count("SCALE", 6, 5)},
      {"SCALE D0 0 1023 D10 0 100 7", arg_count("SCALE", 6, 7)},
      {"add D0 1 D0", invalid("add", "`add` is not a supported arithmetic/move box function")},
      {"", invalid("?", "`?` is not a supported arithmetic/move box function")},
      {" \t ", invalid("?", "`?` is not a supported arithmetic/move box function")},
      {"ROL D0 1 D1", invalid("ROL", "`ROL` is not a supported arithmetic/move box function")},
      {"GMOV D0 D1 3", invalid("GMOV", "`GMOV` is not a supported arithmetic/move box function")},
      {"H2D D0 D1", invalid("H2D", "`H2D` is not a supported arithmetic/move box function")},
      {"TON T0 10", invalid("TON", "`TON` is not a supported arithmetic/move box function")},
      {"JMP L1", invalid("JMP", "`JMP` is not a supported arithmetic/move box function")},
      {"D0 = D1", invalid("D0", "`D0` is not a supported arithmetic/move box function")},
  };
  const SymbolAliasMap map = aliases();
  for (const Refused& c : cases) {
    const auto lowered = parse_box_function(c.text, map);
    ASSERT_FALSE(lowered.has_value()) << c.text;
    EXPECT_EQ(lowered.error(), c.error) << c.text << ": " << lowered.error().message;
  }
}

// The words are those of the shared white-space split, Unicode white space
// and ill-formed UTF-8 included.
TEST(ParserCodeWords, AreThePiecesOfTheWhiteSpaceSplit) {
  // Some texts end in a cut-off multi-byte sequence, where a decoder that reads ahead without a
  // length check would run past the string.
  const std::vector<std::string> codes = {
      "", " \t\r\n", "TON T1 100", "  MOV\tD1 D2", "\v\fCTU C1 5", "\u3000MCS\u30001", "MCS\u00A01",
      "A\u0085B", "JMP\u2028L1", "\u205FSET M1", "\xff\xfe X", "X\xe3\x80", "\xe3\x80\x80", "\xc2",
      "LBL\u2029", "D1 = D2 + 1", "\uAC00\uB098 \uB2E4", "\xed\xa0\x80 Y", "CTUD C1 P0 P1 10 ",
      " a  b\t\tc\n", "x\x1cy", "\x1f \x7f",
  };
  for (const std::string& code : codes) {
    const auto words = support::split_white_space(code);
    EXPECT_EQ(code_words(code), words) << code;
    EXPECT_EQ(first_code_word(code), words.empty() ? std::string_view() : words.front()) << code;
  }
}

TEST(ParserJumpBox, Table) {
  EXPECT_EQ(parse_jump_box("JMPN L1"), (JumpBox{"L1", true}));
  EXPECT_EQ(parse_jump_box(" JMP  _end_2 "), (JumpBox{"_end_2", false}));
  const std::vector<Refused> cases = {
      {"JMP 1abc", invalid("JMP", "jump label `1abc` must be an alphanumeric identifier")},
      {"JMP l-1", invalid("JMP", "jump label `l-1` must be an alphanumeric identifier")},
      {"JMP", arg_count("JMP", 1, 0)},
      {"JMPN a b", arg_count("JMPN", 1, 2)},
      {"MCS 0", invalid("MCS", "`MCS` is not a jump box function (JMP/JMPN)")},
      {"jmp L1", invalid("jmp", "`jmp` is not a jump box function (JMP/JMPN)")},
      {"", invalid("?", "`?` is not a jump box function (JMP/JMPN)")},
  };
  for (const Refused& c : cases) {
    const auto jump = parse_jump_box(c.text);
    ASSERT_FALSE(jump.has_value()) << c.text;
    EXPECT_EQ(jump.error(), c.error) << c.text;
  }
  // Only the first word is tested: JMPN without a label still counts, though parse_jump_box
  // refuses a jump without one. `JMPX` shows that a shared prefix is not enough.
  EXPECT_TRUE(is_jump_box_code("JMP L1"));
  EXPECT_TRUE(is_jump_box_code("\xC2\xA0JMPN"));
  EXPECT_FALSE(is_jump_box_code("MCS 0"));
  EXPECT_FALSE(is_jump_box_code(""));
  EXPECT_FALSE(is_jump_box_code("JMPX L1"));
  EXPECT_FALSE(is_jump_box_code("jmp L1"));
}

TEST(ParserJumpBox, LabelIdentifier) {
  for (const std::string ok : {"a", "_", "L1", "_x9", "ABC_def"})
    EXPECT_TRUE(is_label_identifier(ok)) << ok;
  // Letters outside ASCII are refused both at the start and later on.
  for (const std::string bad : {"", "1a", "a-b", "a b", "a.b", "\xC3\xA9", "a\xC3\xA9"})
    EXPECT_FALSE(is_label_identifier(bad)) << bad;
}

// Long, broken and binary operands end in a value or an error value.
TEST(ParserBoxFunction, HostileOperands) {
  const SymbolAliasMap map = aliases();
  // The explicit length 3 keeps the zero byte in the operand; building from the literal alone
  // would stop at it. If a box with the 50000 parentheses lowers, the expression parser ends at
  // its depth limit or at a missing `)`, both reported as errors.
  const std::vector<std::string> operands = {
      std::string(100000, '9'), std::string(100000, 'x'), std::string(50000, '(') + "a",
      std::string(100000, '\xFF'), std::string("D0\0", 3), "1" + std::string(100000, 's')};
  for (const std::string& operand : operands) {
    // Every box goes to all three parsers whatever its mnemonic, so each also meets boxes that
    // belong to the others. Either outcome is accepted, but a refusal must carry a message.
    for (const std::string& box : {"MOV " + operand + " D0", "SHR " + operand + " 1 D0",
                                   "SCALE " + operand + " 0 1 D0 0 1", "JMP " + operand,
                                   "CTU C0 " + operand, "CTUD DC1 P0 P1 " + operand}) {
      if (const auto lowered = parse_box_function(box, map); lowered) {
        const auto stmt = parse_func_statement(*lowered);
        if (!stmt) {
          EXPECT_FALSE(stmt.error().empty());
        }
      }
      if (const auto jump = parse_jump_box(box); !jump) {
        EXPECT_FALSE(jump.error().message.empty());
      }
      if (const auto counter = parse_counter_box(box, map); !counter) {
        EXPECT_FALSE(counter.error().message.empty());
      }
    }
    if (const auto time = parse_time_literal("TON", operand); !time) {
      EXPECT_FALSE(time.error().message.empty());
    }
    // These two must return nothing for each operand, even the number of 100000 digits.
    EXPECT_FALSE(check_preset_range("TON", operand, true).has_value());
    EXPECT_FALSE(check_preset_memory("TON", operand, map, false).has_value());
  }
}

TEST(ParserBoxFunction, ErrorHelpers) {
  EXPECT_EQ(arg_count_error("CTU", 2, 1).message,
            "box function `CTU` expects 2 args (TARGET PRESET), got 1");
  EXPECT_EQ(box_invalid_error("TON", "bad"), invalid("TON", "bad"));
}

}  // namespace
}  // namespace velkac
