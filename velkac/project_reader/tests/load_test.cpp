// The project loader: fixtures, format versions and migration, errors
// rendered against the written-back text, messages in three languages,
// the write-back layout and hostile input.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <velkac/project/errors.hpp>
#include <velkac/project/validation_error.hpp>
#include <velkac/project_reader/load.hpp>

namespace velkac {
namespace {

namespace toml = support::toml;
using Value = toml::Value;

// Feeds fixtures and short inline texts to the loader and compares whole structs or exact
// messages, so a change of wording, key order or layout shows up here. Most inline cases join the
// two constants below, which hold the required sections, with one section under test. Error
// positions refer to the sorted text the loader writes back, except for syntax errors. The
// write-back tests skip the loader and call the tree, migration and writer steps directly, in the
// order the steps depend on each other.
std::string fixture(const std::string& name) {
  // Binary mode passes on the file's bytes as they are, with no line-end translation on platforms
  // that do one.
  std::ifstream in(VELKA_SOURCE_DIR "/velkac/project_reader/tests/data/" + name, std::ios::binary);
  // Does not stop the test: a missing file yields an empty string, and the load that follows fails
  // too.
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// On a refused text it records the English message as a failure and returns a default project, so
// the calling test runs on. Callers must therefore check a list's size with ASSERT before indexing
// it.
Project load_ok(const std::string& text) {
  auto r = load_project_toml(text);
  if (!r) {
    ADD_FAILURE() << localize_project_file_error(r.error(), 1);
    return {};
  }
  // `*r` is an lvalue, so without the move the whole project would be copied.
  return std::move(*r);
}

// The reverse of `load_ok`: a text that loads is the failure, and the empty string returned then
// matches no expected message.
std::string english(const std::string& text) {
  auto r = load_project_toml(text);
  if (r) {
    ADD_FAILURE() << "loaded:\n" << text;
    return {};
  }
  return localize_project_file_error(r.error(), 1);
}

// Five lines that sort differently when written back: `created`, `format_version`, `modified`,
// `name`. `[board]` also moves ahead of `[project]`. Expected line numbers in the error tests
// count on both, so a key added here shifts them.
const std::string kMeta =
    "[project]\nname = 'p'\nformat_version = 2\ncreated = 'c'\nmodified = 'm'\n";
const std::string kBoard = "[board]\ntarget = 'b'\n";

TEST(ProjectLoad, FullFixture) {
  const Project p = load_ok(fixture("v2_full.vk2"));
  EXPECT_EQ(p.project, (ProjectMeta{"Conveyor", 2, "2024-03-01T08:00:00Z", "2024-03-02T09:30:00Z",
                                    "Line 2 conveyor\nwith two stations", "2.4.1"}));
  EXPECT_EQ(p.board.target, "velka-mega");
  // A written 0 must stay apart from an absent count, and 4294967295 is the largest u32.
  EXPECT_EQ(p.memory, (MemoryConfig{64, 0, 4294967295u, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(p.comm, (CommConfig{CommChannel{CommProtocol::Cnet, 255, 9600, 7, 2, Parity::Even},
                                CommChannel{CommProtocol::ModbusRtuSlave, 1, 115200, 8, 1,
                                            Parity::None},
                                std::nullopt, CommProtocol::Modbus}));
  EXPECT_EQ(p.monitoring, (MonitoringConfig{true, 0u, MonitorPort::Serial2}));
  // The first entry runs from 10 down to 5 and still loads; neither the reader nor the validation
  // orders the two bounds.
  EXPECT_EQ(p.retain, (RetainConfig{true, false, 0, 50,
                                    {{RetainArea::D, 10, 5, 0}, {RetainArea::T, 0, 3, 4294967295u}}}));
  EXPECT_EQ(p.serial_buffers, (SerialBufferConfig{std::nullopt, std::nullopt, 256u}));
  EXPECT_EQ(p.timer, (TimerConfig{1, 1000}));
  // Fatal on purpose, because the lines below index up to 3.
  ASSERT_EQ(p.code.size(), 4u);
  // Holds what is hardest to quote: three double quotes in a row, a carriage return, a tab, the
  // control bytes 0x01 and 0x7f and a backslash. In this C++ literal the backslash after `\x7f`
  // also ends the hex escape, which would otherwise swallow following hex digits.
  EXPECT_EQ(p.code[3], (Code{"edge", CodeLanguage::C, "\"\"\"triple\"\"\"\r\n\ttab \x01\x7f\\ end\n"}));
  EXPECT_EQ(p.code[0], (Code{"b", CodeLanguage::Cpp, ""}));
  EXPECT_EQ(p.code[1], (Code{"main", CodeLanguage::Ino,
                             "void userLoop() {\n  // \"quoted\" and \\ backslash\n}\n"}));
  // The expected text has a backslash and an `n`, not a line break, as a TOML literal string
  // leaves escapes alone.
  EXPECT_EQ(p.code[2], (Code{"a", CodeLanguage::H, "literal \\n stays"}));
  ASSERT_EQ(p.ladders.size(), 2u);
  EXPECT_EQ(p.ladders[0].name, "conveyor");
  // The cells tell an empty string from an absent one: the second has an empty first text, the
  // third has neither text. Its row and column sit at the u32 limit.
  EXPECT_EQ(p.ladders[0].cells,
            (std::vector<LadderCell>{
                {0, 0, CellKind::ContactA, "P0", std::nullopt, false},
                {0, 1, CellKind::OutCoil, "", "M0", true},
                {4294967295u, 4294967295u, CellKind::LineH, std::nullopt, std::nullopt, false}}));
  EXPECT_EQ(p.ladders[1], (Ladder{"empty_one", {}}));
  // Sets two colors by name and leaves the rest at their defaults, so the comparison below also
  // shows that unset colors are not filled in.
  LadderDesignColorSet dark;
  dark.grid = "red";
  dark.monitor = "#00FF00";
  EXPECT_EQ(p.ladder_design,
            (LadderDesignConfig{120u, std::nullopt, std::nullopt, std::nullopt, 2.0f,
                                LadderDesignColors{dark, LadderDesignColorSet{}}}));
  EXPECT_EQ(p.symbols,
            (std::vector<Symbol>{{"D0", "start", ""}, {"M10", "온도", "Korean name"}}));
  EXPECT_EQ(p.memory_writes, (std::vector<MemoryWrite>{{"D0", "100"}, {"M1", std::nullopt}}));
  EXPECT_EQ(p.libraries,
            (std::vector<EmbeddedLibrary>{
                {"MyLib",
                 {{"src/MyLib.h", "#pragma once\n", std::nullopt},
                  {"library.properties", std::nullopt, "bmFtZT1NeUxpYgo="}}}}));
  // Shared by two checks: the project's own list keeps both overrides, while the derived module
  // list further down is expected to hold this one alone.
  const ModulePinOverride tank{"X1.1", "Tank level", std::nullopt, false, std::nullopt};
  const ModulePinOverride spare{"DI0", std::nullopt, "", std::nullopt, "spare"};
  EXPECT_EQ(p.pin_overrides, (std::vector<ModulePinOverride>{tank, spare}));
  // The stale module list is replaced by the one derived from the project.
  EXPECT_EQ(p.modules, (ModuleConfig{1, 0, 0, 0, {tank}}));
  // Remembered module sets are pruned: AO0 names the first K channel,
  // AI9 names no pin of that set.
  ASSERT_EQ(p.modules_memory.size(), 2u);
  EXPECT_EQ(p.modules_memory.at("a-board"),
            (ModuleConfig{0, 0, 0, 1,
                          {{"K1.1", "pulse", std::nullopt, std::nullopt, std::nullopt}}}));
  EXPECT_EQ(p.modules_memory.at("b-board"), (ModuleConfig{0, 2, 0, 0, {}}));
  EXPECT_EQ(p.board_pins.size(), 2u);
  // `at` throws when the key is missing, which the test framework reports as a failure of this
  // test; `operator[]` is not available on a const map.
  EXPECT_EQ(p.board_pins.at("24"),
            (std::vector<BoardPinOverride>{{"24", "Start", std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(p.board_pins.at("A0").front().usepin, true);
}

// Checks that sections written in other TOML forms end in the same structs, so the expectations
// look like those of the full fixture, with different values.
TEST(ProjectLoad, FormsFixture) {
  const Project p = load_ok(fixture("v2_forms.vk2"));
  EXPECT_EQ(p.board.target, "velka-mini");
  EXPECT_EQ(p.memory.m_count, 32u);
  EXPECT_EQ(p.timer, (TimerConfig{1, 100}));
  EXPECT_EQ(p.comm.serial1, (CommChannel{CommProtocol::Modbus, 5, 115200, 8, 1, Parity::None}));
  EXPECT_EQ(p.comm.serial2, (CommChannel{CommProtocol::Cnet, 1, 115200, 8, 1, Parity::Odd}));
  EXPECT_EQ(p.monitoring, (MonitoringConfig{true, 250u, MonitorPort::Serial2}));
  EXPECT_EQ(p.retain, (RetainConfig{false, true, 13, 100,
                                    {{RetainArea::D, 0, 9, 0}, {RetainArea::M, 1, 2, 3}}}));
  EXPECT_EQ(p.code, (std::vector<Code>{{"main", CodeLanguage::Ino, "void setup() {}\nvoid loop() {}\n"},
                                       {"x", CodeLanguage::C, ""}}));
  ASSERT_EQ(p.ladders.size(), 2u);
  EXPECT_EQ(p.ladders[0].cells,
            (std::vector<LadderCell>{{2, 3, CellKind::OutCoil, "M0", std::nullopt, false},
                                     {0, 0, CellKind::ContactB, "P1", "", false},
                                     {1, 0, CellKind::LineV, std::nullopt, std::nullopt, false}}));
  EXPECT_EQ(p.ladders[1], (Ladder{"blank", {}}));
  EXPECT_EQ(p.ladder_design->cell_width, 100u);
  EXPECT_EQ(p.symbols, std::vector<Symbol>{});
  EXPECT_EQ(p.memory_writes, std::vector<MemoryWrite>{});
  EXPECT_EQ(p.libraries->at(0).files.size(), 2u);
  EXPECT_EQ(p.modules, (ModuleConfig{1, 2, 0, 0, {}}));
  EXPECT_EQ(p.modules_memory.size(), 2u);
  // The empty string is a valid map key and must not be dropped.
  EXPECT_EQ(p.modules_memory.at("").x, 1);
  EXPECT_EQ(p.board_pins.at("13").front(),
            (BoardPinOverride{"13", "Led", "P5", true, "on board"}));
}

// Compares the whole project with a default one in which just the metadata and board are filled
// in, so a section that picks up a value of its own while loading fails here. The empty name shows
// that a required key must be present, not that it must have content.
TEST(ProjectLoad, MinimalFixtureTakesEveryDefault) {
  Project expected;
  expected.project = {"", 2, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", std::nullopt,
                      std::nullopt};
  expected.board.target = "x";
  EXPECT_EQ(load_ok(fixture("v2_minimal.vk2")), expected);
}

// Covers files with a version-1 number, with none and with one that is not a usable integer. All
// are treated as version 1, and the result must carry version 2.
TEST(ProjectLoad, VersionOneFilesAreMigrated) {
  struct Case {
    const char* file;
    std::string name;
    std::vector<LadderCell> cells;
  };
  const Case cases[] = {
      {"v1_ladder.vk2", "Old",
       {{0, 0, CellKind::ContactA, "P0", std::nullopt, false},
        {0, 1, CellKind::OutCoil, "P32", std::nullopt, false}}},
      {"v1_unversioned.vk2", "Oldest", {{1, 2, CellKind::SetCoil, "M5", std::nullopt, false}}},
      {"v1_no_ladder.vk2", "NoLadder", {}},
      {"v1_text_version.vk2", "Text", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Project p = load_ok(fixture(c.file));
    EXPECT_EQ(p.project.name, c.name);
    EXPECT_EQ(p.project.format_version, 2u);
    // Migration moves the old cells into one ladder named `ladderLoop`. A file without cells gets
    // that ladder as well, with an empty cell list.
    EXPECT_EQ(p.ladders, (std::vector<Ladder>{{"ladderLoop", c.cells}}));
  }
  // -1 and 4294967296 are no u32 either; the value is replaced by 2.
  for (const char* version : {"-1", "4294967296", "1.5", "true"}) {
    SCOPED_TRACE(version);
    const Project p = load_ok(fmt::format(
        "[project]\nname = 'p'\nformat_version = {}\ncreated = 'c'\nmodified = 'm'\n", version) +
        kBoard);
    EXPECT_EQ(p.project.format_version, 2u);
    // The text has no ladder, so the single one here proves that the migration ran and the number
    // was not merely overwritten.
    EXPECT_EQ(p.ladders.size(), 1u);
  }
}

// The cases fix the order of the checks: first the version number, then the ladder rules, then the
// need for a `[project]` table.
TEST(ProjectLoad, FormatVersionAndMigrationErrors) {
  // The version is pasted in as raw TOML, so a caller can pass `'2'` to get a string instead of a
  // number.
  const auto meta = [](const std::string& version) {
    return "[project]\nname = 'p'\nformat_version = " + version + "\ncreated = 'c'\nmodified = 'm'\n";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string kMulti =
      "migration error: V1 file unexpectedly contains [[ladders]] (multi-ladder is V2-only)";
  const std::string kNoProject =
      "migration error: [project] section missing — cannot bump format_version";
  // A version counts if it is an integer that fits a u32. 4294967295 fits and is too new;
  // 4294967296 does not fit, so the file falls back to version 1 and its `[[ladders]]` is refused.
  // The string `'2'` takes the same path, which is why it does not pass as a version-2 file.
  const Case cases[] = {
      {meta("3") + kBoard,
       "format_version 3 is newer than the supported version 2; update VELKA Studio"},
      {meta("4294967295") + kBoard,
       "format_version 4294967295 is newer than the supported version 2; update VELKA Studio"},
      {meta("0") + kBoard, "migration error: no migration step defined for format_version 0 -> 1"},
      {meta("'2'") + kBoard + "[[ladders]]\nname = 'a'", kMulti},
      {"ladders = []\n" + meta("-1") + kBoard, kMulti},
      {meta("4294967296") + kBoard + "[[ladders]]\nname = 'a'", kMulti},
      {"ladder = 5\n" + meta("1") + kBoard,
       "migration error: [[ladder]] must be an array of inline tables in V1 (got non-array)"},
      {"ladder = { row = 0 }\n" + meta("1"),
       "migration error: [[ladder]] must be an array of inline tables in V1 (got non-array)"},
      {kBoard, kNoProject},
      {"project = 5\n" + kBoard, kNoProject},
      {"project = 1979-05-27\n" + kBoard, kNoProject},
      {"project = [1]\n" + kBoard, kNoProject},
      // Without `project` the ladder rules come first.
      {"ladder = 'x'\n" + kBoard,
       "migration error: [[ladder]] must be an array of inline tables in V1 (got non-array)"},
      {"ladders = []\n" + kBoard, kMulti},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(english(c.text), c.message);
  }
  auto too_new = load_project_toml(meta("3") + kBoard);
  ASSERT_FALSE(too_new.has_value());
  // Checks the stored numbers, found version first and supported version second, apart from the
  // message built from them.
  EXPECT_EQ(too_new.error(), (ProjectFileError{ProjectFileError::FormatVersionTooNew{3, 2}}));
}

// Reader errors point at the written-back text: keys sorted, every table a
// section, lists of tables as blocks, root key/value lines first.
TEST(ProjectLoad, ReaderErrorsRenderAgainstTheWrittenBackText) {
  struct Case {
    std::string text;
    std::string rendered;
  };
  const Case cases[] = {
      {kMeta + kBoard + "[timer]\nt_tick_ms = -1\n",
       "TOML parse error at line 11, column 13\n"
       "   |\n"
       "11 | t_tick_ms = -1\n"
       "   |             ^^\n"
       "invalid value: integer `-1`, expected u32\n"},
      // The missing `board` is reported at the start of the text.
      {kMeta,
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [project]\n"
       "  | ^\n"
       "missing field `board`\n"},
      {"ladder = []\n" + kBoard + kMeta,
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | ladder = []\n"
       "  | ^^^^^^\n"
       "unknown field `ladder`, expected one of `project`, `board`, `memory`, `comm`, "
       "`monitoring`, `retain`, `serial_buffers`, `timer`, `code`, `ladders`, `ladder_design`, "
       "`symbols`, `memory_writes`, `libraries`, `modules`, `modules_memory`, `pin_overrides`, "
       "`board_pins`\n"},
      // Keys of the channel table come sorted: baud is the first line.
      {kMeta + kBoard + "[comm.serial1]\nprotocol = 'modbus'\nbaud = \"fast\"\n",
       "TOML parse error at line 7, column 8\n"
       "  |\n"
       "7 | baud = \"fast\"\n"
       "  |        ^^^^^^\n"
       "invalid type: string \"fast\", expected u32\n"},
      // A cell without `type` is shown at its block header.
      {kMeta + kBoard + "[[ladders]]\nname = 'a'\ncells = [{ row = 0, col = 0 }]\n",
       "TOML parse error at line 7, column 1\n"
       "  |\n"
       "7 | [[ladders.cells]]\n"
       "  | ^^^^^^^^^^^^^^^^^\n"
       "missing field `type`\n"},
      // Inline arrays spread one element a line; columns count characters.
      {"symbols = [['온도', 5]]\n" + kMeta + kBoard,
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 |   [\"온도\", 5],\n"
       "  |          ^\n"
       "invalid type: integer `5`, expected a string\n"},
      // A date-time section becomes a root key/value line.
      {"timer = 1979-05-27\n" + kMeta + kBoard,
       "TOML parse error at line 1, column 9\n"
       "  |\n"
       "1 | timer = 1979-05-27\n"
       "  |         ^^^^^^^^^^\n"
       "unknown field `$__toml_private_datetime`, expected `t_tick_ms` or `ta_tick_ms`\n"},
      // A migrated version-1 file: its cells are blocks of the new ladder.
      {"ladder = [{ row = 0, col = 0 }]\n[project]\nname = 'p'\ncreated = 'c'\nmodified = 'm'\n" +
           kBoard,
       "TOML parse error at line 7, column 1\n"
       "  |\n"
       "7 | [[ladders.cells]]\n"
       "  | ^^^^^^^^^^^^^^^^^\n"
       "missing field `type`\n"},
      // Two faulty keys: the first in the written-back order is reported.
      {kMeta + kBoard + "[timer]\nta_tick_ms = 'x'\nt_tick_ms = 'y'\n",
       "TOML parse error at line 11, column 13\n"
       "   |\n"
       "11 | t_tick_ms = \"y\"\n"
       "   |             ^^^\n"
       "invalid type: string \"y\", expected u32\n"},
      // A multi-line string is shown by its first line.
      {kMeta + kBoard + "[[code]]\nname = 'a'\nlanguage = 'INO'\ncontent = \"x\\ny\"\n",
       "TOML parse error at line 8, column 12\n"
       "  |\n"
       "8 | language = \"INO\"\n"
       "  |            ^^^^^\n"
       "unknown variant `INO`, expected one of `ino`, `h`, `cpp`, `c`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = load_project_toml(c.text);
    ASSERT_FALSE(r.has_value());
    // Must hold before the next line, which dereferences the pointer from `get_if`; that pointer
    // is null for any other kind of error.
    ASSERT_TRUE(r.error().is<ProjectFileError::TomlParse>()) << localize_project_file_error(r.error(), 1);
    EXPECT_EQ(r.error().get_if<ProjectFileError::TomlParse>()->message, c.rendered);
    // The phrase appears twice in the final message: once as the prefix for this kind of error and
    // once as the start of the rendered text.
    EXPECT_EQ(localize_project_file_error(r.error(), 1), "TOML parse error: " + c.rendered);
  }
}

TEST(ProjectLoad, SyntaxErrorsRenderAgainstTheUsersText) {
  auto r = load_project_toml("a = 1\na = 2\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(localize_project_file_error(r.error(), 1),
            "TOML parse error: TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | a = 2\n"
            "  | ^\n"
            "duplicate key `a` in document root\n");
}

// The name is a proper string, so the reader accepts it; the refusal comes from the later
// validation, and the error carries the name itself.
TEST(ProjectLoad, ValidationRefusesTheProject) {
  auto r = load_project_toml(kMeta + kBoard + "[[ladders]]\nname = '1abc'\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (ProjectFileError{ProjectFileError::Validation{
                           ValidationError{ValidationError::InvalidLadderName{"1abc"}}}}));
}

// Language 0 is Korean, 1 English and 2 Japanese. The prefix is translated, while parse and
// migration details stay in English in all three.
TEST(ProjectLoad, MessagesInThreeLanguages) {
  struct Case {
    std::string text;
    std::string ko, en, ja;
  };
  // 5 fits a u32 and passes the reader, but it is not one of the allowed values 1 and 10, so
  // validation refuses it.
  const std::string validation_text = kMeta + kBoard + "[timer]\nt_tick_ms = 5\n";
  // Built by hand and localized by the same function the loader's message uses, so this case
  // checks the prefix and the error's fields, not the wording of the validation text.
  const ValidationError timer{ValidationError::TimerValueNotAllowed{"t_tick_ms", 5, "1, 10"}};
  const Case cases[] = {
      {"[project]\nformat_version = 3\n",
       "이 파일의 format_version(3)이 지원 버전(2)보다 높습니다 — VELKA Studio 를 업데이트하세요",
       "format_version 3 is newer than the supported version 2; update VELKA Studio",
       "このファイルの format_version(3) はサポートされているバージョン(2)より新しいです — VELKA "
       "Studio を更新してください"},
      {"[project]\nformat_version = 0\n",
       "마이그레이션 오류: no migration step defined for format_version 0 -> 1",
       "migration error: no migration step defined for format_version 0 -> 1",
       "マイグレーションエラー: no migration step defined for format_version 0 -> 1"},
      {kMeta, "TOML 파싱 오류: TOML parse error at line 1, column 1\n  |\n1 | [project]\n  | ^\nmissing field `board`\n",
       "TOML parse error: TOML parse error at line 1, column 1\n  |\n1 | [project]\n  | ^\nmissing field `board`\n",
       "TOML 解析エラー: TOML parse error at line 1, column 1\n  |\n1 | [project]\n  | ^\nmissing field `board`\n"},
      {validation_text, "모델 검증 오류: " + localize_validation_error(timer, 0),
       "validation error: " + localize_validation_error(timer, 1),
       "モデル検証エラー: " + localize_validation_error(timer, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = load_project_toml(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(localize_project_file_error(r.error(), 0), c.ko);
    EXPECT_EQ(localize_project_file_error(r.error(), 1), c.en);
    EXPECT_EQ(localize_project_file_error(r.error(), 2), c.ja);
    // A number outside the three languages gives the Japanese text rather than an error.
    EXPECT_EQ(localize_project_file_error(r.error(), 7), c.ja);
    // The plain conversion to a string has no language argument and must match English.
    EXPECT_EQ(to_string(r.error()), c.en);
  }
}

TEST(WriteBack, Layout) {
  // Keys are out of order on purpose, and tables appear in inline, dotted and block form, so the
  // output shows sorting and the choice of form at once.
  auto doc = toml::parse(
      "z = 1\n"
      "arr = [1, [2, { b = 1, a = { y = 2, x = 1 } }]]\n"
      "tables = [{ b = 2, a = 1 }, { c = [] }]\n"
      "mixed = [{ a = 1 }, 2]\n"
      "empty = {}\n"
      "[deep.only.sub]\n"
      "k = 'v'\n"
      "[[blocks]]\n"
      "name = 'x'\n"
      "[[blocks.inner]]\n"
      "q = 1979-05-27T07:32:00Z\n"
      "[blocks.t]\n"
      "f = 1.0\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  auto text = write_generic_tree(generic_tree(std::move(doc->root)));
  ASSERT_TRUE(text.has_value()) << text.error().message;
  // Plain root keys come first, because in TOML a key after a header would belong to that header's
  // table. `tables` becomes blocks as all its elements are tables; `mixed` stays an array because
  // of its 2. `[deep]` and `[deep.only]` get headers though they hold no plain keys, and `1.0`
  // keeps its fraction so that it parses as a float again.
  EXPECT_EQ(*text,
            "arr = [\n"
            "  1,\n"
            "  [2, { a = { x = 1, y = 2 }, b = 1 }],\n"
            "]\n"
            "mixed = [\n"
            "  { a = 1 },\n"
            "  2,\n"
            "]\n"
            "z = 1\n"
            "\n"
            "[[blocks]]\n"
            "name = \"x\"\n"
            "\n"
            "[[blocks.inner]]\n"
            "q = 1979-05-27T07:32:00Z\n"
            "\n"
            "[blocks.t]\n"
            "f = 1.0\n"
            "\n"
            "[deep]\n"
            "\n"
            "[deep.only]\n"
            "\n"
            "[deep.only.sub]\n"
            "k = \"v\"\n"
            "\n"
            "[empty]\n"
            "\n"
            "[[tables]]\n"
            "a = 1\n"
            "b = 2\n"
            "\n"
            "[[tables]]\n"
            "c = []\n");
}

// Runs the loader's middle steps by hand: build the sorted tree, detect the version, migrate,
// write. The version check on both sides shows that migration changes the tree in place.
TEST(WriteBack, MigrationEditsTheSortedTree) {
  auto doc = toml::parse("[project]\nname = 'n'\nzeta = 1\n[[ladder]]\nrow = 1\n");
  ASSERT_TRUE(doc.has_value());
  Value tree = generic_tree(std::move(doc->root));
  // A missing `format_version` counts as 1.
  EXPECT_EQ(detect_format_version(tree), 1u);
  ASSERT_TRUE(migrate_v1_to_v2(tree).has_value());
  EXPECT_EQ(detect_format_version(tree), 2u);
  auto text = write_generic_tree(std::move(tree));
  ASSERT_TRUE(text.has_value());
  // `ladder` is gone and its row is now a cell block under the new ladder. `format_version` was
  // absent and is written in its sorted place before `name`, while the unknown key `zeta` is
  // carried along.
  EXPECT_EQ(*text,
            "[[ladders]]\n"
            "name = \"ladderLoop\"\n"
            "\n"
            "[[ladders.cells]]\n"
            "row = 1\n"
            "\n"
            "[project]\n"
            "format_version = 2\n"
            "name = \"n\"\n"
            "zeta = 1\n");
}

// Hostile input ends in an error or a bounded result, never a crash.
TEST(ProjectLoad, HostileInput) {
  // Deep nesting: refused by the parser's depth limit.
  std::string deep = kMeta + kBoard + "x = " + std::string(100000, '[') + std::string(100000, ']');
  // 100000 levels are far beyond the 256 the parser accepts, so the error comes from the first
  // parse, before a tree is built.
  auto r = load_project_toml(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<ProjectFileError::TomlParse>());
  // Nesting inside the limit survives the write-back; the design section
  // skips the unknown key without reading it.
  std::string nested = kMeta + kBoard + "ladder_design.x = " + std::string(200, '[') +
                       std::string(200, ']');
  // 200 levels stay under the limit of 256 with room for the table around them, so parsing the
  // text a second time would not hit it either.
  EXPECT_TRUE(load_project_toml(nested).has_value());
  // Invalid UTF-8, a NUL byte, a lone byte-order mark.
  for (std::string bad : {kMeta + kBoard + "[[code]]\nname = '\xff'\n",
                          kMeta + std::string("\0", 1) + kBoard, "\xEF\xBB\xBF" + kMeta + kBoard}) {
    // The NUL case builds its string with an explicit length of 1; a bare `"\0"` would convert to
    // an empty string and leave the text valid.
    auto e = load_project_toml(bad);
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(e.error().is<ProjectFileError::TomlParse>());
  }
  // Extreme numbers are values like any other.
  auto huge = load_project_toml(kMeta + kBoard +
                                "[[ladders]]\nname = 'a'\ncells = [[9223372036854775807, 0, 'LineH']]\n");
  ASSERT_FALSE(huge.has_value());
  // The number is the largest signed 64-bit integer, so it is legal TOML and the parser lets it
  // through. The refusal comes from the u32 field in the first position of the cell's array form.
  EXPECT_NE(localize_project_file_error(huge.error(), 1)
                .find("invalid value: integer `9223372036854775807`, expected u32"),
            std::string::npos);
}

}  // namespace
}  // namespace velkac
