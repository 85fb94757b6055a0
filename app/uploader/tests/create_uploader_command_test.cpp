// create_uploader through the dispatcher, with the shipped template beside
// the test program as it sits beside the studio: the reply's keys, the
// defaults of the optional arguments, failures as replies, argument
// rejections, and the build lock shared with build_sketch.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include <velka/shell/commands.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/states.hpp>

#include "fake_host.hpp"
#include "fake_tool.hpp"
#include "child_process.hpp"
#include "hex_records.hpp"

namespace velka::uploader {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::write_file_text;

// Drives the create_uploader command as the studio's front end would, with JSON arguments in and a
// captured JSON reply out. The fixture builds an app around a fake host and a scripted Arduino
// tool, start sends a command without waiting, and wait blocks until its reply has arrived.
// Success and refusal by the export both come as ordinary replies with a success flag, whereas bad
// arguments arrive as a failed call carrying a plain string. Config, data and output folders all
// lie under the fake tool's root.
class CreateUploader : public ::testing::Test {
 protected:
  CreateUploader()
      : app(host, runtime,
            shell::FolderSource{[this] { return std::expected<fs::path, std::string>(fake.root / "config"); },
                                [this] { return std::expected<fs::path, std::string>(fake.root / "data"); }}) {
    // The lock is registered before a command is sent, since build_sketch and create_uploader both
    // run against this app and share it.
    app.manage(std::make_shared<shell::BuildLock>());
    // A program of 16 bytes at address 0; the reply's programBytes of 16 comes from this record.
    fake.program(upload::testing::data_record(0, 16) + "\n" + upload::testing::kEof + "\n");
    out_dir = fake.root / "out";
    fs::create_directories(out_dir);
  }

  std::shared_ptr<shell::testing::Captured> start(const char* command, const nlohmann::json& arguments) {
    auto captured = std::make_shared<shell::testing::Captured>();
    platform::Request request{command, "main", arguments, shell::testing::capture(captured)};
    // Dispatch returns true for a known command even when its arguments are bad; the rejection
    // then comes through the captured reply.
    EXPECT_TRUE(shell::dispatch_command(app, request));
    return captured;
  }
  static std::pair<bool, std::string> wait(const std::shared_ptr<shell::testing::Captured>& captured) {
    // The reply may be delivered from another thread, so done is polled under the mutex and the
    // result is copied out under it too.
    const bool answered = upload::testing::wait_until(
        [&] {
          std::lock_guard lock(captured->mutex);
          return captured->done;
        },
        std::chrono::seconds(60));
    if (!answered) {
      ADD_FAILURE() << "no answer";
      return {false, ""};
    }
    std::lock_guard lock(captured->mutex);
    return {captured->ok, captured->json};
  }

  // The extra braces around the code entry make it a list holding one object, not the object
  // itself.
  nlohmann::json project_json() const {
    return {{"project", {{"name", "Pump"}, {"format_version", 2}, {"created", "c"}, {"modified", "m"}}},
            {"board", {{"target", "plc2560"}}},
            {"code", {{{"name", "main"}, {"language", "ino"}, {"content", "void setup() {}\nvoid loop() {}\n"}}}}};
  }
  // Leaves out overwrite, ladderEnabled and verifyAfterUpload, so a test that sends this unchanged
  // exercises their defaults.
  nlohmann::json arguments() const {
    return {{"project", project_json()}, {"boardId", "plc2560"}, {"outDir", out_dir.string()},
            {"boardsDir", VELKA_SOURCE_DIR "/boards"}};
  }

