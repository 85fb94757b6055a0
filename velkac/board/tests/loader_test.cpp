// The board file reader and loader: one base file, single-line mutations
// with their exact errors and positions, and the values mutations read.
#include <sys/stat.h>

#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <support/toml.hpp>
#include <velkac/board/board.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

using test::kBaseBoard;
using test::mutate;

// Reads the shared base text and compares values from every section. The text spells its
// enumerations in several ways on purpose, so this test also shows which spellings fold into one
// value. The mutation tests below start from the same text and rely on it loading.
TEST(BoardLoader, BaseFileReadsEverySection) {
  auto board = load_board_text(std::string(kBaseBoard));
  ASSERT_TRUE(board) << to_string(board.error());
  EXPECT_EQ(board->board.id, "t1");
  EXPECT_EQ(board->board.category, BoardCategory::DOLMIR);
  EXPECT_EQ(board->board.description_ja, "テストボード");
  EXPECT_EQ(board->mcu.f_cpu, 16000000u);
  EXPECT_EQ(board->mcu.ram_size, 8192u);
  EXPECT_EQ(board->arduino_cli.extra_flags, "-DX=1");
  // An optional key that is absent stays empty instead of turning into an empty string.
  EXPECT_EQ(board->arduino_cli.hardware_package_url, std::nullopt);
  // The size checks that come before an index are ASSERTs: with an EXPECT, a short list would be
  // read past its end.
  ASSERT_EQ(board->arduino_cli.module_menus.size(), 2u);
  EXPECT_EQ(board->arduino_cli.module_menus[1],
            (ModuleMenu{ModuleKind::K, "kmod", "k"}));
  ASSERT_EQ(board->arduino_cli.serial_rx_menus.size(), 2u);
  EXPECT_EQ(board->arduino_cli.serial_rx_menus[1],
            (SerialRxMenu{2, "rx2", {128, 64}}));
  EXPECT_EQ(board->upload, (UploadInfo{"wiring", 115200}));
  // The file sets just p_count = 64 and d_count = 500. The other four numbers are defaults, and
  // 500 stands in the place where the default is 200.
  EXPECT_EQ(board->memory_defaults, (MemoryDefaults{64, 1024, 128, 100, 500, 50}));
  EXPECT_EQ(board->communication.serial_channels,
            (std::vector<SerialChannel>{{"serial1", "RS-485"}}));
  ASSERT_EQ(board->pins.size(), 5u);
  const Pin& out0 = board->pins[1];
  // An LdAddress has the number first and the area second, so "P32" reads as 32 in area P.
  EXPECT_EQ(out0.ldindex, (LdAddress{32, LdArea::P}));
  // Written as "OUTPUT" in the file.
  EXPECT_EQ(out0.direction, PinDirection::OUT);
  // "Relay" is another spelling of DIGITAL, not a kind of its own.
  EXPECT_EQ(out0.kind, PinKind::DIGITAL);
  EXPECT_EQ(out0.description, "릴레이 0");
  EXPECT_EQ(out0.description_ja, std::nullopt);
  // The pin has no usepin line, and an absent usepin reads as false.
  EXPECT_FALSE(out0.usepin);
  EXPECT_EQ(board->pins[2].direction, PinDirection::IN);
  EXPECT_EQ(board->pins[3].range_celsius, (std::pair<std::int32_t, std::int32_t>{-40, 120}));
  // "pwm" reads as PULSE, the same kind that the counter spellings give.
  EXPECT_EQ(board->pins[4].kind, PinKind::PULSE);
  EXPECT_EQ(board->pwm_timers, (std::vector<PwmTimer>{{3, 1999, 8, {"5"}}}));
}

// A file with just the four required sections loads, and what it leaves out gets a default: VELKA
// for the category, empty lists for pins, menus, channels and timers, and no value for the
// optional sizes and texts.
TEST(BoardLoader, RequiredSectionsAloneTakeEveryDefault) {
  auto board = load_board_text(test::minimal_board("m", "Minimal"));
  ASSERT_TRUE(board) << to_string(board.error());
  EXPECT_EQ(board->board.category, BoardCategory::VELKA);
  EXPECT_EQ(board->board.description, std::nullopt);
  EXPECT_EQ(board->mcu.flash_size, std::nullopt);
  EXPECT_EQ(board->mcu.ram_size, std::nullopt);
  EXPECT_TRUE(board->pins.empty());
  EXPECT_EQ(board->memory_defaults, MemoryDefaults{});
  // The line above would still pass if the defaults in the type changed, so this one fixes the six
  // numbers themselves.
  EXPECT_EQ(board->memory_defaults, (MemoryDefaults{64, 1024, 128, 100, 200, 50}));
  EXPECT_TRUE(board->communication.serial_channels.empty());
  EXPECT_TRUE(board->pwm_timers.empty());
  EXPECT_TRUE(board->arduino_cli.module_menus.empty());
  EXPECT_TRUE(board->arduino_cli.serial_rx_menus.empty());
}

// ---- Errors ----------------------------------------------------------------

enum class Fails { TomlParse, Validation };

// One failing case: the base text with a single line changed, and the error that loading it must
// give. The views point at string literals in the tables below, so they stay valid for the whole
// run.
struct Mutation {
  // Names the case in the test output; it has no part in the check.
  const char* label;
  // A whole line of the base text without its line end, with leading spaces where the base has
  // them. It must occur exactly once.
  std::string_view line;
  // Takes the place of the line. Empty removes the line, and a text with line ends in it puts
  // several lines there, which is how the duplicate keys and extra tables are made.
  std::string_view replacement;
  // Selects how the message is compared: a Validation error is compared as it stands, a TomlParse
  // error after it is rendered with its position.
  Fails fails;
  // The bare message. For TomlParse it leaves out the line, column and source excerpt, which the
  // test adds through render_error.
  std::string_view message;
  // TomlParse: the text the error points at, found at its first occurrence
  // in the mutated file (empty: the start of the file).
  std::string_view at = {};
};

// GoogleTest finds this overload by argument lookup and prints the label for a case. Without it,
// it would fall back to the raw bytes of the struct.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.label; }

// Holds no state of its own. It ties the tables below to the one test body, so a new case needs a
// new row and no code.
class BoardFileMutation : public ::testing::TestWithParam<Mutation> {};

