/*
 * Checks the rules a project must meet, and which violation is reported when several are broken.
 * Most cases pair an Edit with an expected error: run applies the edit to a fresh default_project,
 * calls validate_project and compares the single error it returns. The small builders at the top
 * make such edits and can be joined with both. The later tests call the separate validators and
 * name predicates directly, which reaches inputs and messages that the whole-project check does
 * not show.
 */
#include <gtest/gtest.h>

#include "print.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <velkac/project/new_project.hpp>
#include <velkac/project/validation.hpp>

namespace velkac {
namespace {

using V = ValidationError;
using Edit = std::function<void(Project&)>;

std::string message_of(const std::expected<void, ValidationError>& result) {
  return result ? std::string("valid") : to_string(result.error());
}

Ladder ladder(std::string name, std::vector<LadderCell> cells = {}) {
  return Ladder{std::move(name), std::move(cells)};
}

// Absent texts and blank ones are different inputs, so both default to absent and a blank operand
// has to be passed explicitly.
LadderCell cell(std::uint32_t row, std::uint32_t col, CellKind kind,
                std::optional<std::string> code = std::nullopt,
                std::optional<std::string> pending = std::nullopt) {
  return LadderCell{row, col, kind, std::move(code), std::move(pending), false};
}

// The list is captured by value because the Edit is stored in a Case and runs after the arguments
// are gone. It replaces the default ladder instead of adding to it.
Edit ladders(std::vector<Ladder> list) {
  return [list](Project& p) { p.ladders = list; };
}

// The default "main" tab is removed first; otherwise it would take part in the duplicate check.
// Language and content are fixed, as these cases are about names.
Edit tabs(std::vector<std::string> names) {
  return [names](Project& p) {
    p.code.clear();
    for (const auto& n : names) p.code.push_back(Code{n, CodeLanguage::H, ""});
  };
}

// Assigning the list engages the optional, so libraries({}) means present and empty, which is not
// the same as an absent list.
Edit libraries(std::vector<EmbeddedLibrary> list) {
  return [list](Project& p) { p.libraries = list; };
}

EmbeddedFile text_file(std::string path) { return EmbeddedFile{std::move(path), "x", {}}; }

// The library name and the file content are valid, so the path is the only thing that can be
// refused.
Edit library_file(std::string path) {
  return libraries({EmbeddedLibrary{"Lib", {text_file(std::move(path))}}});
}

// Numbers 1 and 2 select serial1 and serial2; any other number selects serial3.
Edit channel(int number, std::uint8_t data_bits, std::uint8_t stop_bits) {
  return [=](Project& p) {
    CommChannel c{CommProtocol::ModbusRtuSlave, 1, 9600, data_bits, stop_bits, Parity::None};
    (number == 1 ? p.comm.serial1 : number == 2 ? p.comm.serial2 : p.comm.serial3) = c;
  };
}

Edit timer(std::uint32_t t, std::uint32_t ta) {
  return [=](Project& p) { p.timer = TimerConfig{t, ta}; };
}

// Runs a, then b, on the same project. The two must touch different members: two ladders edits,
// for example, would leave only the second list.
Edit both(Edit a, Edit b) {
  return [=](Project& p) {
    a(p);
    b(p);
  };
}

// One edit to a default project and the first violation it must cause; what labels the failure
// output.
struct Case {
  const char* what;
  Edit edit;
  std::optional<ValidationError> expected;  // nullopt: the project is valid
};

// Each case starts from a new default project, so edits do not add up. The function has to return
// void for ASSERT_FALSE, which on failure leaves run and skips the remaining cases of that call,
// but not the rest of the calling test.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p = default_project("board");
    c.edit(p);
    const Project before = p;
    const auto result = validate_project(p);
    EXPECT_EQ(p, before);  // validation changes nothing
    if (c.expected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected) << message_of(result);
    } else {
      EXPECT_TRUE(result.has_value()) << message_of(result);
    }
  }
}

