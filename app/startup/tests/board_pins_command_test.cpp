// get_board_pins and get_board_meta through the dispatcher, against the
// shipped boards.
#include <gtest/gtest.h>

#include <filesystem>

#include <velka/shell/commands.hpp>

#include "fake_host.hpp"

namespace velka::shell {
namespace {

using testing::Captured;
using testing::FakeHost;

// The boards come from the source tree, so a change to a shipped board file can change the values
// expected below.
const std::string kBoards = (std::filesystem::path(VELKA_SOURCE_DIR) / "boards").string();

// Sends commands through dispatch_command and reads the captured answer. The folder source is
// empty, so the tests name the boards folder in the arguments when a command is meant to load a
// board.
class BoardPins : public ::testing::Test {
 protected:
  BoardPins() : app(host, runtime, FolderSource{}) {}

  // The answer of the sync command: resolved or not, and its JSON.
  std::pair<bool, nlohmann::json> call(nlohmann::json arguments, std::string command = "get_board_pins") {
    // The capture is shared with the responder inside the request, so it stays alive whichever of
    // the two is let go first.
    auto captured = std::make_shared<Captured>();
    platform::Request request{std::move(command), "main", std::move(arguments), testing::capture(captured)};
    EXPECT_TRUE(dispatch_command(app, request));
    std::lock_guard lock(captured->mutex);
    // There is no waiting loop here: a sync command must have answered by the time the dispatcher
    // returns. This helper therefore does not suit a command that answers from a task.
    EXPECT_TRUE(captured->done);
    return {captured->ok, nlohmann::json::parse(captured->json)};
  }

  // A rejection is noted as a failure but the answer is still returned, so the comparison in the
  // calling test shows what came back.
  nlohmann::json pins_with(nlohmann::json overrides) {
    auto [ok, answer] = call({{"boardId", "plc2560"}, {"boardsDir", kBoards}, {"pinOverrides", std::move(overrides)}});
    EXPECT_TRUE(ok) << answer;
    return answer;
  }