// Mutates the base text, loads it and compares the complete error. For a TomlParse case the `at`
// text is first turned into a byte span of the mutated text, and the expected error is rendered
// from that span. A case therefore fails when the message is right but points at the wrong place.
TEST_P(BoardFileMutation, FailsWithItsError) {
  const Mutation& m = GetParam();
  // mutate reports a failure itself when the line is missing or not unique, so a row that no
  // longer fits the base text shows up as such.
  const std::string text = mutate(m.line, m.replacement);
  auto board = load_board_text(text);
  // The error is read below, and that is allowed just when there is no board.
  ASSERT_FALSE(board) << "loaded";
  // The board checks run on the values that were read, which no longer know their place in the
  // text. Their errors carry no position, and the rest of the test does not apply.
  if (m.fails == Fails::Validation) {
    EXPECT_EQ(board.error(), ModelError{ModelError::Validation{std::string(m.message)}});
    return;
  }
  // `at` may mark the pointed-at text inside its context with two '@'.
  std::string context(m.at);
  // Without marks the whole of `at` is the text pointed at. Marks are needed when that text also
  // occurs earlier: in "category = @1@" a bare 1 would be found in the id "t1" first, so the words
  // before it lead the search to the right place.
  std::size_t offset = 0;
  std::size_t length = context.size();
  // Worked through for "id = @5@": the marks are at 5 and 7, so offset is 5 and length is 7 - 5 -
  // 1 = 1. Without its marks the context is "id = 5", and the span covers the 5 alone.
  if (const auto first = context.find('@'); first != std::string::npos) {
    const auto second = context.find('@', first + 1);
    // A single mark is a mistake in the table; stopping here keeps npos out of the length and the
    // erase below.
    ASSERT_NE(second, std::string::npos);
    offset = first;
    length = second - first - 1;
    // The later mark goes first. Erasing the earlier one would move the later one down by one and
    // make `second` point past it.
    context.erase(second, 1);
    context.erase(first, 1);
  }
  // An empty anchor gives the empty span at the start of the file. The rows for a missing section
  // use it, since a table that is not there has no place to show, while a field missing from a
  // section points at the section's header. The first match counts, so the context has to be long
  // enough to be the first one.
  const std::size_t found = context.empty() ? 0 : text.find(context);
  // Ends the test when the anchor is not in the mutated text; adding the offset to npos would wrap
  // round and give a span that means nothing.
  ASSERT_NE(found, std::string::npos) << "anchor not in text: " << m.at;
  const std::size_t start = found + offset;
  // The text is rendered from the mutated file, because the excerpt and line numbers have to match
  // what the loader saw. As the expectation comes from render_error itself, these cases check the
  // message and the span but not the layout of the rendered text.
  const std::string expected = support::toml::render_error(
      text, support::toml::Span{start, start + length}, m.message);
  EXPECT_EQ(board.error(), ModelError{ModelError::TomlParse{expected}});
}

// Short names for the table rows. Rows marked P fail while the text is parsed or read into
// records, before any board check runs, so a wrong type is reported even where the board would
// break a rule too.
constexpr auto P = Fails::TomlParse;
// Rows marked V read without error and then break a board rule. Such a row must break no earlier
// rule, as the first broken one is what gets reported: the row that repeats size 128 also holds a
// 0 later in its list, and the repeat is expected because it comes first.
constexpr auto V = Fails::Validation;

// Sections and the `board` record.
INSTANTIATE_TEST_SUITE_P(Sections, BoardFileMutation, ::testing::Values(
  Mutation{"no_board", "[board]", "[identity]", P, "missing field `board`"},
  Mutation{"no_mcu_no_upload_names_mcu", "[mcu]", "[processor]", P, "missing field `mcu`"},
  Mutation{"no_arduino_cli", "[arduino_cli]", "[tool]", P, "missing field `arduino_cli`"},
  Mutation{"no_upload", "[upload]", "[uploading]", P, "missing field `upload`"},
  Mutation{"no_display_name", "display_name = \"Test board\"", "", P,
           "missing field `display_name`", "[board]"},
  Mutation{"no_vendor", "vendor = \"VELKA\"", "", P, "missing field `vendor`", "[board]"},
  Mutation{"id_not_text", "id = \"t1\"", "id = 5", P,
           "invalid type: integer `5`, expected a string", "id = @5@"},
  Mutation{"category_case", "category = \"DOLMIR\"", "category = \"dolmir\"", P,
           "unknown variant `dolmir`, expected `VELKA` or `DOLMIR`", "\"dolmir\""},
  Mutation{"category_number", "category = \"DOLMIR\"", "category = 1", P,
           "wanted string or table", "category = @1@"},
  Mutation{"description_number", "description = \"시험 보드\"", "description = 2", P,
           "invalid type: integer `2`, expected a string", "description = @2@"},
  Mutation{"duplicate_key", "vendor = \"VELKA\"", "vendor = \"VELKA\"\nvendor = \"X\"", P,
           "duplicate key `vendor` in table `board`", "@vendor@ = \"X\""}
));

// Processor, upload and memory defaults.
INSTANTIATE_TEST_SUITE_P(Mcu, BoardFileMutation, ::testing::Values(
  Mutation{"adc_bits_256", "adc_bits = 10", "adc_bits = 256", P,
           "invalid value: integer `256`, expected u8", "adc_bits = @256@"},
  Mutation{"adc_bits_negative", "adc_bits = 10", "adc_bits = -1", P,
           "invalid value: integer `-1`, expected u8", "-1"},
  Mutation{"ram_size_too_large", "ram_size = 8192", "ram_size = 4294967296", P,
           "invalid value: integer `4294967296`, expected u32", "4294967296"},
  Mutation{"f_cpu_negative", "f_cpu = 16000000", "f_cpu = -1", P,
           "invalid value: integer `-1`, expected u64", "-1"},
  Mutation{"f_cpu_float", "f_cpu = 16000000", "f_cpu = 16000000.0", P,
           "invalid type: floating point `16000000.0`, expected u64", "16000000.0"},
  Mutation{"f_cpu_string", "f_cpu = 16000000", "f_cpu = \"16000000\"", P,
           "invalid type: string \"16000000\", expected u64", "\"16000000\""},
  Mutation{"f_cpu_upper_case_is_another_key", "f_cpu = 16000000", "F_CPU = 16000000", P,
           "missing field `f_cpu`", "[mcu]"},
  Mutation{"no_speed", "speed = 115200", "", P, "missing field `speed`", "[upload]"},
  Mutation{"speed_bool", "speed = 115200", "speed = true", P,
           "invalid type: boolean `true`, expected u32", "speed = @true@"},
  Mutation{"count_float", "d_count = 500", "d_count = 500.0", P,
           "invalid type: floating point `500.0`, expected u32", "500.0"}
));