// Names must be ASCII C identifiers, and reserved words match by exact case, so Setup passes and
// setup does not. The prefix velka_ is reserved, but velka alone is free. Each ladder goes through
// the name checks before the next one: in A, A, int the second A is reported ahead of int. Ladder
// A also claims the name ASetup, so a ladder called ASetup collides with it in either order.
TEST(Validation, LadderNames) {
  run({
      {"empty name", ladders({ladder("")}), V::EmptyLadderName{}},
      {"digit first", ladders({ladder("9x")}), V::InvalidLadderName{"9x"}},
      {"dash", ladders({ladder("a-b")}), V::InvalidLadderName{"a-b"}},
      {"non-ASCII letter", ladders({ladder("läder")}), V::InvalidLadderName{"läder"}},
      {"identifier", ladders({ladder("x9"), ladder("_a"), ladder("Z_1")}), std::nullopt},
      {"setup", ladders({ladder("setup")}), V::ReservedLadderName{"setup"}},
      {"main", ladders({ladder("main")}), V::ReservedLadderName{"main"}},
      {"loop", ladders({ladder("loop")}), V::ReservedLadderName{"loop"}},
      {"class", ladders({ladder("class")}), V::ReservedLadderName{"class"}},
      {"_Alignas", ladders({ladder("_Alignas")}), V::ReservedLadderName{"_Alignas"}},
      {"xor_eq", ladders({ladder("xor_eq")}), V::ReservedLadderName{"xor_eq"}},
      {"velka_x", ladders({ladder("velka_x")}), V::ReservedLadderName{"velka_x"}},
      {"velka_", ladders({ladder("velka_")}), V::ReservedLadderName{"velka_"}},
      {"not reserved", ladders({ladder("Setup"), ladder("velka"), ladder("Velka_x"),
                                ladder("mainLoop"), ladder("yields"), ladder("Init")}),
       std::nullopt},
      {"duplicate", ladders({ladder("A"), ladder("B"), ladder("A")}),
       V::DuplicateLadderName{"A"}},
      {"reserved before duplicate", ladders({ladder("A"), ladder("A"), ladder("int")}),
       V::DuplicateLadderName{"A"}},
      {"set-up function collides", ladders({ladder("A"), ladder("ASetup")}),
       V::LadderSymbolCollision{"ASetup"}},
      {"scan function collides", ladders({ladder("ASetup"), ladder("A")}),
       V::LadderSymbolCollision{"ASetup"}},
  });
}

// Hook names sit in a list of their own, and is_reserved_ladder_name has to honour both lists.
TEST(Validation, CoreHookNamesAreReserved) {
  for (const auto name : arduino_core_hook_names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_reserved_ladder_name(name));
    Project p = default_project("board");
    p.ladders = {ladder(std::string(name))};
    EXPECT_EQ(validate_project(p).error(), V::ReservedLadderName{std::string(name)});
  }
  // The language's own list stays as it is.
  EXPECT_EQ(reserved_ladder_names.size(), 106u);
  EXPECT_EQ(reserved_ladder_names.front(), "auto");
  EXPECT_EQ(reserved_ladder_names.back(), "setup");
  for (const auto word : reserved_ladder_names) EXPECT_TRUE(is_reserved_ladder_name(word));
}

