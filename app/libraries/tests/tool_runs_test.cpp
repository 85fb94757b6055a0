/*
 * Checks how the library commands start the external tool, turn its output into results and obtain
 * it when it is absent. The fixture's fake tool gives prepared answers and reports the arguments
 * and environment it was started with. The output readers are tested separately on literal JSON,
 * including the exact message and position of each fault. The download test uses a local server
 * and a settings file, going from no digest to a wrong one to the right one, so its request count
 * depends on that order.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include <velka/libraries/tool_runs.hpp>

#include <openssl/evp.h>

#include <velka/build/tool_download.hpp>

#include "fake_tool.hpp"
#include "tool_test_server.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;
namespace fs = std::filesystem;

// dir must stay declared before tool: members are built in declaration order, and the tool's
// constructor argument is a path below dir.
class ToolRuns : public ::testing::Test {
 protected:
  // Both variables are cleared so that the environment of the machine running the tests cannot
  // choose another tool or set its language.
  ToolRuns() : tool(data()) {
    ::unsetenv("VELKA_ARDUINO_CLI");
    ::unsetenv("ARDUINO_LOCALE");
  }
  fs::path config() const { return dir.path() / "config"; }
  fs::path data() const { return dir.path() / "data"; }
  Scratch dir;
  testing::FakeTool tool;
};

TEST_F(ToolRuns, ArgumentsAndEnvironmentOfEveryRun) {
  struct Case {
    const char* what;
    std::string settings;  // settings.toml; empty: none
    // The call is stored and run later, after the settings file and the tool's answer are in
    // place. A failing ASSERT inside it ends only the stored function; the checks in the loop
    // still run.
    std::function<void()> run;
    std::vector<std::string> args;
    std::string user;
  };
  // This user folder applies when settings.toml is absent and also when it cannot be parsed, as in
  // the search row with the unclosed "[library".
  const std::string fallback = (data() / "arduino-user").string();
  // The "--" ends the options, so a library called "--help" or a query of "-v" reaches the tool as
  // plain text. Names and queries are passed on unchanged: "My Lib  " keeps its trailing spaces
  // and an empty name stays an empty argument. A user_root is handed over even if the folder does
  // not exist.
  const std::vector<Case> cases = {
      {"update-index", "", [&] { ASSERT_TRUE(run_arduino_cli(config(), data(), update_index_args())); },
       {"lib", "update-index"}, fallback},
      {"install, a name with spaces", "", [&] { ASSERT_TRUE(run_arduino_cli(config(), data(), install_args("My Lib  "))); },
       {"lib", "install", "--", "My Lib  "}, fallback},
      {"install, an empty name", "", [&] { ASSERT_TRUE(run_arduino_cli(config(), data(), install_args(""))); },
       {"lib", "install", "--", ""}, fallback},
      {"uninstall, a name like an option", "[library]\nuser_root = \"/no/such/root\"\n",
       [&] { ASSERT_TRUE(run_arduino_cli(config(), data(), uninstall_args("--help"))); },
       {"lib", "uninstall", "--", "--help"}, "/no/such/root"},
      {"search, the query unchanged", "[library\nbroken", [&] { (void)search_libraries(data(), " Servo motor ", config()); },
       {"lib", "search", "--format", "json", "--", " Servo motor "}, fallback},
      {"search, a query like an option", "", [&] { (void)search_libraries(data(), "-v", config()); },
       {"lib", "search", "--format", "json", "--", "-v"}, fallback},
      {"list", "[library]\nuser_root = \"/r\"\n", [&] { (void)list_installed_libraries(data(), config()); },
       {"lib", "list", "--format", "json"}, "/r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a row with no settings would still read the file written by an earlier row.
    fs::remove_all(config());
    if (!c.settings.empty()) testing::write(config() / "settings.toml", c.settings);
    // An empty object is enough here, since the row looks at how the tool was called and not at
    // what it answered.
    tool.answer("{}");
    c.run();
    EXPECT_EQ(tool.args(), c.args);
    EXPECT_EQ(tool.user(), c.user);
    // The run must not set a locale of its own for the tool.
    EXPECT_EQ(tool.locale(), "<unset>");
  }
}

TEST_F(ToolRuns, TheActionLogIsStandardOutputThenStandardError) {
  struct Case {
    std::string out, err;
    int exit_code;
    LibOpResult expected;
  };
  // The streams are joined one after the other, not interleaved: "out\n" and "err\n" give
  // "out\nerr\n". A non-zero exit still gives a result, with ok false. The byte 0xFF is not valid
  // UTF-8 and becomes U+FFFD, the bytes EF BF BD, so the log can be written as JSON.
  const std::vector<Case> cases = {
      {"", "", 0, {true, ""}},
      {"out\n", "err\n", 0, {true, "out\nerr\n"}},
      {"", "only error", 1, {false, "only error"}},
      {"bad \xff byte", "", 0, {true, "bad \xEF\xBF\xBD byte"}},
  };
  for (const auto& c : cases) {
    tool.answer(c.out, c.err, c.exit_code);
    auto result = run_arduino_cli(config(), data(), update_index_args());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ok, c.expected.ok);
    EXPECT_EQ(result->log, c.expected.log);
  }
  EXPECT_EQ(to_json(LibOpResult{false, "a \"b\"\n"}).dump(), R"({"ok":false,"log":"a \"b\"\n"})");
}

// Search and list need the tool's output as data, so for them a non-zero exit is an error, unlike
// an action, which returns ok false with its log.
TEST_F(ToolRuns, FailuresOfTheToolRejectWithTheirPrefixes) {
  tool.answer("", "no index\n", 255);
  auto search = search_libraries(data(), "x", config());
  ASSERT_FALSE(search);
  // The exit code and the tool's standard error both go into the message, the latter with its line
  // break.
  EXPECT_EQ(search.error(), "lib search 실패 (exit 255): no index\n");
  tool.answer("", "", 2);
  auto list = list_installed_libraries(data(), config());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "lib list 실패 (exit 2): ");
  // Exit code 0 with no output passes the exit check and then fails in the JSON reader, so the
  // message carries the parse prefix.
  tool.answer("", "", 0);
  search = search_libraries(data(), "x", config());
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error(), "lib search JSON 파싱 실패: EOF while parsing a value at line 1 column 0");
  // A found copy that cannot be started.
  ::chmod(tool.path().c_str(), 0644);
  // Mode 0644 has no execute bit, so the process never starts. There is no exit code or log to
  // return, and the action gives an error instead of ok false.
  auto action = run_arduino_cli(config(), data(), update_index_args());
  ASSERT_FALSE(action);
  EXPECT_TRUE(action.error().starts_with("lib 액션 spawn 실패: ")) << action.error();
}

TEST(ToolOutput, SearchRowsAndTheReadersMessagesWithPositions) {
  // Unknown keys such as "extra" are skipped whatever they hold. A row may also be an array whose
  // elements are taken by position: ["Pos",["au","1.0"]] gives the name, then the author and
  // version of the release.
  auto rows = read_search_output(
      R"({"libraries":[{"name":"Servo","extra":[1,{"x":null}],"latest":{"author":"A","version":"1.2","sentence":"S",
"architectures":["avr","*"],"category":"Device Control","website":"w","types":["Arduino"],"paragraph":null}},
{"name":"Bare","latest":{}},["Pos",["au","1.0"]]],"status":"success"})");
  ASSERT_TRUE(rows) << rows.error();
  // The release is flattened into the row, with its version as latest_version. Fields absent from
  // it become empty strings or lists, so Bare still has the full set of keys.
  EXPECT_EQ(to_json(*rows).dump(),
            R"([{"name":"Servo","author":"A","latest_version":"1.2","sentence":"S","architectures":["avr","*"],)"
            R"("category":"Device Control","website":"w","types":["Arduino"]},)"
            R"({"name":"Bare","author":"","latest_version":"","sentence":"","architectures":[],"category":"","website":"","types":[]},)"
            R"({"name":"Pos","author":"au","latest_version":"1.0","sentence":"","architectures":[],"category":"","website":"","types":[]}])");
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"libraries":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"libraries":[{"name":"A"}]})", "missing field `latest` at line 1 column 26"},
      {R"({"libraries":[{"name":"A","latest":{},"name":"B"}]})", "duplicate field `name` at line 1 column 44"},
      {R"({"libraries":[[]]})", "invalid length 0, expected struct RawSearchLib with 2 elements at line 1 column 16"},
      {R"({"libraries":[["A"]]})", "invalid length 1, expected struct RawSearchLib with 2 elements at line 1 column 19"},
      {R"({"libraries":[["A",{},1]]})", "trailing characters at line 1 column 23"},
      {R"("x")", "invalid type: string \"x\", expected struct RawSearchEnvelope at line 1 column 3"},
      {R"({"libraries":[1]})", "invalid type: integer `1`, expected struct RawSearchLib at line 1 column 15"},
      {R"({"libraries":[{"name":"A","latest":5}]})", "invalid type: integer `5`, expected struct RawRelease at line 1 column 36"},
      {"{\"libraries\":[{\"name\":\"A\",\n\"latest\":{\"types\":[\"x\",2]}}]}",
       "invalid type: integer `2`, expected a string at line 2 column 24"},
  };
  for (const auto& [text, message] : faults) {
    auto r = read_search_output(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(ToolOutput, InstalledRowsAndTheReadersMessagesWithPositions) {
  // Only the name is required in an installed library, so the array ["A"] is enough and the other
  // fields stay empty. White space after the closing brace is accepted.
  auto rows = read_list_output(R"({"installed_libraries":[{"library":{"name":"B","version":"1","install_dir":"/l/B",
"location":"user","architectures":["avr"],"author":"x"},"release":{}},{"library":["A"]},{"library":{"name":"B"}}],"x":1}
)");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(to_json(*rows).dump(),
            R"([{"name":"B","version":"1","install_dir":"/l/B","location":"user","architectures":["avr"]},)"
            R"({"name":"A","version":"","install_dir":"","location":"","architectures":[]},)"
            R"({"name":"B","version":"","install_dir":"","location":"","architectures":[]}])");
  // A missing list and an empty list both give no rows, but an explicit null is refused below.
  EXPECT_EQ(to_json(*read_list_output("{}")).dump(), "[]");
  EXPECT_EQ(to_json(*read_list_output(R"({"installed_libraries":[]})")).dump(), "[]");
  // An absent version is accepted while "version":null is an error: the empty default applies to
  // missing fields only. The outer value may be an empty array, which is the row with no message.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"installed_libraries":null})", "invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"installed_libraries":[{}]})", "missing field `library` at line 1 column 26"},
      {R"({"installed_libraries":[{"library":{"version":"1"}}]})", "missing field `name` at line 1 column 50"},
      {R"({"installed_libraries":[{"library":{"name":"A","version":null}}]})",
       "invalid type: null, expected a string at line 1 column 61"},
      {R"({"installed_libraries":[{"library":{"name":"A","name":"B"}}]})", "duplicate field `name` at line 1 column 53"},
      {R"([])", ""},
      {R"(5)", "invalid type: integer `5`, expected struct RawListEnvelope at line 1 column 1"},
      {R"({"installed_libraries":["x"]})", "invalid type: string \"x\", expected struct RawInstalled at line 1 column 27"},
      {R"({"installed_libraries":[{"library":7}]})", "invalid type: integer `7`, expected struct RawInstalledLib at line 1 column 36"},
      {R"({"installed_libraries":[[]]})", "invalid length 0, expected struct RawInstalled with 1 element at line 1 column 26"},
      {R"({"installed_libraries":[{"library":[]}]})",
       "invalid length 0, expected struct RawInstalledLib with 5 elements at line 1 column 37"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
  };
  for (const auto& [text, message] : faults) {
    auto r = read_list_output(text);
    // An empty message marks input that must be accepted.
    if (message.empty()) {
      EXPECT_TRUE(r) << text;
      continue;
    }
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

// Gives the digest as lower-case hex. Two digits per byte with a leading zero, so 0x0a becomes
// "0a", keep the 32 bytes at 64 characters.
std::string sha256_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
  return text;
}

// With no tool anywhere, the library commands fetch it from the address
// and with the digest that settings.toml names, and only with a digest.
TEST(ToolRunsDownload, TheSettingsNameTheAddressAndTheDigest) {
  ::unsetenv("VELKA_ARDUINO_CLI");
  Scratch dir;
  const fs::path config = dir.path() / "config";
  const fs::path data = dir.path() / "data";
  build::testing::ToolServer server;
  // The packed tool is a shell script that prints its arguments, so the log can show that the
  // downloaded copy was really run.
  const std::string archive =
      build::testing::make_tar_gz({{"arduino-cli_1.4.1/arduino-cli", "#!/bin/sh\necho \"ran $*\"\n"}});
  ASSERT_FALSE(archive.empty());
  server.answer("/tools/cli.tar.gz", {200, archive, {}});
  const std::string url = server.host() + "/tools/cli.tar.gz";
  // The address stays the same in each settings file, so the digest line alone decides the
  // outcome.
  const auto settings_with = [&](const std::string& digest_line) {
    testing::write(config / "settings.toml", "[tool_download]\nurl = \"" + url + "\"\n" + digest_line);
  };

  settings_with("");
  auto missing = run_arduino_cli(config, data, update_index_args());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), build::digest_missing_text(0));
  // The missing digest is noticed before anything is fetched.
  EXPECT_EQ(server.requests(), 0);

  // This digest has the right length and form, so the refusal comes from comparing it with the
  // downloaded bytes.
  settings_with("sha256 = \"" + std::string(64, 'b') + "\"\n");
  auto refused = run_arduino_cli(config, data, update_index_args());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SHA256 불일치: ")) << refused.error();
  // A refused download must not leave a tool behind, or the next run would find and start it.
  EXPECT_FALSE(fs::exists(data / "bin" / "arduino-cli"));

  settings_with("sha256 = \"" + sha256_of(archive) + "\"\n");
  auto ran = run_arduino_cli(config, data, update_index_args());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->ok) << ran->log;
  // The log of the run that fetched the tool holds the download's lines as well as the tool's own
  // output.
  EXPECT_NE(ran->log.find("URL: " + url + "\n"), std::string::npos) << ran->log;
  EXPECT_NE(ran->log.find("ran lib update-index\n"), std::string::npos) << ran->log;
  // One request for the wrong digest and one for the right one; the first attempt made none.
  EXPECT_EQ(server.requests(), 2);
}

}  // namespace
}  // namespace velka::libraries
