// get_board_pins, get_board_pins_default and get_board_meta.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <velkac/board/overlay.hpp>
#include <velkac/board/queries.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

using ::testing::StartsWith;

// The base board's five pins, as the interface receives them.
constexpr std::string_view kBasePinsJson =
    R"([{"ldindex":"P0","name":"IN0","arduino_pin":"22","stable_key":"DI0","direction":"IN",)"
    R"("kind":"DIGITAL","description":null,"usepin":true},)"
    R"({"ldindex":"P32","name":"OUT0","arduino_pin":"38","stable_key":"DO0","direction":"OUT",)"
    R"("kind":"DIGITAL","description":"릴레이 0","description_en":"Relay 0","usepin":false},)"
    R"({"ldindex":"C80","name":"AI0","arduino_pin":"A0","stable_key":"AI0","direction":"IN",)"
    R"("kind":"ANALOG","description":null,"usepin":false,"scale_max":1023},)"
    R"({"ldindex":"C84","name":"TI0","arduino_pin":"A4","stable_key":"TI0","direction":"IN",)"
    R"("kind":"TEMPERATURE","description":null,"usepin":false,"sensor":"NTC",)"
    R"("range_celsius":[-40,120]},)"
    R"({"ldindex":"C88","name":"PO0","arduino_pin":"5","stable_key":"PO0","direction":"OUT",)"
    R"("kind":"PULSE","description":null,"usepin":false,"scale_max":1999,"pwm_max_freq":1000}])";

class BoardQueries : public ::testing::Test {
 protected:
  BoardQueries() { folder.write("t1.toml", test::kBaseBoard); }

  // A failed load is recorded without ending the test and yields an empty string, so the caller's
  // comparison fails as well instead of reading a result that is not there. The error text is
  // streamed only on failure, so error() is not called on a good result.
  std::string pins_json(const std::optional<std::vector<ModulePinOverride>>& overrides) {
    auto pins = get_board_pins(folder.path(), "t1", overrides);
    EXPECT_TRUE(pins) << pins.error();
    return pins ? board_pins_json(*pins).dump() : std::string();
  }

  test::TempFolder folder;
};

// No override list and an empty one must give the same bytes. Comparing the dumped text also fixes
// the key order and which absent values are written: a missing description appears as null, while
// a missing description_en leaves no key.
TEST_F(BoardQueries, PinsInTheirJsonForm) {
  EXPECT_EQ(pins_json(std::nullopt), kBasePinsJson);
  EXPECT_EQ(pins_json(std::vector<ModulePinOverride>{}), kBasePinsJson);
}

// The number in a key counts the earlier pins that share both kind and direction. The fifth pin is
// the third digital input, so it gets DI2 although an output and an analog pin stand between. A
// temperature output and a pulse input get no key, but their rows stay in the list.
TEST_F(BoardQueries, StableKeysCountPinsOfTheSameKindAndDirection) {
  auto pin = [](PinKind kind, PinDirection direction) {
    Pin p;
    p.kind = kind;
    p.direction = direction;
    return p;
  };
  using K = PinKind;
  using D = PinDirection;
  const std::vector<Pin> pins = {
      pin(K::DIGITAL, D::IN),   pin(K::DIGITAL, D::IN),     pin(K::DIGITAL, D::OUT),
      pin(K::ANALOG, D::IN),    pin(K::DIGITAL, D::IN),     pin(K::TEMPERATURE, D::OUT),
      pin(K::PULSE, D::IN),     pin(K::ANALOG, D::OUT),     pin(K::TEMPERATURE, D::IN),
      pin(K::PULSE, D::OUT),    pin(K::PULSE, D::OUT)};
  std::vector<std::optional<std::string>> keys;
  for (const BoardPin& row : board_pins_of(pins)) keys.push_back(row.stable_key);
  using S = std::optional<std::string>;
  EXPECT_EQ(keys, (std::vector<S>{"DI0", "DI1", "DO0", "AI0", "DI2", std::nullopt, std::nullopt,
                                  "AO0", "TI0", "PO0", "PO1"}));
  // An index one past the last pin gives no key rather than an out-of-range read.
  EXPECT_EQ(pin_stable_key(pins, pins.size()), std::nullopt);
  // A pin with neither key nor address is written without both.
  EXPECT_EQ(board_pins_json(board_pins_of({pins[5]})).dump(),
            R"([{"ldindex":"","name":"","arduino_pin":"","direction":"OUT","kind":"TEMPERATURE",)"
            R"("description":null,"usepin":false}])");
}