// Positions must be unique within a ladder, not across ladders. An operand is missing when code
// and pending are both absent or blank, where blank includes Unicode spaces such as U+3000; a
// pending text alone is enough. For one cell the position is checked before the operand.
TEST(Validation, Cells) {
  run({
      {"duplicate position",
       ladders({ladder("L", {cell(1, 2, CellKind::LineH), cell(1, 3, CellKind::LineH),
                             cell(1, 2, CellKind::LineV)})}),
       V::DuplicateCell{"L", 1, 2}},
      {"same position in other ladders",
       ladders({ladder("L", {cell(1, 2, CellKind::LineH)}),
                ladder("K", {cell(1, 2, CellKind::LineH)})}),
       std::nullopt},
      {"blank code", ladders({ladder("L", {cell(2, 5, CellKind::OutCoil, "   ")})}),
       V::EmptyCellOperand{"L", 2, 5, CellKind::OutCoil}},
      {"absent code", ladders({ladder("L", {cell(0, 0, CellKind::Func)})}),
       V::EmptyCellOperand{"L", 0, 0, CellKind::Func}},
      {"Unicode blank code and pending",
       ladders({ladder("L", {cell(0, 1, CellKind::ContactB, "\u3000", "\t\u00a0")})}),
       V::EmptyCellOperand{"L", 0, 1, CellKind::ContactB}},
      {"pending stands in for code",
       ladders({ladder("L", {cell(2, 5, CellKind::OutCoil, "   ", "M0")})}), std::nullopt},
      {"kinds without operand",
       ladders({ladder("L", {cell(0, 0, CellKind::None), cell(0, 1, CellKind::LineH),
                             cell(0, 2, CellKind::LineV), cell(0, 3, CellKind::Reverse)})}),
       std::nullopt},
      {"duplicate reported before the operand of the same cell",
       ladders({ladder("L", {cell(0, 0, CellKind::ContactA, "P0"),
                             cell(0, 0, CellKind::ContactA)})}),
       V::DuplicateCell{"L", 0, 0}},
  });
  for (CellKind kind : {CellKind::ContactA, CellKind::ContactB, CellKind::RisingEdge,
                        CellKind::FallingEdge, CellKind::OutCoil, CellKind::SetCoil,
                        CellKind::ResetCoil, CellKind::Func}) {
    // Only blankness is tested here: an empty string is refused, while " M1 " passes with its
    // spaces.
    run({{"needs operand", ladders({ladder("L", {cell(4, 1, kind, "")})}),
          V::EmptyCellOperand{"L", 4, 1, kind}},
         {"has operand", ladders({ladder("L", {cell(4, 1, kind, " M1 ")})}), std::nullopt}});
  }
}

TEST(Validation, CodeTabs) {
  // The explicit length keeps the trailing NUL: 18 characters plus one. Without it the string
  // would end before the NUL and the case would test a plain name.
  const std::string nul_name("ladder_generated.h\0", 19);
  // Tab names may contain single dots but not start with one, and ".." is refused anywhere, even
  // in a..b. Duplicates ignore case and report the later spelling. Control characters have to be
  // found by code point: in UTF-8 탭 contains the byte 0x83, which a byte-wise C1 test would
  // refuse, whereas U+0085 really is a control character.
  run({
      {"empty", tabs({"main", ""}), V::EmptyCodeTabName{}},
      {"leading dot", tabs({".hidden"}), V::CodeTabPathTraversal{".hidden"}},
      {"dot dot", tabs({"a..b"}), V::CodeTabPathTraversal{"a..b"}},
      {"slash", tabs({"dir/x"}), V::CodeTabPathTraversal{"dir/x"}},
      {"backslash", tabs({"dir\\x"}), V::CodeTabPathTraversal{"dir\\x"}},
      {"duplicate ignoring case", tabs({"Main", "other", "main"}),
       V::DuplicateCodeTabName{"main"}},
      {"distinct", tabs({"Main", "helper", "a.b", "탭"}), std::nullopt},
      {"NUL", tabs({nul_name}), V::ControlCharacterInName{FileNameKind::CodeTab, nul_name}},
      {"line feed", tabs({"a\nb"}), V::ControlCharacterInName{FileNameKind::CodeTab, "a\nb"}},
      {"DEL", tabs({"a\x7f"}), V::ControlCharacterInName{FileNameKind::CodeTab, "a\x7f"}},
      {"C1 control", tabs({"a\u0085"}),
       V::ControlCharacterInName{FileNameKind::CodeTab, "a\u0085"}},
      {"traversal reported before control character", tabs({std::string("../x\0", 5)}),
       V::CodeTabPathTraversal{std::string("../x\0", 5)}},
  });
}