// Pins: values and enumerations.
INSTANTIATE_TEST_SUITE_P(Pins, BoardFileMutation, ::testing::Values(
  Mutation{"ldindex_negative", "ldindex = \"P0\"", "ldindex = -1", P,
           "out of range integral type conversion attempted", "-1"},
  Mutation{"ldindex_too_large_integer", "ldindex = \"P0\"", "ldindex = 4294967296", P,
           "out of range integral type conversion attempted", "4294967296"},
  Mutation{"ldindex_empty", "ldindex = \"P0\"", "ldindex = \"\"", P, "empty LD identifier",
           "\"\""},
  Mutation{"ldindex_leading_space", "ldindex = \"P0\"", "ldindex = \" P1\"", P,
           "unknown LD prefix ' ' (expected one of P/M/D/C/T/R)", "\" P1\""},
  Mutation{"ldindex_bad_prefix", "ldindex = \"P0\"", "ldindex = \"x1\"", P,
           "unknown LD prefix 'x' (expected one of P/M/D/C/T/R)", "\"x1\""},
  Mutation{"ldindex_no_number", "ldindex = \"P0\"", "ldindex = \"P\"", P,
           "invalid LD number in \"P\": cannot parse integer from empty string", "\"P\""},
  Mutation{"ldindex_bit", "ldindex = \"C80\"", "ldindex = \"D10.3\"", P,
           "invalid LD number in \"D10.3\": invalid digit found in string", "\"D10.3\""},
  Mutation{"ldindex_minus", "ldindex = \"P0\"", "ldindex = \"P-1\"", P,
           "invalid LD number in \"P-1\": invalid digit found in string", "\"P-1\""},
  Mutation{"ldindex_overflow", "ldindex = \"P0\"", "ldindex = \"P4294967296\"", P,
           "invalid LD number in \"P4294967296\": number too large to fit in target type",
           "\"P4294967296\""},
  Mutation{"ldindex_float", "ldindex = \"P0\"", "ldindex = 1.5", P,
           "invalid type: floating point `1.5`, expected LD identifier string like \"P0\" or "
           "legacy integer literal",
           "1.5"},
  Mutation{"arduino_pin_bool", "arduino_pin = \"22\"", "arduino_pin = true", P,
           "invalid type: boolean `true`, expected arduino_pin: string like \"24\" or \"A0\", or "
           "legacy integer literal",
           "arduino_pin = @true@"},
  Mutation{"kind_plural", "kind = \"ANALOG\"", "kind = \"Relays\"", P,
           "unknown variant `Relays`, expected one of `DIGITAL`, `Digital`, `RELAY`, `Relay`, "
           "`digital`, `relay`, `ANALOG`, `Analog`, `analog`, `TEMPERATURE`, `Temperature`, "
           "`temperature`, `COUNTER`, `Counter`, `PULSE`, `PWM`, `Pulse`, `Pwm`, `counter`, "
           "`pulse`, `pwm`",
           "\"Relays\""},
  Mutation{"kind_trailing_space", "kind = \"pwm\"", "kind = \"PWM \"", P,
           "unknown variant `PWM `, expected one of `DIGITAL`, `Digital`, `RELAY`, `Relay`, "
           "`digital`, `relay`, `ANALOG`, `Analog`, `analog`, `TEMPERATURE`, `Temperature`, "
           "`temperature`, `COUNTER`, `Counter`, `PULSE`, `PWM`, `Pulse`, `Pwm`, `counter`, "
           "`pulse`, `pwm`",
           "\"PWM \""},
  Mutation{"direction_mixed_case", "direction = \"OUTPUT\"", "direction = \"Out\"", P,
           "unknown variant `Out`, expected one of `IN`, `INPUT`, `Input`, `in`, `input`, `OUT`, "
           "`OUTPUT`, `Output`, `out`, `output`",
           "\"Out\""},
  Mutation{"no_name", "name = \"IN0\"", "", P, "missing field `name`", "[[pins]]"},
  Mutation{"name_capital", "name = \"AI0\"", "Name = \"AI0\"", P, "missing field `name`",
           "@[[pins]]@\nldindex = \"C80\""},
  Mutation{"no_kind_reported_after_values", "kind = \"ANALOG\"", "", P, "missing field `kind`",
           "@[[pins]]@\nldindex = \"C80\""},
  Mutation{"range_one_element", "range_celsius = [-40, 120]", "range_celsius = [-40]", P,
           "invalid length 1, expected an array of length 2", "[-40]"},
  Mutation{"range_float", "range_celsius = [-40, 120]", "range_celsius = [-40.5, 120]", P,
           "invalid type: floating point `-40.5`, expected i32", "-40.5"},
  Mutation{"range_too_low", "range_celsius = [-40, 120]", "range_celsius = [-2147483649, 0]", P,
           "invalid value: integer `-2147483649`, expected i32", "-2147483649"},
  Mutation{"range_text", "range_celsius = [-40, 120]", "range_celsius = \"-40..120\"", P,
           "invalid type: string \"-40..120\", expected an array of length 2", "\"-40..120\""},
  Mutation{"scale_max_float", "scale_max = 1023", "scale_max = 4095.0", P,
           "invalid type: floating point `4095.0`, expected u32", "4095.0"},
  Mutation{"scale_max_negative", "scale_max = 1023", "scale_max = -1", P,
           "invalid value: integer `-1`, expected u32", "-1"},
  Mutation{"usepin_text", "usepin = true", "usepin = \"yes\"", P,
           "invalid type: string \"yes\", expected a boolean", "\"yes\""}
));

