// get_unsigned_word_addresses through the dispatcher, against the shipped
// boards (copied beside the test program, where the command looks).
#include <gtest/gtest.h>

#include <velka/shell/commands.hpp>

#include "fake_host.hpp"

namespace velka::build {
namespace {

using shell::testing::Captured;
using shell::testing::FakeHost;

class UnsignedWords : public ::testing::Test {
 protected:
  UnsignedWords() : app(host, runtime, shell::FolderSource{}) {}

  // The answer of a sync command: resolved or not, and its JSON.
  std::pair<bool, nlohmann::json> call(const char* arguments) {
    auto captured = std::make_shared<Captured>();
    platform::Request request{"get_unsigned_word_addresses", "main", nlohmann::json::parse(arguments),
                              shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    std::lock_guard lock(captured->mutex);
    EXPECT_TRUE(captured->done);
    return {captured->ok, nlohmann::json::parse(captured->json)};
  }

  FakeHost host;
  platform::Runtime runtime{1, 1};
  shell::App app;
};

TEST_F(UnsignedWords, AnswersTheWordsOfAnalogAndPulsePinsInUse) {
  struct Case {
    const char* arguments;
    nlohmann::json answer;
  };
  const std::vector<Case> cases = {
      // plc2560: analog inputs C80..C83, analog outputs C88..C90, pulse
      // outputs C91..C93; the temperature inputs C84..C87 are signed.
      {R"({"boardId":"plc2560"})",
       {"C80", "C81", "C82", "C83", "C88", "C89", "C90", "C91", "C92", "C93"}},
      // Moved, switched off and doubled: D before C, each word once.
      {R"({"boardId":"plc2560","pinOverrides":[{"pin":"AI0","ldindex":"D10"},{"pin":"AI1","usepin":false},
           {"pin":"AI2","ldindex":"C83"},{"pin":"PO0","ldindex":"T5"},{"pin":"PO1","ldindex":"M3"}]})",
       {"D10", "C83", "C88", "C89", "C90", "C93", "T5"}},
      // An address beyond the configured D count is applied all the same
      // (the build raises D to cover the pin in use).
      {R"({"boardId":"plc128","memory":{"d_count":10},"pinOverrides":[{"pin":"AI0","ldindex":"D10"}]})",
       {"D10", "C81", "C82", "C83", "C88", "C89", "C90"}},
      {R"({"boardId":"plc128","memory":{"d_count":11},"pinOverrides":[{"pin":"AI0","ldindex":"D10"}]})",
       {"D10", "C81", "C82", "C83", "C88", "C89", "C90"}},
      // Option modules: their pins are unused until an override says so.
      {R"({"boardId":"dolmir2560s","modules":{"x":1}})", nlohmann::json::array()},
      {R"({"boardId":"dolmir2560s","modules":{"x":1,"y":1},
           "pinOverrides":[{"pin":"X1.2","usepin":true},{"pin":"Y1.1","usepin":true},{"pin":"X1.1","usepin":true,"ldindex":"D5"}]})",
       {"D5", "C1", "C20"}},
      // Overrides inside `modules` alone do not count.
      {R"({"boardId":"dolmir2560s","modules":{"x":1,"pin_overrides":[{"pin":"X1.3","usepin":true}]}})",
       nlohmann::json::array()},
      // Without a board: the module pins alone; null is absent.
      {R"({"boardId":null,"modules":{"k":1},"pinOverrides":[{"pin":"K1.2","usepin":true}],"memory":null})", {"C21"}},
      {"{}", nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    const auto [ok, answer] = call(c.arguments);
    EXPECT_TRUE(ok) << c.arguments << " -> " << answer;
    EXPECT_EQ(answer, c.answer) << c.arguments;
  }
}

TEST_F(UnsignedWords, RejectsWithTheTextOfTheFirstFault) {
  struct Case {
    const char* arguments;
    const char* rejection;
  };
  const std::vector<Case> cases = {
      {R"({"boardId":""})", "유효하지 않은 board_id: \"\""},
      {R"({"boardId":"no-such-board"})", "load board no-such-board: I/O error: "},
      {R"({"boardId":5})", "invalid args `boardId` for command `get_unsigned_word_addresses`: invalid type: integer "
                           "`5`, expected a string"},
      {R"({"boardId":"plc2560","pinOverrides":[{"usepin":true}]})",
       "invalid args `pinOverrides` for command `get_unsigned_word_addresses`: missing field `pin`"},
      {R"({"boardId":"plc2560","modules":{"x":256}})",
       "invalid args `modules` for command `get_unsigned_word_addresses`: invalid value: integer `256`, expected u8"},
      {R"({"boardId":"plc2560","memory":{"d_count":1.5}})",
       "invalid args `memory` for command `get_unsigned_word_addresses`: invalid type: floating point `1.5`, "
       "expected u32"},
      // Arguments are read in order: modules before pinOverrides and memory.
      {R"({"memory":{"e_count":1},"modules":[1,2,3,4,[],6],"pinOverrides":{}})",
       "invalid args `modules` for command `get_unsigned_word_addresses`: invalid length 6, expected fewer elements "
       "in array"},
  };
  for (const auto& c : cases) {
    const auto [ok, answer] = call(c.arguments);
    EXPECT_FALSE(ok) << c.arguments;
    ASSERT_TRUE(answer.is_string()) << answer;
    EXPECT_TRUE(answer.get<std::string>().starts_with(c.rejection)) << c.arguments << " -> " << answer;
  }
}

}  // namespace
}  // namespace velka::build