TEST(Validation, Libraries) {
  // Library names differ from tab names in that a leading dot passes, while a trailing dot or
  // space is refused. Each file needs exactly one of plain and base64 content; both or neither is
  // an error. A library's files are checked before the next library's name, so "../x" in A is
  // reported ahead of the duplicate a.
  run({
      {"empty name", libraries({{"", {}}}), V::InvalidLibraryName{""}},
      {"dot", libraries({{".", {}}}), V::InvalidLibraryName{"."}},
      {"dot dot", libraries({{"..", {}}}), V::InvalidLibraryName{".."}},
      {"slash", libraries({{"a/b", {}}}), V::InvalidLibraryName{"a/b"}},
      {"backslash", libraries({{"a\\b", {}}}), V::InvalidLibraryName{"a\\b"}},
      {"trailing space", libraries({{"Lib ", {}}}), V::InvalidLibraryName{"Lib "}},
      {"trailing dot", libraries({{"Lib.", {}}}), V::InvalidLibraryName{"Lib."}},
      {"control character", libraries({{std::string("Servo\0", 6), {}}}),
       V::ControlCharacterInName{FileNameKind::Library, std::string("Servo\0", 6)}},
      {"duplicate ignoring case", libraries({{"Servo", {}}, {"servo", {}}}),
       V::DuplicateLibraryName{"servo"}},
      {"good names", libraries({{"Servo", {}}, {"my.lib", {}}, {".x", {}}}), std::nullopt},
      {"absent list", [](Project& p) { p.libraries.reset(); }, std::nullopt},
      {"present empty list", libraries({}), std::nullopt},
      {"both contents", libraries({{"Lib", {EmbeddedFile{"a.h", "x", "eA=="}}}}),
       V::LibraryFileContentForm{"a.h"}},
      {"no content", libraries({{"Lib", {EmbeddedFile{"a.h", {}, {}}}}}),
       V::LibraryFileContentForm{"a.h"}},
      {"base64 content", libraries({{"Lib", {EmbeddedFile{"a.h", {}, "eA=="}}}}), std::nullopt},
      {"files of a library before the next library",
       libraries({{"A", {text_file("../x")}}, {"a", {}}}), V::InvalidLibraryFilePath{"../x"}},
      {"path control character", library_file("src/a\x01.h"),
       V::ControlCharacterInName{FileNameKind::LibraryFile, "src/a\x01.h"}},
  });
}

// ".." is refused only as a whole path part, so src/..a and a..b pass. A "." part or a doubled
// slash is accepted inside the path, but not at its start. A colon as second character is refused
// like a drive prefix, as in a:b, while ab:c passes.
TEST(Validation, LibraryFilePaths) {
  for (const char* good : {"a.h", "src/a.h", "src/./a.h", "src//a.h", "src/", "src/utility/b.c",
                           "ab:c", ".hidden", "src/..a", "a..b"}) {
    run({{good, library_file(good), std::nullopt}});
  }
  for (const char* bad : {"", "./a.h", ".", "../a.h", "src/../a.h", "src/..", "/a.h", "//srv/a.h",
                          "C:/a.h", "c:a.h", "a:b", "src\\a.h"}) {
    run({{bad, library_file(bad), V::InvalidLibraryFilePath{bad}}});
  }
}

// Only the first violation comes back: 5 and 7 are both wrong, but only t is named. Data bits may
// be 5 to 8 and stop bits 1 to 2, with data bits checked first. Channels are checked by number, so
// serial2 is reported although serial3 was edited first.
TEST(Validation, TimerAndChannels) {
  run({
      {"default ticks", timer(10, 100), std::nullopt},
      {"1 and 10", timer(1, 10), std::nullopt},
      {"t only reported", timer(5, 7), V::TimerValueNotAllowed{"t_tick_ms", 5, "1, 10"}},
      {"ta not allowed", timer(10, 20), V::TimerValueNotAllowed{"ta_tick_ms", 20, "10, 100, 1000"}},
      {"order", timer(10, 10), V::TimerTickOrder{10, 10}},
      {"data bits before stop bits", channel(1, 9, 3), V::InvalidDataBits{"serial1", 9}},
      {"stop bits", channel(3, 8, 0), V::InvalidStopBits{"serial3", 0}},
      {"framing limits", both(channel(1, 5, 1), channel(2, 8, 2)), std::nullopt},
      {"data bits 4", channel(2, 4, 1), V::InvalidDataBits{"serial2", 4}},
      {"channel order", both(channel(3, 9, 1), channel(2, 8, 3)),
       V::InvalidStopBits{"serial2", 3}},
  });
}