// The Arduino-tool section and its menus.
INSTANTIATE_TEST_SUITE_P(ArduinoCli, BoardFileMutation, ::testing::Values(
  Mutation{"no_fqbn", "fqbn = \"velka:avr:dolmir2560s\"", "", P, "missing field `fqbn`",
           "[arduino_cli]"},
  Mutation{"module_lower_case", "  { module = \"X\", menu = \"xmod\", prefix = \"x\" },",
           "  { module = \"x\", menu = \"xmod\", prefix = \"x\" },", P,
           "unknown variant `x`, expected one of `X`, `Y`, `F`, `K`", "\"x\""},
  Mutation{"module_menu_unknown_key", "  { module = \"X\", menu = \"xmod\", prefix = \"x\" },",
           "  { module = \"X\", menu = \"xmod\", prefix = \"x\", label = \"X\" },", P,
           "unknown field `label`, expected one of `module`, `menu`, `prefix`", "label"},
  Mutation{"module_menu_no_prefix", "  { module = \"X\", menu = \"xmod\", prefix = \"x\" },",
           "  { module = \"X\", menu = \"xmod\" },", P, "missing field `prefix`",
           "{ module = \"X\", menu = \"xmod\" }"},
  Mutation{"serial_menu_unknown_key", "  { channel = 1, menu = \"rx1\", sizes = [64, 128, 256] },",
           "  { channel = 1, menu = \"rx1\", sizes = [64], default = 64 },", P,
           "unknown field `default`, expected one of `channel`, `menu`, `sizes`", "default"},
  Mutation{"channel_256", "  { channel = 1, menu = \"rx1\", sizes = [64, 128, 256] },",
           "  { channel = 256, menu = \"rx1\", sizes = [64] },", P,
           "invalid value: integer `256`, expected u8", "channel = @256@"},
  Mutation{"channel_negative", "  { channel = 1, menu = \"rx1\", sizes = [64, 128, 256] },",
           "  { channel = -1, menu = \"rx1\", sizes = [64] },", P,
           "invalid value: integer `-1`, expected u8", "-1"},
  Mutation{"size_too_large", "  { channel = 1, menu = \"rx1\", sizes = [64, 128, 256] },",
           "  { channel = 1, menu = \"rx1\", sizes = [4294967296] },", P,
           "invalid value: integer `4294967296`, expected u32", "4294967296"},
  Mutation{"module_menus_as_table", "module_menus = [",
           "module_menus = { module = \"X\", menu = \"xmod\", prefix = \"x\" }\nignored = [", P,
           "invalid type: map, expected a sequence",
           "{ module = \"X\", menu = \"xmod\", prefix = \"x\" }"}
));

// Communication channels and PWM timers.
INSTANTIATE_TEST_SUITE_P(CommunicationAndTimers, BoardFileMutation, ::testing::Values(
  Mutation{"channel_without_name", "serial_channels = [{ id = \"serial1\", name = \"RS-485\" }]",
           "serial_channels = [{ id = \"serial1\" }]", P, "missing field `name`",
           "{ id = \"serial1\" }"},
  Mutation{"channel_id_number", "serial_channels = [{ id = \"serial1\", name = \"RS-485\" }]",
           "serial_channels = [{ id = 1, name = \"RS-485\" }]", P,
           "invalid type: integer `1`, expected a string", "id = @1@,"},
  Mutation{"serial_channels_not_array",
           "serial_channels = [{ id = \"serial1\", name = \"RS-485\" }]",
           "serial_channels = \"serial1\"", P,
           "invalid type: string \"serial1\", expected a sequence", "\"serial1\""},
  Mutation{"timer_extra_key", "prescaler = 8", "prescaler = 8\nmode = 14", P,
           "unknown field `mode`, expected one of `timer`, `top`, `prescaler`, `pins`", "@mode@ = 14"},
  Mutation{"timer_256", "timer = 3", "timer = 256", P,
           "invalid value: integer `256`, expected u8", "timer = @256@"},
  Mutation{"top_65536", "top = 1999", "top = 65536", P,
           "invalid value: integer `65536`, expected u16", "65536"},
  Mutation{"top_negative", "top = 1999", "top = -1", P,
           "invalid value: integer `-1`, expected u16", "top = @-1@"},
  Mutation{"prescaler_float", "prescaler = 8", "prescaler = 8.0", P,
           "invalid type: floating point `8.0`, expected u16", "8.0"},
  Mutation{"timer_pin_integer", "pins = [\"5\"]", "pins = [5]", P,
           "invalid type: integer `5`, expected a string", "pins = [@5@]"},
  Mutation{"timer_no_pins", "pins = [\"5\"]", "", P, "missing field `pins`", "[[pwm_timers]]"},
  Mutation{"pwm_timers_table", "[[pwm_timers]]", "[pwm_timers]", P,
           "invalid type: map, expected a sequence", "[pwm_timers]"}
));

