/*
 * Checks how a board folder, an optional board id, module counts, pin overrides and memory counts
 * are resolved into one context: a list of pins plus, when a board is given, its memory counts.
 * Failures come back as an error text, so a test asserts on the result before it reads through it.
 * Expected values rest on the board files of the source tree, except where a test builds a
 * temporary folder to hold a broken or changing file. The last test runs the cached resolver
 * against the plain one and then edits the board file under it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <velka/build/board_context.hpp>
#include <velkac/project/ld_address.hpp>

namespace velka::build {
namespace {

namespace fs = std::filesystem;
using velkac::MemoryConfig;
using velkac::ModuleConfig;
using velkac::ModulePinOverride;
using velkac::Pin;

// Tests below hold literal values from these files, such as plc128's counts and the C80 of
// plc2560's A0, so a change to a board there can fail them.
const fs::path kBoards = fs::path(VELKA_SOURCE_DIR) / "boards";

// The initialisers are positional: pin first, then four empty fields. A test then fills just the
// fields it is about.
ModulePinOverride override_of(std::string pin) { return ModulePinOverride{std::move(pin), {}, {}, {}, {}}; }

// Gives the first match or null. The pointer leads into context.pins, so the context must outlive
// it.
const Pin* pin_named(const BoardContext& context, std::string_view arduino_pin) {
  for (const Pin& pin : context.pins) {
    if (pin.arduino_pin == arduino_pin) return &pin;
  }
  return nullptr;
}

// A pin without an address becomes "-", so a comparison fails with readable text instead of
// dereferencing an empty optional.
std::string ld(const Pin& pin) { return pin.ldindex ? velkac::fmt_ld_address(*pin.ldindex) : std::string("-"); }

TEST(BoardContext, WithoutBoardOrModulesIsEmpty) {
  auto context = resolve_board_context(kBoards, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(context) << context.error();
  EXPECT_TRUE(context->pins.empty());
  EXPECT_FALSE(context->memory);
}

TEST(BoardContext, WithoutBoardGivesOnlyTheModulePins) {
  ModuleConfig modules;
  modules.x = 2;
  // No area sizes apply without a board: an address far beyond any
  // board's C area is taken.
  auto moved = override_of("X2.4");
  moved.ldindex = "C5000";
  auto context = resolve_board_context(kBoards, std::nullopt, modules, std::vector{moved}, std::nullopt);
  ASSERT_TRUE(context) << context.error();
  EXPECT_FALSE(context->memory);
  // Two x modules give 2 * 4 pins. X2.4 is the fourth pin of the second module, index (2 - 1) * 4
  // + 3 = 7, the one expected at C5000 below.
  ASSERT_EQ(context->pins.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(context->pins[i].arduino_pin, std::to_string(i));
    EXPECT_EQ(context->pins[i].kind, velkac::PinKind::ANALOG);
  }
  EXPECT_EQ(ld(context->pins[0]), "C0");
  EXPECT_EQ(ld(context->pins[7]), "C5000");
}

TEST(BoardContext, BoardIdIsCheckedBeforeAnyFile) {
  struct Case {
    std::string id;
    std::string error;
  };
  // The whole message is compared, with the id quoted and escaped: the quote and newline of the
  // last id come out as backslash sequences. A failed load would begin with "load board" instead.
  const std::vector<Case> cases = {
      {"", "유효하지 않은 board_id: \"\""},
      {"../plc2560", "유효하지 않은 board_id: \"../plc2560\""},
      {"plc 2560", "유효하지 않은 board_id: \"plc 2560\""},
      {"a\"b\n", "유효하지 않은 board_id: \"a\\\"b\\n\""},
  };
  for (const auto& c : cases) {
    auto context = resolve_board_context(kBoards, c.id, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(context) << c.id;
    EXPECT_EQ(context.error(), c.error);
  }
}

TEST(BoardContext, BoardsThatDoNotLoadNameTheIdAndTheCause) {
  const fs::path folder = fs::path(::testing::TempDir()) / "board_context_broken";
  // A failed ASSERT returns before the clean-up at the end, so leftovers of an earlier run are
  // cleared first.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The table header lacks its closing bracket, which makes the parse fail. The temporary stream
  // closes at the end of the statement, so the file is complete before it is read.
  std::ofstream(folder / "broken.toml") << "[board\nid = 1\n";

  auto missing = resolve_board_context(folder, std::string("absent"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("load board absent: I/O error: ")) << missing.error();

  auto broken = resolve_board_context(folder, std::string("broken"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("load board broken: TOML parse: ")) << broken.error();
  fs::remove_all(folder);
}

TEST(BoardContext, MemoryCountsComeFromTheProjectWhereItSetsThem) {
  MemoryConfig memory;
  // The five other counts stay unset and must come from the board; D alone goes from 100 to 300.
  memory.d_count = 300;
  auto context = resolve_board_context(kBoards, std::string("plc128"), std::nullopt, std::nullopt, memory);
  ASSERT_TRUE(context) << context.error();
  ASSERT_TRUE(context->memory);
  // plc128's own defaults: P 64, M 512, T 64, C 100, D 100, R 20.
  EXPECT_EQ(*context->memory, (velkac::MemoryDefaults{64, 512, 64, 100, 300, 20}));

  auto defaults = resolve_board_context(kBoards, std::string("plc128"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults->memory, (velkac::MemoryDefaults{64, 512, 64, 100, 100, 20}));
}

TEST(BoardContext, OverridesPastTheCountsRaiseTheAreas) {
  // AI0 is plc2560's first analog input (A0, C80 in the board file).
  auto moved = override_of("AI0");
  moved.ldindex = "D150";
  moved.name = "level";
  const std::vector overrides{moved};

  auto fits = resolve_board_context(kBoards, std::string("plc2560"), std::nullopt, overrides, std::nullopt);
  ASSERT_TRUE(fits) << fits.error();
  ASSERT_TRUE(pin_named(*fits, "A0"));
  EXPECT_EQ(ld(*pin_named(*fits, "A0")), "D150");
  EXPECT_EQ(pin_named(*fits, "A0")->name, "level");

  // Past the configured count the override is taken all the same, and the
  // area is raised to cover the pin in use.
  MemoryConfig small;
  small.d_count = 100;
  auto too_far = resolve_board_context(kBoards, std::string("plc2560"), std::nullopt, overrides, small);
  ASSERT_TRUE(too_far) << too_far.error();
  EXPECT_EQ(ld(*pin_named(*too_far, "A0")), "D150");
  EXPECT_EQ(pin_named(*too_far, "A0")->name, "level");
  ASSERT_TRUE(too_far->memory);
  // Addresses count from 0, so D150 needs 150 + 1 = 151 words, and the configured 100 is raised to
  // that.
  EXPECT_EQ(too_far->memory->d_count, 151u);
}

TEST(BoardContext, ModulePinsFollowTheBoardPins) {
  ModuleConfig modules;
  modules.x = 1;
  auto inside = override_of("X1.1");
  inside.ldindex = "C150";  // beyond dolmir2560s' 100 C words: taken, the area raised
  auto renamed = override_of("X1.2");
  renamed.name = "flow";
  auto context = resolve_board_context(kBoards, std::string("dolmir2560s"), modules, std::vector{inside, renamed},
                                       std::nullopt);
  ASSERT_TRUE(context) << context.error();
  const auto board = velkac::load_board(kBoards / "dolmir2560s.toml");
  ASSERT_TRUE(board);
  // One x module adds four pins. This has to be an ASSERT: std::equal below takes no end for the
  // context's pins and would read past them if they were fewer.
  ASSERT_EQ(context->pins.size(), board->pins.size() + 4);
  EXPECT_TRUE(std::equal(board->pins.begin(), board->pins.end(), context->pins.begin()));
  // The first index after the board's pins is X1.1, the next one X1.2.
  EXPECT_EQ(ld(context->pins[board->pins.size()]), "C150");
  EXPECT_EQ(context->pins[board->pins.size() + 1].name, "flow");
}

TEST(BoardContext, ModuleOverridesCountOnlyWhenTheProjectLevelListHasThem) {
  ModuleConfig modules;
  modules.x = 1;
  auto inside = override_of("X1.1");
  inside.name = "inside";
  // This list inside the module config is ignored: the pin keeps its default name Ain_0 below, and
  // later "outside" wins although "inside" is still set here.
  modules.pin_overrides = {inside};

  auto dropped = resolve_board_context(kBoards, std::nullopt, modules, std::nullopt, std::nullopt);
  ASSERT_TRUE(dropped) << dropped.error();
  ASSERT_EQ(dropped->pins.size(), 4u);
  EXPECT_EQ(dropped->pins[0].name, "Ain_0");

  auto outside = override_of("X1.1");
  outside.name = "outside";
  auto kept = resolve_board_context(kBoards, std::nullopt, modules, std::vector{outside}, std::nullopt);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->pins[0].name, "outside");
}

// The cache gives what resolving gives, for the same arguments and for
// others, and reads the board file again once it has changed.
TEST(BoardContextCache, FollowsTheArgumentsAndTheBoardFile) {
  const fs::path folder = fs::path(::testing::TempDir()) / "board_context_cache";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // A copy, because the test rewrites and deletes the board file.
  fs::copy_file(kBoards / "plc128.toml", folder / "plc128.toml");
  const std::optional<std::string> id = std::string("plc128");
  MemoryConfig memory;
  memory.d_count = 500;

  BoardContextCache cache;
  const auto first = cache.resolve(folder, id, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, *resolve_board_context(folder, id, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(cache.resolve(folder, id, std::nullopt, std::nullopt, std::nullopt), first);
  const auto sized = cache.resolve(folder, id, std::nullopt, std::nullopt, memory);
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->memory->d_count, 500u);
  // Back to the first arguments after a call with other memory counts: the answer must not be the
  // one with 500 D words.
  EXPECT_EQ(cache.resolve(folder, id, std::nullopt, std::nullopt, std::nullopt), first);

  // The same board without its pins and what follows them: a changed
  // file.
  std::string text;
  {
    std::ifstream in(folder / "plc128.toml");
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t pins = text.find("[[pins]]");
  // Without the marker, resize would be called with npos and throw.
  ASSERT_NE(pins, std::string::npos);
  text.resize(pins);
  // The stream is flushed and closed within this statement, so the next resolve sees the shortened
  // file.
  std::ofstream(folder / "plc128.toml", std::ios::trunc) << text;
  const auto changed = cache.resolve(folder, id, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->pins.empty());

  EXPECT_FALSE(cache.resolve(folder, std::string("../plc128"), std::nullopt, std::nullopt, std::nullopt));
  fs::remove(folder / "plc128.toml");
  // The id resolved before, but with its file gone the cache must report failure and not its
  // earlier result.
  EXPECT_FALSE(cache.resolve(folder, id, std::nullopt, std::nullopt, std::nullopt));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velka::build