// Present modules with all counts at zero are still checked, so an override there names an unknown
// pin.
TEST(Validation, ModulesOnlyWhenPresent) {
  run({
      {"no modules", [](Project& p) { p.modules.reset(); }, std::nullopt},
      {"valid modules", [](Project& p) { p.modules = ModuleConfig{1, 1, 1, 0, {}}; },
       std::nullopt},
      {"too many X", [](Project& p) { p.modules = ModuleConfig{6, 0, 0, 0, {}}; },
       V::ModuleCountExceeded{'X', 6, 5}},
      {"unknown module pin",
       [](Project& p) { p.modules = ModuleConfig{0, 0, 0, 0, {{"X9.1", {}, {}, {}, {}}}}; },
       V::UnknownModulePin{"X9.1"}},
  });
}

// Fixes the order of checks: ladder names, ladder collisions, tabs, symbols, memory writes,
// libraries, timer, channels, modules. Each pair applies the later-checked fault first, so the
// result cannot come from the order of the edits. Moving a check changes which error a project
// with several faults reports.
TEST(Validation, FirstViolationInOrder) {
  const Edit bad_ladder = ladders({ladder("")});
  const Edit collision = ladders({ladder("A"), ladder("ASetup")});
  const Edit bad_tab = tabs({""});
  const Edit bad_symbol = [](Project& p) { p.symbols = std::vector<Symbol>{{"d1", "x", ""}}; };
  const Edit bad_write = [](Project& p) {
    p.memory_writes = std::vector<MemoryWrite>{{"x", {}}};
  };
  const Edit bad_library = libraries({{"", {}}});
  const Edit bad_timer = timer(2, 100);
  const Edit bad_channel = channel(1, 9, 1);
  const Edit bad_modules = [](Project& p) { p.modules = ModuleConfig{0, 0, 0, 3, {}}; };
  run({
      {"ladder before tab", both(bad_tab, bad_ladder), V::EmptyLadderName{}},
      {"collision before tab", both(bad_tab, collision), V::LadderSymbolCollision{"ASetup"}},
      {"tab before symbol", both(bad_symbol, bad_tab), V::EmptyCodeTabName{}},
      {"symbol before write", both(bad_write, bad_symbol), V::InvalidSymbolAddress{"d1"}},
      {"write before library", both(bad_library, bad_write), V::InvalidMemoryWriteAddress{"x"}},
      {"library before timer", both(bad_timer, bad_library), V::InvalidLibraryName{""}},
      {"timer before channel", both(bad_channel, bad_timer),
       V::TimerValueNotAllowed{"t_tick_ms", 2, "1, 10"}},
      {"channel before modules", both(bad_modules, bad_channel), V::InvalidDataBits{"serial1", 9}},
      {"modules last", bad_modules, V::ModuleCountExceeded{'K', 3, 2}},
  });
}

// check_ladder_names returns the violation wrapped in a ProjectFileError, whose text puts
// "validation error: " before the message.
TEST(Validation, AsFileError) {
  Project p = default_project("board");
  EXPECT_TRUE(check_ladder_names(p).has_value());
  p.ladders = {ladder("loop")};
  const auto result = check_ladder_names(p);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            ProjectFileError{ProjectFileError::Validation{V::ReservedLadderName{"loop"}}});
  EXPECT_EQ(to_string(result.error()),
            "validation error: ladder name `loop` is a reserved keyword or runtime symbol; "
            "choose a different name");
}