// Board checks that the base file's single lines can break.
INSTANTIATE_TEST_SUITE_P(Checks, BoardFileMutation, ::testing::Values(
  Mutation{"modules_on_velka", "category = \"DOLMIR\"", "category = \"VELKA\"", V,
           "board t1 declares arduino_cli.module_menus but category is not DOLMIR (option "
           "modules are DOLMIR-only)"},
  Mutation{"modules_on_default_category", "category = \"DOLMIR\"", "", V,
           "board t1 declares arduino_cli.module_menus but category is not DOLMIR (option "
           "modules are DOLMIR-only)"},
  Mutation{"module_twice", "  { module = \"K\", menu = \"kmod\", prefix = \"k\" },",
           "  { module = \"X\", menu = \"kmod\", prefix = \"k\" },", V,
           "duplicate module_menus entry for module X"},
  Mutation{"module_menu_twice", "  { module = \"K\", menu = \"kmod\", prefix = \"k\" },",
           "  { module = \"K\", menu = \"xmod\", prefix = \"k\" },", V,
           "duplicate module_menus menu id xmod"},
  Mutation{"module_menu_empty", "  { module = \"K\", menu = \"kmod\", prefix = \"k\" },",
           "  { module = \"K\", menu = \"\", prefix = \"k\" },", V, "module K has an empty menu id"},
  Mutation{"prefix_capital", "  { module = \"K\", menu = \"kmod\", prefix = \"k\" },",
           "  { module = \"K\", menu = \"kmod\", prefix = \"K\" },", V,
           "module K has an invalid option prefix K (expected lowercase ASCII like \"y\")"},
  Mutation{"prefix_empty", "  { module = \"K\", menu = \"kmod\", prefix = \"k\" },",
           "  { module = \"K\", menu = \"kmod\", prefix = \"\" },", V,
           "module K has an invalid option prefix  (expected lowercase ASCII like \"y\")"},
  Mutation{"prefix_digit", "  { module = \"K\", menu = \"kmod\", prefix = \"k\" },",
           "  { module = \"K\", menu = \"kmod\", prefix = \"k2\" },", V,
           "module K has an invalid option prefix k2 (expected lowercase ASCII like \"y\")"},
  Mutation{"prefix_non_ascii", "  { module = \"K\", menu = \"kmod\", prefix = \"k\" },",
           "  { module = \"K\", menu = \"kmod\", prefix = \"é\" },", V,
           "module K has an invalid option prefix é (expected lowercase ASCII like \"y\")"},
  Mutation{"channel_0", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 0, menu = \"rx2\", sizes = [128, 64] },", V,
           "serial_rx_menus has invalid channel 0 (expected 1, 2 or 3)"},
  Mutation{"channel_4", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 4, menu = \"rx2\", sizes = [128, 64] },", V,
           "serial_rx_menus has invalid channel 4 (expected 1, 2 or 3)"},
  Mutation{"channel_twice", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 1, menu = \"rx2\", sizes = [128, 64] },", V,
           "duplicate serial_rx_menus entry for channel 1"},
  Mutation{"serial_menu_empty", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 2, menu = \"\", sizes = [128, 64] },", V,
           "serial channel 2 has an empty menu id"},
  Mutation{"serial_menu_is_module_menu", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 2, menu = \"kmod\", sizes = [128, 64] },", V,
           "duplicate menu id kmod in arduino_cli menus"},
  Mutation{"serial_menu_twice", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 2, menu = \"rx1\", sizes = [128, 64] },", V,
           "duplicate menu id rx1 in arduino_cli menus"},
  Mutation{"no_sizes", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 2, menu = \"rx2\", sizes = [] },", V,
           "serial channel 2 declares no RX buffer sizes"},
  Mutation{"size_0", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 2, menu = \"rx2\", sizes = [128, 0, 128] },", V,
           "serial channel 2 has an invalid RX buffer size 0"},
  Mutation{"size_twice", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
           "  { channel = 2, menu = \"rx2\", sizes = [128, 64, 128, 0] },", V,
           "serial channel 2 has duplicate RX buffer size 128"},
  Mutation{"used_without_ldindex", "ldindex = \"P0\"", "", V,
           "pin IN0 is enabled (usepin) but has no ldindex"},
  Mutation{"ldindex_twice", "ldindex = \"P32\"", "ldindex = \"p0\"", V, "duplicate ldindex P0"},
  Mutation{"ldindex_twice_legacy_integer", "ldindex = \"P32\"", "ldindex = 0", V,
           "duplicate ldindex P0"},
  Mutation{"arduino_pin_twice", "arduino_pin = \"38\"", "arduino_pin = 22", V,
           "duplicate arduino_pin 22"},
  Mutation{"arduino_pin_negative_integer", "arduino_pin = \"22\"", "arduino_pin = -3", V,
           "pin IN0 has invalid arduino_pin -3 (expected integer like \"24\" or Arduino alias "
           "like \"A0\")"},
  Mutation{"arduino_pin_spaced", "arduino_pin = \"22\"", "arduino_pin = \" 22\"", V,
           "pin IN0 has invalid arduino_pin  22 (expected integer like \"24\" or Arduino alias "
           "like \"A0\")"},
  Mutation{"arduino_pin_lower_alias", "arduino_pin = \"A0\"", "arduino_pin = \"a0\"", V,
           "pin AI0 has invalid arduino_pin a0 (expected integer like \"24\" or Arduino alias "
           "like \"A0\")"},
  Mutation{"arduino_pin_empty", "arduino_pin = \"A0\"", "arduino_pin = \"\"", V,
           "pin AI0 has invalid arduino_pin  (expected integer like \"24\" or Arduino alias like "
           "\"A0\")"},
  Mutation{"timer_area", "ldindex = \"P0\"", "ldindex = \"T5\"", V,
           "pin IN0 uses T prefix — T is timer-only memory and cannot be assigned to any pin kind"},
  Mutation{"digital_on_word", "ldindex = \"P0\"", "ldindex = \"D0\"", V,
           "pin IN0 has prefix D which is not allowed for kind Digital (DIGITAL allows P/M; "
           "ANALOG/TEMPERATURE/PULSE allow D/C/R)"},
  Mutation{"analog_on_bit", "ldindex = \"C80\"", "ldindex = \"M80\"", V,
           "pin AI0 has prefix M which is not allowed for kind Analog (DIGITAL allows P/M; "
           "ANALOG/TEMPERATURE/PULSE allow D/C/R)"},
  Mutation{"temperature_on_bit", "ldindex = \"C84\"", "ldindex = \"P84\"", V,
           "pin TI0 has prefix P which is not allowed for kind Temperature (DIGITAL allows P/M; "
           "ANALOG/TEMPERATURE/PULSE allow D/C/R)"},
  Mutation{"analog_without_scale", "scale_max = 1023", "", V,
           "pin AI0 is analog but scale_max is missing"},
  Mutation{"timer_twice", "[[pwm_timers]]", "[[pwm_timers]]\ntimer = 3\ntop = 1999\nprescaler = 8\npins = [\"5\"]\n[[pwm_timers]]", V,
           "duplicate pwm_timers entry for TIMER3"},
  Mutation{"prescaler_32", "prescaler = 8", "prescaler = 32", V,
           "pwm_timers TIMER3 has invalid prescaler 32 (expected 1, 8, 64, 256 or 1024)"},
  Mutation{"top_0", "top = 1999", "top = 0", V, "pwm_timers TIMER3 has top 0 (expected 1..=65535)"},
  Mutation{"timer_2", "timer = 3", "timer = 2", V,
           "pwm_timers: TIMER2 is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5)"},
  Mutation{"timers_on_atmega128", "chip = \"atmega2560\"", "chip = \"atmega128\"", V,
           "pwm_timers: 16-bit PWM timer configuration ([[pwm_timers]]) is not supported yet on "
           "ATmega128"},
  Mutation{"timers_on_atmega2560s", "chip = \"atmega2560\"", "chip = \"atmega2560s\"", V,
           "pwm_timers: 16-bit PWM timer configuration ([[pwm_timers]]) is not supported yet on "
           "atmega2560s (DOLMIR)"},
  Mutation{"timers_on_capital_chip", "chip = \"atmega2560\"", "chip = \"ATmega2560\"", V,
           "pwm_timers: unsupported MCU: ATmega2560"},
  Mutation{"timers_on_empty_chip", "chip = \"atmega2560\"", "chip = \"\"", V,
           "pwm_timers: unsupported MCU: "},
  Mutation{"timer_pins_empty", "pins = [\"5\"]", "pins = []", V,
           "pwm_timers TIMER3 declares no pins"},
  Mutation{"timer_pin_twice", "pins = [\"5\"]", "pins = [\"5\", \"5\"]", V,
           "pwm_timers pin 5 is listed more than once"},
  Mutation{"timer_pin_not_a_pin", "pins = [\"5\"]", "pins = [\"D5\"]", V,
           "pwm_timers TIMER3 pin D5 is not defined in [[pins]]"},
  Mutation{"timer_pin_is_input", "pins = [\"5\"]", "pins = [\"22\"]", V,
           "pwm_timers TIMER3 pin 22 (IN0) must be an OUT pin of kind ANALOG or PULSE"},
  Mutation{"timer_pin_is_digital_output", "pins = [\"5\"]", "pins = [\"38\"]", V,
           "pwm_timers TIMER3 pin 38 (OUT0) must be an OUT pin of kind ANALOG or PULSE"},
  Mutation{"timer_pin_other_timer", "timer = 3", "timer = 4", V,
           "pwm_timers TIMER4 pin 5 is not an output-compare pin of TIMER4 on atmega2560 "
           "(allowed: 6, 7, 8)"},
  Mutation{"timer_pin_scale_differs", "scale_max = 1999", "scale_max = 1000", V,
           "pwm_timers TIMER3 pin 5 (PO0) has scale_max Some(1000) but the timer top is 1999 "
           "(they must match)"},
  Mutation{"timer_pin_without_scale", "scale_max = 1999", "", V,
           "pwm_timers TIMER3 pin 5 (PO0) has scale_max None but the timer top is 1999 (they "
           "must match)"}
));

