// The library commands through the dispatcher, with the application's
// folders in a scratch folder and a recording folder opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <velka/libraries/open_folder.hpp>
#include <velka/shell/commands.hpp>

#include "fake_host.hpp"
#include "scratch.hpp"

namespace velka::libraries {
namespace {

using shell::testing::Captured;
using shell::testing::FakeHost;
using testing::Scratch;
namespace fs = std::filesystem;

// Members are built in declaration order, so app must stay last: it is constructed from host and
// runtime. The folder lambdas read dir when they are called.
class LibraryCommands : public ::testing::Test {
 protected:
  LibraryCommands()
      : app(host, runtime,
            shell::FolderSource{[this]() -> std::expected<fs::path, std::string> { return dir.path() / "config"; },
                                [this]() -> std::expected<fs::path, std::string> { return dir.path() / "data"; }}) {
    // The opener records its arguments, one per line, and says hello.
    testing::write(opener(), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\necho opened\n");
    ::chmod(opener().c_str(), 0755);
    ::setenv(kFolderOpenerVariable, opener().c_str(), 1);
  }
  // The variable belongs to the whole process, so it is cleared before another test can pick up an
  // opener whose scratch folder is gone.
  ~LibraryCommands() override { ::unsetenv(kFolderOpenerVariable); }

  fs::path opener() const { return dir.path() / "opener"; }
  // The default library folder below data, used because the tests write no settings into config.
  fs::path library() const { return dir.path() / "data" / "arduino-user" / "libraries"; }

  // Resolved or not, and the answer's JSON; waits until the task answered.
  std::pair<bool, nlohmann::json> call(const char* command, const nlohmann::json& arguments) {
    // The answer may come from another thread, so it is left in a shared record that the loop
    // below polls.
    auto captured = std::make_shared<Captured>();
    platform::Request request{command, "main", arguments, shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    // A steady clock keeps the 30 second limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The inner block releases the lock before the sleep, so the answering side is not held up
        // while this one waits.
        std::lock_guard lock(captured->mutex);
        if (captured->done) {
          // Kept as text because nlohmann::json sorts its keys when parsed; the order in which
          // they were sent can be checked on raw alone.
          raw = captured->json;
          return {captured->ok, nlohmann::json::parse(captured->json)};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The ASSERT macros need a function returning void, so the failure is recorded here and a
    // value still returned.
    ADD_FAILURE() << command << " did not answer";
    return {false, nullptr};
  }

  std::string raw;  // the last answer as sent, keys in their order
  Scratch dir;
  FakeHost host;
  platform::Runtime runtime{1, 2};
  shell::App app;
};

// has_body checks the names one at a time, while registration_problems looks at the registrations
// as a whole. A new library command belongs in this list too.
TEST_F(LibraryCommands, EveryLibraryCommandHasItsBody) {
  for (const char* name : {"lib_sync_channels", "lib_vendor_owned", "lib_loose_files", "lib_import", "lib_update_index",
                           "lib_install", "lib_uninstall", "lib_search", "lib_list", "lib_collect_embed",
                           "lib_install_embedded", "platform_open_dir", "lib_open_libraries_dir", "lib_open_folder"}) {
    EXPECT_TRUE(shell::has_body(name)) << name;
  }
  EXPECT_TRUE(shell::registration_problems().empty());
}

// The rejection texts are compared in full, so a change of wording in the argument reader fails
// here.
TEST_F(LibraryCommands, BadArgumentsAreRejectedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    nlohmann::json arguments;
    std::string rejection;
  };
  // The rows come in near pairs. overwrite is once missing and once null, with different texts.
  // The source kind is case-sensitive, so "Folder" is unknown. A files source with an empty paths
  // list passes that field and fails on the missing name.
  const std::vector<Case> cases = {
      {"lib_import", {{"source", {{"kind", "folder"}, {"path", "/x"}}}},
       "invalid args `overwrite` for command `lib_import`: command lib_import missing required key overwrite"},
      {"lib_import", {{"source", {{"kind", "folder"}, {"path", "/x"}}}, {"overwrite", nullptr}},
       "invalid args `overwrite` for command `lib_import`: invalid type: null, expected a boolean"},
      {"lib_import", {{"source", {{"kind", "Folder"}, {"path", "/x"}}}, {"overwrite", false}},
       "invalid args `source` for command `lib_import`: unknown variant `Folder`, expected one of `folder`, `zip`, `files`"},
      {"lib_import", {{"source", {{"kind", "files"}, {"paths", nlohmann::json::array()}}}, {"overwrite", false}},
       "invalid args `source` for command `lib_import`: missing field `name`"},
      {"lib_import", {{"source", {{"kind", "folder"}}}, {"overwrite", false}},
       "invalid args `source` for command `lib_import`: missing field `path`"},
      {"lib_import", {{"source", "folder"}, {"overwrite", false}},
       "invalid args `source` for command `lib_import`: invalid type: string \"folder\", expected internally tagged enum ImportSource"},
      {"lib_sync_channels", {{"boardId", nullptr}},
       "invalid args `boardId` for command `lib_sync_channels`: invalid type: null, expected a string"},
      {"lib_open_folder", nlohmann::json::object(),
       "invalid args `path` for command `lib_open_folder`: command lib_open_folder missing required key path"},
      {"lib_install", {{"name", 5}}, "invalid args `name` for command `lib_install`: invalid type: integer `5`, expected a string"},
      {"lib_collect_embed", {{"names", "Servo"}},
       "invalid args `names` for command `lib_collect_embed`: invalid type: string \"Servo\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = call(c.command, c.arguments);
    EXPECT_FALSE(ok) << c.command;
    EXPECT_EQ(answer, c.rejection) << c.command;
  }
  // No command got as far as creating the data folder.
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST_F(LibraryCommands, FoldersAreOpenedOnlyWhenTheyExist) {
  // The blank in the path shows that it reaches the opener as one argument; a split path would
  // fill two lines of the .args file.
  const fs::path spaced = dir.path() / "with blanks" / "lib";
  fs::create_directories(spaced);
  auto [ok, answer] = call("lib_open_folder", {{"path", spaced.string()}});
  ASSERT_TRUE(ok) << answer;
  // Compared as text through ordered_json, so ok has to come before log. The log is a heading line
  // followed by what the opener printed.
  EXPECT_EQ(raw, nlohmann::ordered_json({{"ok", true}, {"log", "탐색기 열기: " + spaced.string() + "\nopened\n"}}).dump());
  EXPECT_EQ(testing::read(opener().string() + ".args"), spaced.string() + "\n");

  // Removed so that the file's absence after the loop shows that the opener was not started.
  fs::remove(opener().string() + ".args");
  // A missing folder, a plain file, an empty path and one with a NUL inside. The explicit length 7
  // keeps the bytes after the NUL; cut off there, the path would be /tmp, a folder that normally
  // exists.
  const std::vector<std::string> refused = {(dir.path() / "missing").string(), opener().string(), "",
                                            std::string("/tmp\0/x", 7)};
  for (const auto& path : refused) {
    std::tie(ok, answer) = call("lib_open_folder", {{"path", path}});
    // A refused folder is still a resolved call, with the refusal told by ok and log inside the
    // answer.
    ASSERT_TRUE(ok);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["log"], "열 폴더가 없습니다: " + path);
  }
  EXPECT_FALSE(fs::exists(opener().string() + ".args")) << "the opener never ran";

  // Nothing has made the library folder yet, so this command has to create it before opening it.
  std::tie(ok, answer) = call("lib_open_libraries_dir", nlohmann::json::object());
  ASSERT_TRUE(ok);
  EXPECT_EQ(answer["log"], "라이브러리 폴더 열기: " + library().string() + "\nopened\n");
  EXPECT_TRUE(fs::is_directory(library()));

  ::setenv(kFolderOpenerVariable, (dir.path() / "no-such-opener").c_str(), 1);
  // With an opener that does not exist, the failed start is also told inside a resolved answer.
  // The system's reason follows the prefix and is left unchecked.
  std::tie(ok, answer) = call("lib_open_folder", {{"path", spaced.string()}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["log"].get<std::string>().starts_with("탐색기 spawn 실패: ")) << answer;
}

// The steps build on one another: the import puts Mine into the library folder, and the collecting
// and installing further down count on finding it there.
TEST_F(LibraryCommands, ImportSyncAndListsAnswerTheirRecords) {
  testing::write(dir.path() / "src" / "Mine" / "Mine.h", "m");
  // The extra paths key, with a type that a files source would not take, is ignored for a folder
  // source.
  auto [ok, answer] = call("lib_import", {{"source", {{"path", (dir.path() / "src" / "Mine").string()}, {"kind", "folder"},
                                                       {"paths", 1}}},
                                          {"overwrite", false}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw, R"({"ok":true,"log":"가져오기 완료: )" + (library() / "Mine").string() +
                     R"(","needs_overwrite_confirm":false,"name":"Mine"})");
  // Here the import rejects the call instead of answering ok false, so the answer is a bare text.
  std::tie(ok, answer) = call("lib_import", {{"source", {{"kind", "files"}, {"paths", nlohmann::json::array()}, {"name", "a:b"}}},
                                             {"overwrite", false}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "이름에 사용할 수 없는 문자가 있습니다: a:b");

  // A header lying directly in the library folder counts as loose, while the folder Mine beside it
  // is not listed.
  testing::write(library() / "Loose.h", "");
  std::tie(ok, answer) = call("lib_loose_files", nlohmann::json::object());
  EXPECT_EQ(answer, nlohmann::json::array({"Loose.h"}));
  std::tie(ok, answer) = call("lib_vendor_owned", nlohmann::json::object());
  EXPECT_EQ(answer, nlohmann::json::array());
  // The test program's folder holds no maker libraries.
  std::tie(ok, answer) = call("lib_sync_channels", {{"boardId", "uno"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw, R"({"copied":[],"removed":[],"conflicts":[],"vendor_copied":[]})");

  // Mine is read from disk. Gone is not installed, so its files come from the libraries passed
  // along. The answer follows the order of names.
  std::tie(ok, answer) = call("lib_collect_embed", {{"names", {"Mine", "Gone"}},
                                                    {"libraries", {{{"name", "Gone"}, {"files", {{{"path", "g.h"}, {"content", "g"}}}}}}}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw,
            R"([{"name":"Mine","files":[{"path":"Mine.h","content":"m"}]},{"name":"Gone","files":[{"path":"g.h","content":"g"}]}])");
  // Gone is written to disk now. "mine" is skipped because Mine is present, which shows that names
  // are compared without regard to case.
  std::tie(ok, answer) = call("lib_install_embedded", {{"libraries", {{{"name", "Gone"}, {"files", {{{"path", "g.h"}, {"content", "g"}}}}},
                                                                      {{"name", "mine"}, {"files", nlohmann::json::array()}}}}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw, R"({"installed":["Gone"],"skipped":["mine"],"failed":[]})");
}

}  // namespace
}  // namespace velka::libraries

#include "fake_tool.hpp"

namespace velka::libraries {
namespace {

// The answers are set on the fake tool one after another, each replacing the last. Clearing the
// variable first keeps a value from the surrounding shell out of the test.
TEST_F(LibraryCommands, ToolRunsAnswerTheirRecordsOrRejectWithTheirTexts) {
  ::unsetenv("VELKA_ARDUINO_CLI");
  testing::FakeTool tool(dir.path() / "data");
  tool.answer("Installed My Lib@1.0\n");
  auto [ok, answer] = call("lib_install", {{"name", "My Lib"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw, R"({"ok":true,"log":"Installed My Lib@1.0\n"})");
  // The name with a blank arrives as a single argument after the "--".
  EXPECT_EQ(tool.args(), (std::vector<std::string>{"lib", "install", "--", "My Lib"}));

  // Exit code 1 on an uninstall still resolves the call: the failure is told by ok, and stderr
  // becomes the log.
  tool.answer("", "Error uninstalling X: Library 'X' is not installed\n", 1);
  std::tie(ok, answer) = call("lib_uninstall", {{"name", "X"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["log"], "Error uninstalling X: Library 'X' is not installed\n");

  // Success is judged by the exit code, so a silent run with code 0 is a good one.
  tool.answer("", "", 0);
  std::tie(ok, answer) = call("lib_update_index", nlohmann::json::object());
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw, R"({"ok":true,"log":""})");

  // latest carries two of its seven fields. The others appear as empty strings or arrays, so the
  // receiver finds the same keys in each row.
  tool.answer(R"({"libraries":[{"name":"Servo","latest":{"version":"1.2","types":["Arduino"]}}]})");
  std::tie(ok, answer) = call("lib_search", {{"query", "servo"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw, R"([{"name":"Servo","author":"","latest_version":"1.2","sentence":"","architectures":[],)"
                 R"("category":"","website":"","types":["Arduino"]}])");

  // A name alone is enough for an installed library.
  tool.answer(R"({"installed_libraries":[{"library":{"name":"Servo"}}]})");
  std::tie(ok, answer) = call("lib_list", nlohmann::json::object());
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(raw, R"([{"name":"Servo","version":"","install_dir":"","location":"","architectures":[]}])");

  // The tool exits with 0 here, so the failure comes from reading the output. Null is not treated
  // as a missing key, and column 27 is the last letter of null.
  tool.answer("{\"installed_libraries\":null}");
  std::tie(ok, answer) = call("lib_list", nlohmann::json::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "lib list JSON 파싱 실패: invalid type: null, expected a sequence at line 1 column 27");
}

}  // namespace
}  // namespace velka::libraries
