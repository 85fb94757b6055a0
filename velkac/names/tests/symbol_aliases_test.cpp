/*
 * Runs Arduino source and symbol tables through the alias and conflict checks and compares the
 * results with fixed tables. Source text first goes through scan_arduino_globals, and the
 * resulting report is handed to the check together with the symbols. The alias check turns a
 * symbol into either a C expression or a refusal, while the conflict check lists clashes between
 * symbols and names in the Arduino code. The last test pins the JSON form of both the scan report
 * and the conflicts.
 */
#include <velkac/names/globals_scan.hpp>
#include <velkac/names/symbol_aliases.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkac {
namespace {

// Wraps the source in a single tab named `main`, the tab name the JSON test expects back.
ArduinoGlobalsReport globals_of(std::string content) {
  const std::vector<Code> tabs = {Code{"main", CodeLanguage::Ino, std::move(content)}};
  return scan_arduino_globals(tabs);
}

// The ladder names matter: `aux` and `mainSetup` are refused because of them, while `auxSetupX`
// passes since it only begins like a generated name.
const std::vector<Ladder> kLadders = {Ladder{"main", {}}, Ladder{"aux", {}}};

// name, address -> expression of the alias, or the Korean refusal text.
TEST(SymbolAliases, RuleTable) {
  // Covers three kinds of Arduino name: a plain variable, a String and a function. All three must
  // block a symbol of the same spelling, here `counter`, `text` and `x1`.
  const auto globals = globals_of("int counter;\nString text;\nint x1() { return 0; }\n");
  struct Case {
    std::string name;
    std::string address;
    std::string expected;
  };
  // Names are compared with Arduino code by exact spelling, so `Counter` gets an alias although
  // `counter` is refused. BM1 covers bits 8 to 15, since byte n starts at bit 8n.
  const std::vector<Case> cases = {
      {"motor", "P8", "P[8]"},
      {"level", "D10", "D[10]"},
      {"temp", "R5", "R[5]"},
      {"relay", "m3", "M[3]"},
      {"cnt", "C2", "C[2]"},
      {"tmr", "T7", "T[7]"},
      // a double word is the pair 2n, 2n + 1, like the ladder reads it
      {"total", "DD5", "((uint32_t)(uint16_t)D[10] | ((uint32_t)(uint16_t)D[11] << 16))"},
      {"ticks", "DT1", "((uint32_t)(uint16_t)T[2] | ((uint32_t)(uint16_t)T[3] << 16))"},
      {"bits", "BM1", "((uint8_t)M[8] | ((uint8_t)M[9] << 1) | ((uint8_t)M[10] << 2) | ((uint8_t)M[11] << 3) | "
                      "((uint8_t)M[12] << 4) | ((uint8_t)M[13] << 5) | ((uint8_t)M[14] << 6) | ((uint8_t)M[15] << 7))"},
      {"\xEB\xAA\xA8\xED\x84\xB0", "P8", "C 식별자 아님(한글/특수문자)"},
      {"a b", "P8", "C 식별자 아님(한글/특수문자)"},
      {"a-b", "P8", "C 식별자 아님(한글/특수문자)"},
      {"", "P8", "C 식별자 아님(한글/특수문자)"},
      {"1st", "P8", "C 식별자 아님(한글/특수문자)"},
      {"int", "P8", "C/C++ 예약어"},
      {"nullptr", "P8", "C/C++ 예약어"},
      {"M", "P8", "메모리 배열명과 충돌"},
      {"delay", "P8", "생성·내장 식별자와 충돌"},
      {"aux", "P8", "생성·내장 식별자와 충돌"},
      {"mainSetup", "P8", "생성·내장 식별자와 충돌"},
      {"SREG", "D3", "생성·내장 식별자와 충돌"},
      {"ICR4", "D3", "생성·내장 식별자와 충돌"},
      {"TCNT4", "D3", "생성·내장 식별자와 충돌"},
      {"PORTB", "D3", "생성·내장 식별자와 충돌"},
      {"A0", "D3", "생성·내장 식별자와 충돌"},
      {"uint16_t", "D3", "생성·내장 식별자와 충돌"},
      {"EEPROM", "D3", "생성·내장 식별자와 충돌"},
      {"velka_pst", "D3", "생성·내장 식별자와 충돌"},
      {"VELKA_X", "D3", "생성·내장 식별자와 충돌"},
      {"ladder_ton", "D3", "생성·내장 식별자와 충돌"},
      {"_aw", "D3", "생성·내장 식별자와 충돌"},
      {"_e_prev", "D3", "생성·내장 식별자와 충돌"},
      {"__mcs_1", "D3", "생성·내장 식별자와 충돌"},
      {"_Motor", "D3", "생성·내장 식별자와 충돌"},
      {"scan_pulse", "D3", "생성·내장 식별자와 충돌"},
      {"counter", "D3", "아두이노 코드의 같은 이름과 충돌"},
      {"text", "D3", "아두이노 코드의 같은 이름과 충돌"},
      {"x1", "D3", "아두이노 코드의 같은 이름과 충돌"},
      {"Counter", "D3", "D[3]"},
      {"_motor", "P1", "P[1]"},
      {"auxSetupX", "P1", "P[1]"},
      {"bad1", "D0.3", "주소 표기 불가"},
      {"bad2", "X0", "주소 표기 불가"},
      {"bad3", "", "주소 표기 불가"},
  };
  for (const Case& c : cases) {
    const std::vector<Symbol> symbols = {Symbol{c.address, c.name, ""}};
    const SymbolAliasTable t = check_symbol_aliases(symbols, kLadders, globals);
    // A symbol must end up in exactly one of the two lists. This is an ASSERT because the next
    // line reads element 0 of whichever list is filled.
    ASSERT_EQ(t.aliases.size() + t.conflicts.size(), 1u) << c.name;
    const std::string got = t.aliases.empty() ? t.conflicts[0].message : t.aliases[0].expression;
    EXPECT_EQ(got, c.expected) << c.name << " " << c.address;
    if (!t.aliases.empty()) {
      // The alias must also keep the parsed address. The dereference relies on each address that
      // yields an alias being parseable.
      EXPECT_EQ(t.aliases[0].address, *parse_device_address(c.address)) << c.name;
    }
  }
}

TEST(SymbolAliases, SortedByNameWhateverTheTableOrder) {
  // Two symbols are refused and three pass, two of them sharing the name `alpha` at different
  // addresses.
  const std::vector<Symbol> symbols = {Symbol{"P1", "zeta", ""}, Symbol{"X", "beta", ""},
                                       Symbol{"P2", "alpha", ""}, Symbol{"P3", "int", ""},
                                       Symbol{"P4", "alpha", "twice"}};
  const auto t = check_symbol_aliases(symbols, kLadders, ArduinoGlobalsReport{});
  ASSERT_EQ(t.aliases.size(), 3u);
  // Equal names both stay in the list and keep their table order, so P2 comes before P4.
  EXPECT_EQ(t.aliases[0].expression, "P[2]");
  EXPECT_EQ(t.aliases[1].expression, "P[4]");
  EXPECT_EQ(t.aliases[2].name, "zeta");
  ASSERT_EQ(t.conflicts.size(), 2u);
  EXPECT_EQ(t.conflicts[0].name, "beta");
  EXPECT_EQ(t.conflicts[0].refusal, AliasRefusal::Address);
  EXPECT_EQ(t.conflicts[1].name, "int");
  // The map is keyed by name, so the two `alpha` entries collapse into one beside `zeta`.
  EXPECT_EQ(symbol_alias_map(t).size(), 2u);
  // A missing symbol table is accepted and gives no aliases.
  EXPECT_TRUE(check_symbol_aliases(std::optional<std::vector<Symbol>>{}, kLadders, ArduinoGlobalsReport{}).aliases.empty());
}

TEST(SymbolAliases, RefusalTextsInThreeLanguages) {
  // The bound treats Address as the last enumerator; one declared after it would not be covered by
  // this loop.
  for (int r = 0; r <= static_cast<int>(AliasRefusal::Address); ++r)
    for (int lang = 0; lang < 3; ++lang)
      EXPECT_FALSE(alias_refusal_text(static_cast<AliasRefusal>(r), lang).empty());
  // The stored message is Korean, yet language 1 yields English, so the text must come from the
  // refusal value and not from the message.
  const AliasConflict c{"SREG", "생성·내장 식별자와 충돌", AliasRefusal::GeneratedOrBuiltin};
  EXPECT_EQ(alias_refusal_message(c, 1),
            "symbol `SREG` cannot be used as a C alias: clashes with a generated or built-in identifier");
}

TEST(SymbolConflicts, Table) {
  // `Level` and `LEVEL` differ only in case, so the one symbol `level` can clash with both.
  const auto globals = globals_of(
      "int counter;\nString label;\nint Level;\nint LEVEL;\nstatic int hidden;\nvoid util() {}\n");
  const std::vector<Symbol> symbols = {
      Symbol{"D1", "level", ""},   Symbol{"D2", "counter", ""}, Symbol{"D3", "Counter", ""},
      Symbol{"D4", "LABEL", ""},   Symbol{"D5", "hidden", ""},  Symbol{"D6", "util", ""},
      Symbol{"D7", "counter", ""}, Symbol{"D8", "free", ""},
  };
  std::vector<std::string> got;
  for (const auto& c : find_symbol_conflicts(symbols, globals))
    got.push_back(c.symbol + ">" + c.c_name + ":" + std::string(conflict_severity_text(c.severity)));
  // Equal spelling is an error, a difference in case only a warning. Rows are sorted by symbol and
  // then C name in byte order, which puts capitals first. `counter` appears twice in the table but
  // is reported once, and `LABEL` against the String `label` gives no row.
  EXPECT_EQ(got, (std::vector<std::string>{"Counter>counter:warning", "counter>counter:error",
                                           "hidden>hidden:error", "level>LEVEL:warning",
                                           "level>Level:warning", "util>util:error"}));
  EXPECT_TRUE(check_symbol_conflicts(std::nullopt, globals).empty());
}

TEST(SymbolConflicts, ReportJson) {
  const auto globals = globals_of("volatile int a = 1;\nint b[2];\n");
  const std::vector<SymbolConflict> conflicts = {{"A", "a", ConflictSeverity::Warning}};
  // Pins key order as well as values, because the dumped text is compared whole. The array `b`
  // lands under `skipped` with its reason, and lines count from 1.
  EXPECT_EQ(arduino_globals_report_json(globals, conflicts).dump(),
            R"({"vars":[{"name":"a","ctype":"volatile int","class":"word","isConst":false,"isVolatile":true,)"
            R"("tab":"main","line":1,"externDecl":"extern volatile int a;"}],)"
            R"("skipped":[{"name":"b","tab":"main","line":2,"reason":"array"}],"functionNames":[],)"
            R"("symbolConflicts":[{"symbol":"A","cName":"a","severity":"warning"}]})");
  // A declaration whose name could not be read is still listed, with a JSON null as its name.
  const auto unnamed = globals_of("const x;");
  EXPECT_TRUE(arduino_globals_report_json(unnamed, {})["skipped"][0]["name"].is_null());
}

}  // namespace
}  // namespace velkac