// ---- Values that mutations read --------------------------------------------

struct Reads {
  // Names the case in the test output, as in Mutation.
  const char* label;
  // The base line to replace, under the same rule: it must occur exactly once.
  std::string_view line;
  // The text put in its place; empty removes the line.
  std::string_view replacement;
  // Looks at the loaded board. It is called once loading has succeeded, so the checks inside may
  // read the board without testing for an error.
  std::function<void(const Board&)> check;
};

// Prints the label for a case; the struct holds a std::function, which has no readable form of its
// own.
void PrintTo(const Reads& r, std::ostream* os) { *os << r.label; }

// The counterpart of BoardFileMutation for changes that must still load.
class BoardFileReads : public ::testing::TestWithParam<Reads> {};

// Loads the base text with one line changed and hands the board to the case's check.
// load_board_text runs the board checks as well, so a replacement has to keep every rule, not just
// be readable. Turning "pwm" into "Counter", for example, works because the pin stays a PULSE
// output and may remain under its timer.
TEST_P(BoardFileReads, Loads) {
  auto board = load_board_text(mutate(GetParam().line, GetParam().replacement));
  // Stops before the board is dereferenced and shows the error that kept it from loading.
  ASSERT_TRUE(board) << to_string(board.error());
  GetParam().check(*board);
}

// The four helpers pick pins by their place in the base text. They do not test the index, so they
// hold as long as no mutation removes a [[pins]] header and the base keeps its order. The fifth
// pin, PO0, is reached as pins[4] directly.
const Pin& in0(const Board& b) { return b.pins[0]; }
// The digital output. It is unused, which is why the case that removes its ldindex still loads;
// the same change on IN0 is an error.
const Pin& out0(const Board& b) { return b.pins[1]; }
// The analog input, whose scale_max may change freely because no timer lists its pin. For PO0 it
// has to equal the timer's top.
const Pin& ai0(const Board& b) { return b.pins[2]; }
// The temperature input, the one pin of the base text with a sensor and a range.
const Pin& ti0(const Board& b) { return b.pins[3]; }