  // Members are built in this order and destroyed in reverse. The app comes last because its
  // constructor is handed the host and the runtime, and its folder callbacks read fake.
  testing::FakeToolRoot fake{"create-uploader"};
  fs::path out_dir;
  shell::testing::FakeHost host;
  platform::Runtime runtime{2, 4};
  shell::App app;
};

TEST_F(CreateUploader, AnExportRepliesWithEveryKeyInOrder) {
  const auto [ok, json] = wait(start("create_uploader", arguments()));
  ASSERT_TRUE(ok) << json;
  // ordered_json keeps the keys as they stood in the text; the plain json type would sort them and
  // the order check below would lose its meaning.
  const auto reply = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "log", "files", "error", "errorKind", "outputPath", "exeBytes",
                                            "programBytes", "sramOverflow", "flashOverflow"}));
  ASSERT_EQ(reply["success"], true) << reply["log"];
  EXPECT_TRUE(reply["error"].is_null());
  EXPECT_TRUE(reply["errorKind"].is_null());
  EXPECT_TRUE(reply["sramOverflow"].is_null());
  EXPECT_TRUE(reply["flashOverflow"].is_null());
  EXPECT_EQ(reply["programBytes"], 16);
  const fs::path written = out_dir / "Pump_uploader.exe";
  EXPECT_EQ(reply["outputPath"], written.string());
  EXPECT_EQ(reply["exeBytes"], fs::file_size(written));
  // Korean (no settings), verify off by default, the shipped template first.
  const std::string bytes = read_file_text(written);
  const std::string tmpl = read_file_text(fs::path(*startup::exe_dir()) / "uploader" / "velka-uploader.exe");
  // Guards the next check: an empty template would be a prefix of just about anything and make the
  // comparison pass for nothing.
  ASSERT_GT(tmpl.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, tmpl.size()), tmpl);
  EXPECT_NE(reply["log"].get<std::string>().find("쓰기 후 검증 끔)"), std::string::npos) << reply["log"];
  // The length 8 is given because the text holds zero bytes; built from the bare literal, the
  // string would stop at the first of them.
  EXPECT_NE(bytes.find(std::string("\x10\x00\x02\x00\x00\x00ko", 8)), std::string::npos);
  // Looks at the 7 bytes that stand before the file's last 32. Their final byte is 0 here, with
  // verify left at its default, and 1 in the later export that turns it on.
  EXPECT_EQ(bytes.substr(bytes.size() - 32 - 7, 7), std::string("\x17\x00\x01\x00\x00\x00\x00", 7));

  // Again without overwrite: an ordinary reply with the kind "exists".
  const auto [again_ok, again] = wait(start("create_uploader", arguments()));
  // The call itself succeeds although the export is refused; the refusal shows in success, error
  // and errorKind.
  ASSERT_TRUE(again_ok);
  const auto refused = nlohmann::ordered_json::parse(again);
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["errorKind"], "exists");
  EXPECT_EQ(refused["error"], written.string() + " 이(가) 이미 있습니다.");
  EXPECT_TRUE(refused["outputPath"].is_null());
  EXPECT_TRUE(refused["exeBytes"].is_null());
  EXPECT_TRUE(refused["programBytes"].is_null());
  // The files object is empty because the existing target is noticed before anything is built.
  EXPECT_EQ(refused["files"], nlohmann::ordered_json::object());

  // With overwrite, null for ladderEnabled (absent) and verify on.
  nlohmann::json args = arguments();
  args["overwrite"] = true;
  args["ladderEnabled"] = nullptr;
  args["verifyAfterUpload"] = true;
  const auto [over_ok, over] = wait(start("create_uploader", args));
  ASSERT_TRUE(over_ok);
  EXPECT_EQ(nlohmann::json::parse(over)["success"], true);
  const std::string replaced = read_file_text(written);
  EXPECT_EQ(replaced.substr(replaced.size() - 32 - 7, 7), std::string("\x17\x00\x01\x00\x00\x00\x01", 7));
}

TEST_F(CreateUploader, BadArgumentsAreRejectedBeforeAnyWork) {
  struct Case {
    nlohmann::json args;
    std::string rejection;
  };
  // One required key taken away and two flags of the wrong type. Neither the text "yes" nor the
  // number 1 is converted to a boolean.
  nlohmann::json no_out = arguments();
  no_out.erase("outDir");
  nlohmann::json bad_flag = arguments();
  bad_flag["overwrite"] = "yes";
  nlohmann::json bad_verify = arguments();
  bad_verify["verifyAfterUpload"] = 1;
  const std::vector<Case> cases = {
      {no_out, "invalid args `outDir` for command `create_uploader`: command create_uploader missing required key outDir"},
      {bad_flag, "invalid args `overwrite` for command `create_uploader`: invalid type: string \"yes\", expected a boolean"},
      {bad_verify,
       "invalid args `verifyAfterUpload` for command `create_uploader`: invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    const auto [ok, json] = wait(start("create_uploader", c.args));
    EXPECT_FALSE(ok);
    // The rejection is itself a JSON string, so it is parsed before the comparison.
    EXPECT_EQ(nlohmann::json::parse(json), c.rejection);
  }
  // The data folder is made by real work, so its absence shows that the arguments were checked
  // first.
  EXPECT_FALSE(fs::exists(fake.root / "data")) << "work started";
}

TEST_F(CreateUploader, WaitsForABuildThatHoldsTheLock) {
  // Every compile takes 0.3 s; the export waits for the build's lock.
  const fs::path tool = fake.tool;
  // The sleep goes in after the 10 bytes of "#!/bin/sh\n", because the shebang has to stay the
  // script's first line.
  write_file_text(tool, read_file_text(tool).insert(std::string_view("#!/bin/sh\n").size(), "sleep 0.3\n"));
  const auto started = std::chrono::steady_clock::now();
  auto build = start("build_sketch", {{"project", project_json()}, {"boardId", "plc2560"},
                                      {"boardsDir", VELKA_SOURCE_DIR "/boards"}});
  // Sent before the first reply is awaited, so that both commands are under way together.
  auto export_run = start("create_uploader", arguments());
  const auto a = wait(build);
  const auto b = wait(export_run);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  ASSERT_TRUE(a.first && b.first);
  EXPECT_EQ(nlohmann::json::parse(a.second)["success"], true);
  EXPECT_EQ(nlohmann::json::parse(b.second)["success"], true) << b.second;
}

}  // namespace
}  // namespace velka::uploader
