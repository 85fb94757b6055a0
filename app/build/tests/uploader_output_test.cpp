// uploader_output_path through the dispatcher: the uploader's file name
// beside the chosen folder.
#include <gtest/gtest.h>

#include <velka/shell/commands.hpp>

#include "fake_host.hpp"

namespace velka::build {
namespace {

// Sends `uploader_output_path` through the real dispatcher against a fake host and compares the
// captured answer. Each case goes through `call`, which turns the reply into a success flag and
// its JSON text, so accepted paths and rejections are checked the same way.
class UploaderOutput : public ::testing::Test {
 protected:
  UploaderOutput() : app(host, runtime, shell::FolderSource{}) {}
  // A rejected command must still dispatch as true; the rejection shows only in the returned flag.
  std::pair<bool, std::string> call(const nlohmann::json& arguments) {
    auto captured = std::make_shared<shell::testing::Captured>();
    platform::Request request{"uploader_output_path", "main", arguments, shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    // Nothing waits here, so the reply must have been captured by the time the dispatcher returns.
    std::lock_guard lock(captured->mutex);
    return {captured->ok, captured->json};
  }
  // `host` and `runtime` stay declared before `app`, whose constructor takes them, because members
  // initialise in declaration order.
  shell::testing::FakeHost host;
  platform::Runtime runtime{1, 1};
  shell::App app;
};

TEST_F(UploaderOutput, AnswersTheFolderJoinedWithTheSafeName) {
  struct Case {
    const char* out_dir;
    const char* project_name;
    const char* path;
  };
  // The folder keeps its leading space, while the name is trimmed. Each forbidden or control
  // character becomes one underscore: U+0085 is two bytes but gives one, so `line` and `end` end
  // up three apart. Reserved device names gain an extra underscore in either case; `COM0` and
  // `console` do not.
  const std::vector<Case> cases = {
      {"/home/u/out", "Pump", "/home/u/out/Pump_uploader.exe"},
      {"/home/u/out/", "Pump", "/home/u/out/Pump_uploader.exe"},
      {" /x", "Pump", " /x/Pump_uploader.exe"},
      {"/o", "   ", "/o/project_uploader.exe"},
      {"/o", "  a:b*c?\"d<e>f|g/h\\i \t", "/o/a_b_c__d_e_f_g_h_i_uploader.exe"},
      {"/o", "line\x01\x7f\xc2\x85" "end", "/o/line___end_uploader.exe"},
      {"/o", "name. . ..", "/o/name_uploader.exe"},
      {"/o", "...", "/o/project_uploader.exe"},
      {"/o", "con", "/o/con__uploader.exe"},
      {"/o", "Lpt9", "/o/Lpt9__uploader.exe"},
      {"/o", "COM0", "/o/COM0_uploader.exe"},
      {"/o", "console", "/o/console_uploader.exe"},
      {"/o", "펌프 제어", "/o/펌프 제어_uploader.exe"},
  };
  for (const auto& c : cases) {
    const auto [ok, json] = call({{"outDir", c.out_dir}, {"projectName", c.project_name}});
    EXPECT_TRUE(ok) << c.project_name;
    // The reply is serialised JSON, so the expected path is dumped too, quotes included.
    EXPECT_EQ(json, nlohmann::json(c.path).dump()) << c.project_name;
  }
}

TEST_F(UploaderOutput, RejectsABlankFolderAndMalformedArguments) {
  struct Case {
    nlohmann::json arguments;
    const char* rejection;
  };
  // The bytes e3 80 80 are U+3000, so blankness covers Unicode spaces as well as ASCII ones.
  const std::vector<Case> cases = {
      {{{"outDir", "   "}, {"projectName", "P"}}, "out_dir is empty"},
      {{{"outDir", "\xe3\x80\x80\t"}, {"projectName", "P"}}, "out_dir is empty"},
      {{{"outDir", ""}, {"projectName", "P"}}, "out_dir is empty"},
      {{{"projectName", "P"}},
       "invalid args `outDir` for command `uploader_output_path`: command uploader_output_path missing required key "
       "outDir"},
      {{{"outDir", "/o"}, {"projectName", 3}},
       "invalid args `projectName` for command `uploader_output_path`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto [ok, json] = call(c.arguments);
    EXPECT_FALSE(ok) << c.arguments;
    EXPECT_EQ(json, nlohmann::json(c.rejection).dump()) << c.arguments;
  }
}

}  // namespace
}  // namespace velka::build
