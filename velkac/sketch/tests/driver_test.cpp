// The ladder header driver: the four headers of a sketch, the declarations
// of called tab functions, the usage flags and the failure of the ladder
// header alone.
#include <gtest/gtest.h>

#include <velkac/names/globals_scan.hpp>
#include <velkac/runtime/runtime.hpp>
#include <velkac/sketch/checks.hpp>
#include <velkac/sketch/driver.hpp>
#include <velkac/sketch/entry.hpp>

#include "fixture.hpp"

namespace velkac::sketch {
namespace {

// Runs the header driver on small projects and inspects the texts it returns. The helper picks the
// shipped board from the project's own target and scans the project's code tabs, so a test changes
// the outcome by editing the project before the call. The declaration tests go from parsing one
// name, through choosing which functions to keep, to the block in the finished ladder header. The
// rest cover the scan pulse flag, the board name line and a ladder that cannot be generated.
GeneratedHeaders headers_of(const Project& project) {
  return emit_ladder_generated_h(project, test::shipped_board(project.board.target),
                                 scan_arduino_globals(project.code));
}

// Searched for both when the block must be present and when it must be absent, so it has to match
// the emitted line exactly, newline included.
constexpr std::string_view kForward = "// Auto-generated forward declarations for box-function calls.\n";

TEST(SketchDriver, DeclarationName) {
  // The name is the run of ASCII identifier characters just before the first parenthesis, with
  // blanks between them skipped. With no such run, or no parenthesis, the result is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"int f(int a);", "f"},
      {"int f (int a);", "f"},
      {"void* g(void);", "g"},
      {"void *g2_x(void);", "g2_x"},
      {"int f\xE3\x80\x80(int);", "f"},  // ideographic space before "("
      {"int \xC3\xA9t(int);", "t"},       // the run stops at a non-ASCII byte
      {"(int);", ""},
      {"int * (int);", ""},
      {"no parenthesis;", ""},
  };
  for (const auto& [declaration, name] : cases) EXPECT_EQ(declaration_name(declaration), name) << declaration;
}

TEST(SketchDriver, KeptDeclarations) {
  struct Case {
    std::string what;
    std::vector<Code> tabs;
    std::vector<std::string> funcs;
    std::vector<std::string> kept;
  };
  // f is written with a blank before its parenthesis, but the expected declaration has none:
  // spacing is normalised, which also lets the copies in two tabs merge. The function unused is
  // never called and must not appear.
  const std::string tab_a = "int f (int a) { return a; }\nvoid* g(void) { return 0; }\nint unused(int x) { return x; }\n"
                            "void setup() {}\nvoid loop() {}\n";
  // Calls are taken from the value side of an assignment, so f(D0) = 1 keeps nothing. Only Ino
  // tabs supply declarations; the same text as Cpp or H gives none.
  const std::vector<Case> cases = {
      {"called from a call and from an assignment value",
       {{"main", CodeLanguage::Ino, tab_a}},
       {"D0 = f(1)", "g()"},
       {"int f(int a);", "void* g(void);"}},
      {"the same declaration in two tabs once, sorted",
       {{"main", CodeLanguage::Ino, tab_a}, {"more", CodeLanguage::Ino, "int f (int a) { return a; }\n"}},
       {"g()", "D1 = f(D0) + 1"},
       {"int f(int a);", "void* g(void);"}},
      {"assignment targets do not count", {{"main", CodeLanguage::Ino, tab_a}}, {"f(D0) = 1"}, {}},
      {"codes that do not parse give nothing", {{"main", CodeLanguage::Ino, tab_a}}, {"f((", "g() +"}, {}},
      {"no ino tab", {{"lib", CodeLanguage::Cpp, tab_a}, {"h", CodeLanguage::H, tab_a}}, {"g()"}, {}},
  };
  for (const auto& c : cases) {
    Project project = test::project_with_rows({});
    project.code = c.tabs;
    // Each code gets its own ladder row, a contact in column 0 and the box in column 1. The row
    // advances only in the second push, so both cells share it.
    std::uint32_t row = 0;
    for (const auto& code : c.funcs) {
      project.ladders[0].cells.push_back(LadderCell{row, 0, CellKind::ContactA, "M0", {}, false});
      project.ladders[0].cells.push_back(LadderCell{row++, 1, CellKind::Func, code, {}, false});
    }
    EXPECT_EQ(kept_function_declarations(project), c.kept) << c.what;
  }
}

TEST(SketchDriver, ForwardDeclarationsInTheLadderHeader) {
  Project project = test::project_with_rows({});
  project.ladders[0].cells = {LadderCell{0, 0, CellKind::ContactA, "M0", {}, false},
                              LadderCell{0, 1, CellKind::Func, "g()", {}, false}};
  project.code = {{"main", CodeLanguage::Ino, "void* g(void) { return 0; }\nvoid setup() {}\nvoid loop() {}\n"}};
  auto with = headers_of(project);
  ASSERT_TRUE(with.ladder_header) << to_string(with.ladder_header.error());
  // The blank line directly after g shows that setup and loop, defined in the same tab, are not
  // declared behind it.
  EXPECT_NE(with.ladder_header->find(std::string(kForward) + "void* g(void);\n\n"), std::string::npos);

  // The ladder still calls g(); only the tab's language changes. The heading must then vanish too,
  // not stand above an empty list.
  project.code = {{"main", CodeLanguage::Cpp, "void* g(void) { return 0; }\n"}};
  auto without = headers_of(project);
  ASSERT_TRUE(without.ladder_header) << to_string(without.ladder_header.error());
  EXPECT_EQ(without.ladder_header->find(kForward), std::string::npos);
}

TEST(SketchDriver, ScanPulseFlag) {
  const Board board = test::shipped_board("plc2560");
  // Only @ at the start followed by nothing but digits sets the flag; a bare @, a letter after the
  // digits or a prefix does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"@", false}, {"@F100", false}, {"@1a", false}, {"x@100", false}, {"@0", true}, {"@100", true}};
  for (const auto& [code, flag] : cases) {
    Project project = test::project_with_rows({});
    project.ladders[0].cells = {LadderCell{0, 0, CellKind::ContactA, code, {}, false},
                                LadderCell{0, 1, CellKind::OutCoil, "M0", {}, false}};
    // Builds the expected header from the project's own settings, with only the flag taken from
    // the table. Comparing whole texts means these options must match what the driver passes, or
    // every row fails.
    runtime::HeaderOptions options;
    const AreaSizes m = effective_area_sizes(project.memory, board.memory_defaults);
    options.counts = m;
    options.monitoring = project.monitoring.enabled;
    options.scan_pulse = flag;
    options.t_tick_ms = project.timer.t_tick_ms;
    options.ta_tick_ms = project.timer.ta_tick_ms;
    EXPECT_EQ(headers_of(project).runtime_header, runtime::emit_runtime_header(options)) << code;
  }
}

TEST(SketchDriver, BoardPinHeaderNamesTheFullBoard) {
  Project project = test::project_with_rows({"A:P0", "O:P8"});
  // Changed after the rows are built; headers_of looks the board up by this target, so the header
  // is made for the new board.
  project.board.target = "dolmir2560s";
  // Only rx2 moves to rx256 in the expected line; the two channels left unset show the default
  // rx64.
  project.serial_buffers.serial2 = 256;
  // Menus on the board, no modules section: every module menu is "none".
  EXPECT_NE(headers_of(project).board_pins_header.find(
                "// FQBN:  velka:avr:dolmir2560s:xmod=none,ymod=none,fmod=none,kmod=none,rx1=rx64,"
                "rx2=rx256,rx3=rx64\n"),
            std::string::npos);
}

TEST(SketchDriver, FailingLadderHeaderKeepsTheOtherTexts) {
  Project project = test::project_with_rows({});
  // M999999 is the coil that makes the ladder header fail, while the contact P0 carries the symbol
  // looked for below.
  project.ladders[0].cells = {LadderCell{0, 0, CellKind::ContactA, "P0", {}, false},
                              LadderCell{0, 1, CellKind::OutCoil, "M999999", {}, false}};
  project.symbols = std::vector<Symbol>{{"P0", "start", ""}};
  const auto headers = headers_of(project);
  ASSERT_FALSE(headers.ladder_header);
  // The closing guard is the end of the include guard, so finding it shows the text was not cut
  // short by the failure.
  EXPECT_NE(headers.runtime_header.find("#endif // VELKA_RUNTIME_H"), std::string::npos);
  EXPECT_NE(headers.board_pins_header.find("// FQBN:  velka:avr:plc2560"), std::string::npos);
  EXPECT_NE(headers.symbols_header.find("start"), std::string::npos);
}

}  // namespace
}  // namespace velkac::sketch