// Overrides find their pin by stable key, so their order here differs from the row order: rows 0
// to 4 are DI0, DO0, AI0, TI0 and PO0.
TEST_F(BoardQueries, OverridesChangeOnlyWhatTheyName) {
  std::vector<ModulePinOverride> overrides(6);
  overrides[0].pin = "DO0";
  overrides[0].name = "Pump";
  overrides[1].pin = "AI0";
  // The lower-case address comes back as R3, and it may move the pin out of the C area it had on
  // the board.
  overrides[1].ldindex = "r3";
  overrides[1].description = "압력";
  overrides[2].pin = "di0";  // keys are exact
  overrides[2].name = "lower case";
  overrides[3].pin = "X1.1";  // an option-module pin
  overrides[3].name = "module";
  overrides[4].pin = "TI0";
  overrides[4].ldindex = "C100";  // past the C area of 100 entries: taken, the area is raised
  overrides[4].usepin = true;
  overrides[5].pin = "DI0";
  overrides[5].ldindex = "";  // removes the address (the overlay does not check the result)
  auto pins = get_board_pins(folder.path(), "t1", overrides);
  ASSERT_TRUE(pins) << pins.error();
  const std::vector<BoardPin>& rows = *pins;
  EXPECT_EQ(rows[0].ldindex, "");
  // The override for "di0" matched nothing, so this name is still the board's own.
  EXPECT_EQ(rows[0].name, "IN0");
  EXPECT_EQ(rows[1].name, "Pump");
  EXPECT_EQ(rows[1].stable_key, "DO0");
  EXPECT_EQ(rows[1].description, "릴레이 0");
  EXPECT_EQ(rows[2].ldindex, "R3");
  EXPECT_EQ(rows[2].description, "압력");
  EXPECT_EQ(rows[2].description_en, std::nullopt);
  EXPECT_EQ(rows[3].ldindex, "C100");
  EXPECT_TRUE(rows[3].usepin);
  // No override names PO0, so its whole row must equal the one built from the unchanged board.
  EXPECT_EQ(rows[4], board_pins_of(load_board_text(std::string(test::kBaseBoard))->pins)[4]);
}

TEST_F(BoardQueries, OverlayReturnsTheBoardItselfWhenNothingChanged) {
  const Board board = *load_board_text(std::string(test::kBaseBoard));
  Project project;
  // AI9 matches no pin on this board, so no copy is made.
  project.pin_overrides = {ModulePinOverride{.pin = "AI9", .name = "none"}};
  EXPECT_FALSE(overlay_board_for_project(project, board).is_copy());
  // DI0 already has usepin set. A matching override is enough to make a copy, even when the copied
  // board ends up equal to the original.
  project.pin_overrides = {ModulePinOverride{.pin = "DI0", .usepin = true}};
  const OverlaidBoard same_value = overlay_board_for_project(project, board);
  EXPECT_TRUE(same_value.is_copy());
  EXPECT_EQ(*same_value, board);
  // Project counts replace the board's: C100 fits a C area of 101.
  project.memory.c_count = 101;
  // Several overrides for one pin apply in list order: the name goes from AI0 to A and then to B.
  // The address in the last entry, Q1, does not take the place of C100, yet the name in that same
  // entry still counts.
  project.pin_overrides = {ModulePinOverride{.pin = "AI0", .ldindex = "C100"},
                           ModulePinOverride{.pin = "AI0", .name = "A"},
                           ModulePinOverride{.pin = "AI0", .name = "B", .ldindex = "Q1"}};
  const OverlaidBoard changed = overlay_board_for_project(project, board);
  EXPECT_EQ(changed->pins[2].ldindex, (LdAddress{100, LdArea::C}));
  EXPECT_EQ(changed->pins[2].name, "B");
  // The overlay works on its own copy, so the board passed in keeps its name.
  EXPECT_EQ(board.pins[2].name, "AI0");
  // A new description drops the translations; the other fields stay.
  project.pin_overrides = {ModulePinOverride{.pin = "DO0", .description = "펌프"}};
  const OverlaidBoard described = overlay_board_for_project(project, board);
  // The expected pin starts from the board's pin, so a change to a field not named here would fail
  // the comparison.
  Pin expected = board.pins[1];
  expected.description = "펌프";
  expected.description_en.reset();
  EXPECT_EQ(described->pins[1], expected);
}