// Fixes the forms the reader accepts and the values they give. Numbers are tried at their largest:
// 255 for adc_bits and 4294967295 for the 32-bit fields, where one more is an error in the tables
// above. Unknown keys are passed over in the root, board, upload, arduino_cli, pin and channel
// tables, whereas the menu and timer entries above refuse them.
INSTANTIATE_TEST_SUITE_P(Values, BoardFileReads, ::testing::Values(
  Reads{"ldindex_lower_case", "ldindex = \"P32\"", "ldindex = \"p12\"",
        [](const Board& b) { EXPECT_EQ(out0(b).ldindex, (LdAddress{12, LdArea::P})); }},
  Reads{"ldindex_leading_zeros", "ldindex = \"P32\"", "ldindex = \"P007\"",
        [](const Board& b) { EXPECT_EQ(out0(b).ldindex, (LdAddress{7, LdArea::P})); }},
  Reads{"ldindex_plus", "ldindex = \"P32\"", "ldindex = \"P+5\"",
        [](const Board& b) { EXPECT_EQ(out0(b).ldindex, (LdAddress{5, LdArea::P})); }},
  Reads{"ldindex_legacy_integer", "ldindex = \"P32\"", "ldindex = 3",
        [](const Board& b) { EXPECT_EQ(out0(b).ldindex, (LdAddress{3, LdArea::P})); }},
  Reads{"ldindex_largest", "ldindex = \"P32\"", "ldindex = 4294967295",
        [](const Board& b) { EXPECT_EQ(out0(b).ldindex, (LdAddress{4294967295u, LdArea::P})); }},
  Reads{"ldindex_absent_unused", "ldindex = \"P32\"", "",
        [](const Board& b) { EXPECT_EQ(out0(b).ldindex, std::nullopt); }},
  Reads{"arduino_pin_legacy_integer", "arduino_pin = \"22\"", "arduino_pin = 24",
        [](const Board& b) { EXPECT_EQ(in0(b).arduino_pin, "24"); }},
  Reads{"kind_counter", "kind = \"pwm\"", "kind = \"Counter\"",
        [](const Board& b) { EXPECT_EQ(b.pins[4].kind, PinKind::PULSE); }},
  Reads{"direction_output_words", "direction = \"OUTPUT\"", "direction = \"output\"",
        [](const Board& b) { EXPECT_EQ(out0(b).direction, PinDirection::OUT); }},
  Reads{"empty_description_stays", "description = \"릴레이 0\"", "description = \"\"",
        [](const Board& b) { EXPECT_EQ(out0(b).description, std::string()); }},
  Reads{"no_description", "description = \"릴레이 0\"", "",
        [](const Board& b) { EXPECT_EQ(out0(b).description, std::nullopt); }},
  Reads{"range_reversed", "range_celsius = [-40, 120]", "range_celsius = [120, -40]",
        [](const Board& b) {
          // The two numbers are kept as written: a range whose first value is the larger one is
          // neither refused nor swapped.
          EXPECT_EQ(ti0(b).range_celsius, (std::pair<std::int32_t, std::int32_t>{120, -40}));
        }},
  Reads{"range_third_element_ignored", "range_celsius = [-40, 120]",
        "range_celsius = [-40, 120, \"x\"]",
        [](const Board& b) {
          // Elements after the second are dropped without a look at their type, so even a string
          // passes. Too few elements are an error, as the range_one_element case shows.
          EXPECT_EQ(ti0(b).range_celsius, (std::pair<std::int32_t, std::int32_t>{-40, 120}));
        }},
  Reads{"pin_unknown_key_ignored", "sensor = \"NTC\"", "sensor = \"NTC\"\nwiring = { a = 1 }",
        [](const Board& b) { EXPECT_EQ(ti0(b).sensor, "NTC"); }},
  Reads{"scale_max_4095", "scale_max = 1023", "scale_max = 4095",
        [](const Board& b) { EXPECT_EQ(ai0(b).scale_max, 4095u); }},
  Reads{"adc_bits_255", "adc_bits = 10", "adc_bits = 255",
        [](const Board& b) { EXPECT_EQ(b.mcu.adc_bits, 255); }},
  Reads{"ram_size_largest", "ram_size = 8192", "ram_size = 4294967295",
        [](const Board& b) { EXPECT_EQ(b.mcu.ram_size, 4294967295u); }},
  Reads{"f_cpu_0", "f_cpu = 16000000", "f_cpu = 0",
        [](const Board& b) { EXPECT_EQ(b.mcu.f_cpu, 0u); }},
  Reads{"f_cpu_largest", "f_cpu = 16000000", "f_cpu = 9223372036854775807",
        [](const Board& b) { EXPECT_EQ(b.mcu.f_cpu, 9223372036854775807u); }},
  Reads{"no_ram_size", "ram_size = 8192", "",
        [](const Board& b) { EXPECT_EQ(b.mcu.ram_size, std::nullopt); }},
  Reads{"no_pwm_timers", "[[pwm_timers]]", "[unused_timers]",
        [](const Board& b) { EXPECT_TRUE(b.pwm_timers.empty()); }},
  Reads{"upload_extra_key", "speed = 115200", "speed = 115200\nreset = \"dtr\"",
        [](const Board& b) { EXPECT_EQ(b.upload.speed, 115200u); }},
  Reads{"board_extra_key", "vendor = \"VELKA\"", "vendor = \"VELKA\"\nwebsite = { url = 1 }",
        [](const Board& b) { EXPECT_EQ(b.board.vendor, "VELKA"); }},
  Reads{"root_extra_table", "[upload]", "[notes]\ntext = 1\n\n[upload]",
        [](const Board& b) { EXPECT_EQ(b.upload.protocol, "wiring"); }},
  Reads{"arduino_cli_extra_table", "extra_flags = \"-DX=1\"",
        "extra_flags = \"-DX=1\"\nboard_options = { cpu = [1, 2] }",
        [](const Board& b) { EXPECT_EQ(b.arduino_cli.extra_flags, "-DX=1"); }},
  Reads{"channel_extra_key", "serial_channels = [{ id = \"serial1\", name = \"RS-485\" }]",
        "serial_channels = [{ id = \"Serial1\", name = \"RS-485\", baud = 9600 }]",
        [](const Board& b) {
          // The id keeps its capital letter, and the extra baud key leaves no trace.
          EXPECT_EQ(b.communication.serial_channels,
                    (std::vector<SerialChannel>{{"Serial1", "RS-485"}}));
        }},
  Reads{"size_largest", "  { channel = 2, menu = \"rx2\", sizes = [128, 64] },",
        "  { channel = 2, menu = \"rx2\", sizes = [4294967295] },",
        [](const Board& b) {
          // 4294967295 is the largest u32. The board checks refuse a size of 0 and a repeated
          // size, but set no upper limit that this value would break.
          EXPECT_EQ(b.arduino_cli.serial_rx_menus[1].sizes, std::vector<std::uint32_t>{4294967295u});
        }},
  Reads{"memory_one_count", "p_count = 64", "",
        [](const Board& b) {
          // Defaults fill in for each key, not for the section as a whole: p_count falls back to
          // 64 while d_count keeps the 500 from the file.
          EXPECT_EQ(b.memory_defaults, (MemoryDefaults{64, 1024, 128, 100, 500, 50}));
        }},
  Reads{"id_need_not_match_rules", "id = \"t1\"", "id = \"../not a file id\"",
        [](const Board& b) { EXPECT_EQ(b.board.id, "../not a file id"); }}
));

// ---- Files -----------------------------------------------------------------

TEST(BoardLoader, PinsMustBeRecords) {
  // The pins line stands before the first table header, so it belongs to the root; after one it
  // would be a key of that table. The rest of the text is a valid board, which leaves the string
  // as the one error.
  const std::string text = "pins = [\"P0\"]\n" + test::minimal_board("p", "P");
  const std::size_t at = text.find("\"P0\"");
  // The span covers the value with its quotes, 4 bytes for "P0".
  EXPECT_EQ(load_board_text(text).error(),
            ModelError{ModelError::TomlParse{support::toml::render_error(
                text, {at, at + 4}, "invalid type: string \"P0\", expected struct Pin")}});
}

// A section given as a plain value is a type error at that value. The text also lacks several
// required fields, but the root's keys are read in document order, so the mcu line is reported
// first.
TEST(BoardLoader, SectionsMustBeTables) {
  auto board = load_board_text("mcu = \"atmega2560\"\n[board]\nid = \"x\"\n");
  ASSERT_FALSE(board);
  // The value starts after the 6 bytes of "mcu = " and is 12 bytes long, 10 letters and digits
  // plus two quotes, which gives the span 6 to 18.
  EXPECT_EQ(board.error(),
            ModelError{ModelError::TomlParse{support::toml::render_error(
                "mcu = \"atmega2560\"\n[board]\nid = \"x\"\n", {6, 18},
                "invalid type: string \"atmega2560\", expected struct McuInfo")}});
}

// The bytes EF BB BF are the UTF-8 form of the byte order mark, which some editors put at the
// start of a file. The whole boards are compared, so the mark must not change any value either.
TEST(BoardLoader, ByteOrderMarkIsSkipped) {
  auto plain = load_board_text(std::string(kBaseBoard));
  auto marked = load_board_text("\xEF\xBB\xBF" + std::string(kBaseBoard));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(marked);
  EXPECT_EQ(*plain, *marked);
}

// 0xFF does not occur in UTF-8. The text is well-formed TOML apart from that byte, and the error
// is of the Io kind, with no position, rather than a TomlParse error.
TEST(BoardLoader, BytesThatAreNotUtf8AreAnIoError) {
  const auto text = mutate("vendor = \"VELKA\"", "vendor = \"VEL\xFFKA\"");
  EXPECT_EQ(load_board_text(text).error(),
            ModelError{ModelError::Io{"stream did not contain valid UTF-8"}});
}