TEST(Symbols, Rules) {
  struct Row {
    std::vector<Symbol> symbols;
    std::optional<ValidationError> expected;
  };
  // An address is a capital area letter followed by digits only. A name starts with a letter of
  // any script or an underscore, so ª passes and © does not. Since addresses are case-sensitive,
  // D10 is refused as a name but d10 is allowed. Duplicate names fold ASCII letters and report the
  // later spelling: Motor then motor gives motor.
  const Row rows[] = {
      {{}, std::nullopt},
      {{{"D10", "speed", ""}, {"M0", "_flag", "c"}, {"P1", "모터", ""}, {"R2", "ª", ""}},
       std::nullopt},
      {{{"d10", "speed", ""}}, V::InvalidSymbolAddress{"d10"}},
      {{{"D", "speed", ""}}, V::InvalidSymbolAddress{"D"}},
      {{{"D+1", "speed", ""}}, V::InvalidSymbolAddress{"D+1"}},
      {{{"D1.2", "speed", ""}}, V::InvalidSymbolAddress{"D1.2"}},
      {{{"X1", "speed", ""}}, V::InvalidSymbolAddress{"X1"}},
      {{{"", "speed", ""}}, V::InvalidSymbolAddress{""}},
      {{{"D10", "", ""}}, V::EmptySymbolName{}},
      {{{"D10", "@x", ""}}, V::SymbolNameStartsWithAt{"@x"}},
      {{{"D10", "1abc", ""}}, V::InvalidSymbolNameStart{"1abc"}},
      {{{"D10", " a", ""}}, V::InvalidSymbolNameStart{" a"}},
      {{{"D10", "$a", ""}}, V::InvalidSymbolNameStart{"$a"}},
      {{{"D10", "\u00a9x", ""}}, V::InvalidSymbolNameStart{"\u00a9x"}},
      {{{"D10", "D10", ""}}, V::SymbolNameIsAddress{"D10"}},
      {{{"D10", "T0", ""}}, V::SymbolNameIsAddress{"T0"}},
      {{{"D10", "d10", ""}}, std::nullopt},
      {{{"D10", "a", ""}, {"D10", "b", ""}}, V::DuplicateSymbolAddress{"D10"}},
      {{{"D10", "Motor", ""}, {"D11", "motor", ""}}, V::DuplicateSymbolName{"motor"}},
      {{{"D10", "모터", ""}, {"D11", "모터", ""}}, V::DuplicateSymbolName{"모터"}},
      {{{"D10", "motor", ""}, {"D11", "MOTOR", ""}}, V::DuplicateSymbolName{"MOTOR"}},
      {{{"D10", "MoTor", ""}, {"D11", "mOtOR", ""}}, V::DuplicateSymbolName{"mOtOR"}},
      {{{"D10", "\u00c4x", ""}, {"D11", "\u00e4x", ""}}, std::nullopt},  // only ASCII letters fold
  };
  for (const auto& row : rows) {
    const auto result = validate_symbols(row.symbols);
    SCOPED_TRACE(message_of(result));
    if (row.expected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *row.expected);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(MemoryWrites, Rules) {
  struct Row {
    std::vector<MemoryWrite> entries;
    std::optional<ValidationError> expected;
  };
  // Only addresses are checked, for form and for repeats; a value may be absent or any text, as
  // the R0 row shows.
  const Row rows[] = {
      {{}, std::nullopt},
      {{{"D1", "5"}, {"M0", {}}, {"R0", "not checked"}}, std::nullopt},
      {{{"D1", "5"}, {"m0", {}}}, V::InvalidMemoryWriteAddress{"m0"}},
      {{{"D1", "5"}, {"D1", "6"}}, V::DuplicateMemoryWriteAddress{"D1"}},
  };
  for (const auto& row : rows) {
    const auto result = validate_memory_write_entries(row.entries);
    if (row.expected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *row.expected);
    } else {
      EXPECT_TRUE(result.has_value()) << message_of(result);
    }
  }
}

TEST(Names, Predicates) {
  // Being an identifier does not mean being free: velka_x passes here although its prefix is
  // reserved for ladder names.
  for (const char* yes : {"a", "_", "A_1", "_9", "velka_x"}) {
    EXPECT_TRUE(is_c_identifier(yes)) << yes;
  }
  for (const char* no : {"", "1a", "a b", "a-b", "é", "a$"}) {
    EXPECT_FALSE(is_c_identifier(no)) << no;
  }

  // The check covers form, not range: leading zeros pass, and so does 99999999999, which would not
  // fit in 32 bits.
  for (const char* yes : {"C0", "D10", "M007", "P1", "R99999999999", "T3"}) {
    EXPECT_TRUE(is_memory_address_text(yes)) << yes;
  }
  for (const char* no : {"", "D", "d1", "X1", "D+1", "D-1", "D1.0", " D1", "D1 ", "DD1"}) {
    EXPECT_FALSE(is_memory_address_text(no)) << no;
  }

  EXPECT_FALSE(has_control_character("plain name, 탭 이름"));
  // U+00A0 lies just past the last C1 control, U+009F, and U+2028 is a separator, not a control
  // character.
  EXPECT_FALSE(has_control_character("\u00a0\u2028"));
  for (const std::string& text : {std::string("\0", 1), std::string("\x1f"), std::string("\x7f"),
                                 std::string("\u0080"), std::string("a\u009f")}) {
    EXPECT_TRUE(has_control_character(text));
  }
}

TEST(LadderFunctionNames, FirstCollision) {
  struct Row {
    std::vector<std::string> names;
    std::optional<std::string> expected;
  };
  // The search goes by the ladder that owns the set-up function, in list order. In the last row A
  // comes before ASetup, so ASetup is returned even though ASetupSetup, which also collides,
  // stands earlier in the list. An empty name is skipped; otherwise "" would claim Setup.
  const Row rows[] = {
      {{}, std::nullopt},
      {{"A", "B"}, std::nullopt},
      {{"A", "ASetup"}, "ASetup"},
      {{"ASetup", "A"}, "ASetup"},
      {{"A", "A"}, std::nullopt},  // repeated names are the duplicate check's
      {{"", "Setup"}, std::nullopt},
      {{"B", "A", "ASetupSetup", "ASetup"}, "ASetup"},
  };
  for (const auto& row : rows) {
    std::vector<Ladder> list;
    for (const auto& n : row.names) list.push_back(ladder(n));
    EXPECT_EQ(check_ladder_function_names(list), row.expected);
  }
}

// Absent colours are valid at every level, and hex digits may be of either case. Dark is checked
// before light, and within a set cell_selected before symbol, so two_bad reports only #FFF.
TEST(DesignColors, Rules) {
  EXPECT_TRUE(validate_design_colors(std::nullopt));
  EXPECT_TRUE(validate_design_colors(LadderDesignColors{}));
  LadderDesignColorSet good{"#000000", "#abcdef", "#ABCDEF", "#0a1B2c", {}, "#999999"};
  EXPECT_TRUE(validate_design_colors(LadderDesignColors{good, good}));

  struct Row {
    LadderDesignColors colors;
    std::string expected;
  };
  LadderDesignColorSet bad_text = good;
  bad_text.text = "#12345g";
  LadderDesignColorSet bad_monitor = good;
  bad_monitor.monitor = "123456";
  LadderDesignColorSet two_bad = good;
  two_bad.cell_selected = "#FFF";
  two_bad.symbol = "#ffffff ";
  LadderDesignColorSet quoted = good;
  // Seven characters with a leading #, so only the quote is wrong; the message has to escape it.
  quoted.grid = "#\"12345";
  const Row rows[] = {
      {{bad_text, {}},
       "ladder_design.colors.dark.text: invalid hex \"#12345g\" (expected #RRGGBB)"},
      {{good, bad_monitor},
       "ladder_design.colors.light.monitor: invalid hex \"123456\" (expected #RRGGBB)"},
      {{bad_monitor, bad_text},
       "ladder_design.colors.dark.monitor: invalid hex \"123456\" (expected #RRGGBB)"},
      {{{}, two_bad},
       "ladder_design.colors.light.cell_selected: invalid hex \"#FFF\" (expected #RRGGBB)"},
      {{quoted, {}},
       "ladder_design.colors.dark.grid: invalid hex \"#\\\"12345\" (expected #RRGGBB)"},
  };
  for (const auto& row : rows) {
    const auto result = validate_design_colors(row.colors);
    ASSERT_FALSE(result.has_value()) << row.expected;
    EXPECT_EQ(result.error(), row.expected);
  }
  // The second argument becomes the set's name in the path of the message.
  EXPECT_EQ(validate_color_set(bad_text, "mine").error(),
            "ladder_design.colors.mine.text: invalid hex \"#12345g\" (expected #RRGGBB)");
}

}  // namespace
}  // namespace velkac