  // The host and the runtime are declared before the application built on them, because members
  // are constructed in this order and destroyed in reverse.
  FakeHost host;
  platform::Runtime runtime{1, 1};
  App app;
};

TEST_F(BoardPins, AnswersTheBoardsPinRows) {
  auto [ok, pins] = call({{"boardId", "plc2560"}, {"boardsDir", kBoards}});
  ASSERT_TRUE(ok) << pins;
  ASSERT_TRUE(pins.is_array());
  // The later checks rely on this count and on the row order: row 0 is DI0 and row 28 is AI0, the
  // row the override test changes by index.
  ASSERT_EQ(pins.size(), 42u);
  EXPECT_EQ(pins[0]["ldindex"], "P0");
  EXPECT_EQ(pins[0]["name"], "IN0");
  EXPECT_EQ(pins[0]["arduino_pin"], "22");
  EXPECT_EQ(pins[0]["stable_key"], "DI0");
  EXPECT_EQ(pins[28]["ldindex"], "C80");
  EXPECT_EQ(pins[28]["stable_key"], "AI0");

  // An empty list and null leave the board as loaded.
  EXPECT_EQ(pins_with(nlohmann::json::array()), pins);
  EXPECT_EQ(pins_with(nullptr), pins);
}

TEST_F(BoardPins, LaysThePinOverridesOverTheBoard) {
  const nlohmann::json base = pins_with(nullptr);
  ASSERT_EQ(base.size(), 42u);

  // The expected rows start as a copy of the board's own, so the comparison also fails if an
  // override touches a row or a field that it did not name.
  nlohmann::json expected = base;
  expected[0]["name"] = "start";
  expected[28]["ldindex"] = "D199";
  expected[28]["usepin"] = false;
  // D200 lies beyond the board's 200 D words and is taken all the same (the
  // build raises D to cover a pin in use); an unknown key changes nothing.
  expected[29]["ldindex"] = "D200";
  // The overrides find their rows by stable key, not by position: DI0 is row 0, AI0 row 28 and AI1
  // row 29. Keys left out of an override, such as the ldindex of DI0, keep the board's value.
  const nlohmann::json changed = pins_with(nlohmann::json::parse(R"([
      {"pin":"DI0","name":"start"},
      {"pin":"AI0","ldindex":"D199","usepin":false},
      {"pin":"AI1","ldindex":"D200"},
      {"pin":"XX9","name":"nobody"}])"));
  EXPECT_EQ(changed, expected);
}

TEST_F(BoardPins, RejectsWithTheTextOfTheFault) {
  // The test never creates this folder, so loading a board from it must fail with an I/O error.
  const std::string empty_folder = (std::filesystem::path(::testing::TempDir()) / "no_boards_here").string();
  struct Case {
    nlohmann::json arguments;
    std::string rejection;
  };
  // The first four cases fail while the arguments are decoded and the fifth at the check of the
  // board id; only the last gets as far as reading a file. In the fourth, the override is a list
  // instead of an object: its values are taken by position, so the 1 in fourth place is refused as
  // usepin, which must be a boolean.
  const std::vector<Case> cases = {
      {{{"boardsDir", kBoards}},
       "invalid args `boardId` for command `get_board_pins`: command get_board_pins missing required key boardId"},
      {{{"boardId", "plc2560"}, {"boardsDir", kBoards}, {"pinOverrides", "DI0"}},
       "invalid args `pinOverrides` for command `get_board_pins`: invalid type: string \"DI0\", expected a sequence"},
      {{{"boardId", "plc2560"}, {"boardsDir", kBoards}, {"pinOverrides", nlohmann::json::parse(R"([{"pin":"DI0","names":"x"}])")}},
       "invalid args `pinOverrides` for command `get_board_pins`: unknown field `names`, expected one of `pin`, "
       "`name`, `ldindex`, `usepin`, `description`"},
      {{{"boardId", "plc2560"}, {"boardsDir", kBoards}, {"pinOverrides", nlohmann::json::parse(R"([["DI0","x",null,1]])")}},
       "invalid args `pinOverrides` for command `get_board_pins`: invalid type: integer `1`, expected a boolean"},
      {{{"boardId", "../boards/plc2560"}, {"boardsDir", kBoards}}, "유효하지 않은 board_id: \"../boards/plc2560\""},
      {{{"boardId", "plc2560"}, {"boardsDir", empty_folder}}, "load board plc2560: I/O error: "},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = call(c.arguments);
    EXPECT_FALSE(ok) << c.arguments;
    ASSERT_TRUE(answer.is_string()) << answer;
    // Only the beginning is compared, because the text after "I/O error: " comes from the failed
    // file access and is not fixed by the test.
    EXPECT_TRUE(answer.get<std::string>().starts_with(c.rejection)) << c.arguments << " -> " << answer;
  }
}

// The board facts the serial dialogs and the library panel read: the
// memory sizes that bound the write list, the serial channels that the
// monitoring-channel lists offer, and the FQBN.
TEST_F(BoardPins, MetaAnswersTheBoardsFacts) {
  auto [ok, meta] = call({{"boardId", "plc2560"}, {"boardsDir", kBoards}}, "get_board_meta");
  ASSERT_TRUE(ok) << meta;
  // The whole object is compared, so a field that is added, renamed or dropped fails the test as
  // well as a changed value. The order of keys does not matter, while the order of the channels
  // and sizes does.
  EXPECT_EQ(meta, nlohmann::json::parse(R"json({
      "chip": "atmega2560", "ram_size": 8192,
      "memory_defaults": {"p_count": 64, "m_count": 1024, "t_count": 128, "c_count": 100, "d_count": 200, "r_count": 50},
      "fqbn": "velka:avr:plc2560",
      "serial_channels": [{"id": "serial1", "name": "Serial1 (RS-485)"}, {"id": "serial2", "name": "Serial2 (RS-232C)"},
                          {"id": "serial3", "name": "Serial3 (RS-485)"}],
      "serial_rx_menus": [{"channel": 1, "menu": "rx1", "sizes": [64, 128, 256, 512]},
                          {"channel": 2, "menu": "rx2", "sizes": [64, 128, 256, 512]},
                          {"channel": 3, "menu": "rx3", "sizes": [64, 128, 256, 512]}]})json"));

  const std::string empty_folder = (std::filesystem::path(::testing::TempDir()) / "no_boards_here").string();
  struct Case {
    nlohmann::json arguments;
    std::string rejection;
  };
  // A number is not converted to a string, even where its digits would make a plausible id. "plc
  // 2560" is refused as an id because of its space, whereas "nope" is well formed and fails only
  // when its file is looked for.
  const std::vector<Case> cases = {
      {{{"boardId", 2560}}, "invalid args `boardId` for command `get_board_meta`: invalid type: integer `2560`, expected a string"},
      {{{"boardId", "plc2560"}, {"boardsDir", 1}},
       "invalid args `boardsDir` for command `get_board_meta`: invalid type: integer `1`, expected a string"},
      {{{"boardId", "plc 2560"}, {"boardsDir", kBoards}}, "유효하지 않은 board_id: \"plc 2560\""},
      {{{"boardId", "nope"}, {"boardsDir", kBoards}}, "load board nope: I/O error: "},
      {{{"boardId", "plc2560"}, {"boardsDir", empty_folder}}, "load board plc2560: I/O error: "},
  };
  for (const auto& c : cases) {
    auto [rejected_ok, answer] = call(c.arguments, "get_board_meta");
    EXPECT_FALSE(rejected_ok) << c.arguments;
    ASSERT_TRUE(answer.is_string()) << answer;
    EXPECT_TRUE(answer.get<std::string>().starts_with(c.rejection)) << c.arguments << " -> " << answer;
  }
}

}  // namespace
}  // namespace velka::shell