// A broken line must be reported at its own line number, not at the start of the file. The test
// fixes the kind and the line and leaves the wording after it open, as that comes from the parser.
TEST(BoardLoader, SyntaxErrorIsRenderedWithItsPosition) {
  const std::string text = mutate("speed = 115200", "speed = = 1");
  auto board = load_board_text(text);
  ASSERT_FALSE(board);
  const auto* error = board.error().get_if<ModelError::TomlParse>();
  // get_if gives null for any other kind of error, so the test has to stop before the message is
  // read.
  ASSERT_NE(error, nullptr);
  // Adding 2 steps over the first "= " to the second equals sign, the first character that cannot
  // stand there.
  const auto where = support::toml::line_column(text, text.find("= = 1") + 2);
  EXPECT_THAT(error->message,
              ::testing::StartsWith("TOML parse error at line " + std::to_string(where.line)));
}

// A board id becomes part of a file name, so what may stand in it is limited. The folder holds a
// real sub/x.toml: if the id went to the file system unchecked, "sub/x" would load. The Validation
// error shows that the id is refused before that.
TEST(BoardLoader, FileIdsAreCheckedBeforeAnyFileIsOpened) {
  test::TempFolder folder;
  folder.write("x.toml", test::minimal_board("x", "X"));
  folder.write("sub/x.toml", test::minimal_board("x", "X"));
  // Covers the empty id, the dot names, both kinds of slash, a space, an extension, letters
  // outside ASCII and a line end after an otherwise good id. The last one catches a check that
  // stops at the end of the line.
  for (std::string_view id : {"", ".", "..", "../x", "sub/x", "a b", "x.toml", "x\\y", "보드",
                              "x\n"}) {
    auto board = load_board_file(folder.path(), id);
    ASSERT_FALSE(board) << id;
    // The refused id is quoted in the message, so that an empty one or one with a line end stays
    // visible.
    EXPECT_EQ(board.error(),
              ModelError{ModelError::Validation{"유효하지 않은 board_id: " +
                                                support::debug_quote(id)}})
        << id;
  }
  EXPECT_EQ(validate_board_id("").error(), "유효하지 않은 board_id: \"\"");
  EXPECT_EQ(validate_board_id("a\"b\tc").error(), "유효하지 않은 board_id: \"a\\\"b\\tc\"");
  EXPECT_EQ(validate_board_id("e\u0301").error(), "유효하지 않은 board_id: \"e\\u{301}\"");
  // Letters of both cases, digits, hyphen and underscore are allowed, and one such character is
  // enough.
  for (std::string_view id : {"-", "_", "0", "Plc-2560_v2"}) EXPECT_TRUE(validate_board_id(id));
  // The id is given without extension, and the loader finds x.toml. This also shows that the
  // failures above were not caused by the folder.
  EXPECT_TRUE(load_board_file(folder.path(), "x"));
}

// "order" passes the id rule, as the loader does not reserve the name. The file is then read as a
// board and fails because it has no `board` table.
TEST(BoardLoader, OrderFileIsNoBoard) {
  test::TempFolder folder;
  folder.write("order.toml", "order = [\"x\"]\n");
  auto board = load_board_file(folder.path(), "order");
  ASSERT_FALSE(board);
  // Confirms the kind first, since the next line dereferences the pointer that get_if returns.
  ASSERT_TRUE(board.error().is<ModelError::TomlParse>());
  EXPECT_THAT(board.error().get_if<ModelError::TomlParse>()->message,
              ::testing::HasSubstr("missing field `board`"));
}

// Covers what can go wrong before there is any text to parse. All of it is of the Io kind with a
// short reason and without the path, which list_boards adds in its warnings. load_board takes the
// path itself, so these names do not pass the id check.
TEST(BoardLoader, FilesThatCannotBeReadAreIoErrors) {
  test::TempFolder folder;
  EXPECT_EQ(load_board_file(folder.path(), "missing").error(),
            ModelError{ModelError::Io{"No such file or directory"}});
  std::filesystem::create_directory(folder.path() / "dir.toml");
  EXPECT_EQ(load_board(folder.path() / "dir.toml").error(),
            ModelError{ModelError::Io{"Is a directory"}});
  // Nothing writes to this pipe, and a plain open for reading would wait for a writer. The loader
  // has to find out what the file is without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.toml").c_str(), 0600), 0);
  EXPECT_EQ(load_board(folder.path() / "pipe.toml").error(),
            ModelError{ModelError::Io{"not a regular file"}});
  // A file past the size limit is refused unread, whatever it holds.
  std::string big = std::string(kBaseBoard);
  // 10 MiB of padding in a comment keeps the text valid, so the size is the one reason to refuse
  // it. The error names the full size of the file, not the amount read up to the limit.
  big += "# " + std::string(10 * 1024 * 1024, 'x') + "\n";
  folder.write("big.toml", big);
  EXPECT_EQ(load_board(folder.path() / "big.toml").error(),
            ModelError{ModelError::Io{"file too large: " + std::to_string(big.size()) +
                                      " bytes (the limit is 1048576 bytes)"}});
}

// 100000 nested arrays would exhaust the stack of a parser that calls itself for each level
// without a limit. The loader has to return an error instead of ending the process.
TEST(BoardLoader, HostileNestingIsAnError) {
  // The added line lands in the last table, [upload], where an unknown key is ignored. The error
  // can therefore come from the nesting alone and not from the key.
  std::string deep = test::minimal_board("d", "Deep") + "x = ";
  deep += std::string(100000, '[') + std::string(100000, ']') + "\n";
  auto board = load_board_text(deep);
  ASSERT_FALSE(board);
  EXPECT_TRUE(board.error().is<ModelError::TomlParse>());
}

// Changes the copies at several depths, a text in a pin, one in the board record and a list inside
// a menu entry, and then checks that the original still has its values. A copy that shared any of
// these parts would show the change.
TEST(BoardLoader, ClonesShareNothing) {
  auto board = load_board_text(std::string(kBaseBoard));
  ASSERT_TRUE(board);
  Board copy = clone_board(*board);
  copy.pins[0].name = "changed";
  copy.board.display_name = "changed";
  // The list is two levels down, in an entry of another list, where a shallow copy would be most
  // likely to share it. The original must keep its 3 sizes.
  copy.arduino_cli.serial_rx_menus[0].sizes.push_back(1);
  // clone_pin is tried on its own with an optional text, as a pin can be copied without its board.
  Pin pin = clone_pin(board->pins[1]);
  pin.description = "changed";
  EXPECT_EQ(board->pins[0].name, "IN0");
  EXPECT_EQ(board->board.display_name, "Test board");
  EXPECT_EQ(board->arduino_cli.serial_rx_menus[0].sizes.size(), 3u);
  EXPECT_EQ(board->pins[1].description, "릴레이 0");
}

}  // namespace
}  // namespace velkac