TEST_F(BoardQueries, MetaInItsJsonForm) {
  auto meta = get_board_meta(folder.path(), "t1");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->dump(),
            R"({"chip":"atmega2560","ram_size":8192,"memory_defaults":{"p_count":64,)"
            R"("m_count":1024,"t_count":128,"c_count":100,"d_count":500,"r_count":50},)"
            R"("fqbn":"velka:avr:dolmir2560s","serial_channels":[{"id":"serial1","name":"RS-485"}],)"
            R"("serial_rx_menus":[{"channel":1,"menu":"rx1","sizes":[64,128,256]},)"
            R"({"channel":2,"menu":"rx2","sizes":[128,64]}]})");

  // A board without a RAM size writes null, and its empty channel and menu lists are written as
  // empty arrays, so these keys are present in both results.
  folder.write("m.toml", test::minimal_board("m", "Minimal"));
  EXPECT_EQ(get_board_meta(folder.path(), "m")->dump(),
            R"({"chip":"atmega2560","ram_size":null,"memory_defaults":{"p_count":64,)"
            R"("m_count":1024,"t_count":128,"c_count":100,"d_count":200,"r_count":50},)"
            R"("fqbn":"velka:avr:plc2560","serial_channels":[],"serial_rx_menus":[]})");
}

// The fixture has already written t1.toml in the main folder, so the first error shows that the
// query does not fall back to it.
TEST_F(BoardQueries, FactoryPinsComeFromTheDefaultsFolderOnly) {
  auto missing = get_board_pins_default(folder.path(), "t1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "load default board t1: I/O error: No such file or directory");
  // The changed pin name tells the two t1 files apart, so the later check shows which of them was
  // read.
  folder.write("defaults/t1.toml", test::mutate("name = \"IN0\"", "name = \"Factory IN0\""));
  auto pins = get_board_pins_default(folder.path(), "t1");
  ASSERT_TRUE(pins) << pins.error();
  EXPECT_EQ((*pins)[0].name, "Factory IN0");
  EXPECT_EQ(pins->size(), 5u);
}

TEST_F(BoardQueries, BoardIdsAreCheckedBeforeAnyPathIsMade) {
  // This file exists, so the id "defaults/x" would reach a readable board if the slash were
  // accepted. Its error must therefore come from the id check and not from a failed open.
  folder.write("defaults/x.toml", test::kBaseBoard);
  // The explicit length keeps the bytes after the NUL, where a plain C string would end. The
  // literal is split because "\01" would be read as a single octal escape.
  const std::string nul("t\0" "1", 3);
  for (std::string_view id : {std::string_view(""), std::string_view("../t1"),
                              std::string_view("defaults/x"), std::string_view("t1.toml"),
                              std::string_view("a b"), std::string_view("/etc/passwd"),
                              std::string_view(nul)}) {
    const std::string expected = "유효하지 않은 board_id: " + support::debug_quote(id);
    // The three queries give the same text, without the "load board" prefix that a failed load
    // carries.
    EXPECT_EQ(get_board_pins(folder.path(), id, std::nullopt).error(), expected);
    EXPECT_EQ(get_board_pins_default(folder.path(), id).error(), expected);
    EXPECT_EQ(get_board_meta(folder.path(), id).error(), expected);
  }
}

// The prefix names the board id, and the text after it names the stage that failed: reading,
// validation or parsing.
TEST_F(BoardQueries, LoadErrorsNameTheBoard) {
  EXPECT_EQ(get_board_meta(folder.path(), "nope").error(),
            "load board nope: I/O error: No such file or directory");
  folder.write("bad.toml", test::mutate("top = 1999", "top = 0"));
  EXPECT_EQ(get_board_pins(folder.path(), "bad", std::nullopt).error(),
            "load board bad: validation: pwm_timers TIMER3 has top 0 (expected 1..=65535)");
  folder.write("syntax.toml", "[board");
  // Only the start is compared, because the parser's message goes on after the position. The text
  // "[board" has six characters, so the missing bracket is reported at column 7.
  EXPECT_THAT(get_board_meta(folder.path(), "syntax").error(),
              StartsWith("load board syntax: TOML parse: TOML parse error at line 1, column 7"));
}

TEST(BoardsFolder, ArgumentReplacesTheDefault) {
  EXPECT_EQ(boards_folder(std::string("/x/y")), std::filesystem::path("/x/y"));
  EXPECT_EQ(boards_folder(std::nullopt), boards_dir());
  // The test program's own folder.
  std::error_code error;
  // This link is specific to Linux and gives the path of the running program. The error_code
  // overload turns a failure into a failed assertion instead of an exception.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error);
  EXPECT_EQ(boards_dir(), exe.parent_path() / "boards");
}

}  // namespace
}  // namespace velkac
