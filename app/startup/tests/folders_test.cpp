/*
 * Runs the startup folder helpers against real directories: the arduino-cli YAML text, the file
 * written from it, the user library folder it names and the board name given to the language
 * server. The tests that need a directory get an empty one from scratch() and remove it at the
 * end. The awkward-name test passes the written file to a Python YAML reader through run(), so the
 * quoting is judged by a separate parser and not by comparing strings.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <support/fs.hpp>
#include <velka/startup/folders.hpp>

namespace velka::startup {

using namespace shell;
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  // The process id keeps parallel test runs apart and the name keeps the tests of one run apart;
  // clearing first covers a directory left behind under a reused id.
  const fs::path dir = fs::temp_directory_path() / ("velka-folders-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Returns only what the command prints to standard output. The exit status is dropped, so a failed
// command shows up as empty or short output, which the caller has to notice.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(ArduinoCliConfig, HasTheSixLines) {
  EXPECT_EQ(arduino_cli_config_text("/opt/studio", "/home/u/arduino-user/libraries"),
            "board_manager:\n"
            "  additional_urls: []\n"
            "directories:\n"
            "  user: \"/opt/studio\"\n"
            "  builtin:\n"
            "    libraries: \"/home/u/arduino-user/libraries\"\n");
}

TEST(ArduinoCliConfig, ReadsBackThroughAYamlReaderForAwkwardFolderNames) {
  const fs::path dir = scratch("yaml");
  // Backslash, double quote and tab need escapes in a double-quoted YAML string. A single quote is
  // left out because the config path stands in single quotes on the shell command below.
  for (const std::string name : {"with spaces", "back\\slash", "double\"quote", "한국어 폴더", "tab\there"}) {
    const fs::path program = dir / ("program " + name);
    const fs::path data = dir / ("data " + name);
    const fs::path config = dir / ("config " + name);
    auto written = write_arduino_cli_config(config, data, program);
    ASSERT_TRUE(written) << written.error();
    const std::string script =
        "import sys, yaml, json; d = yaml.safe_load(open(sys.argv[1], encoding='utf-8')); "
        "print(json.dumps([d['directories']['user'], d['directories']['builtin']['libraries'], "
        "d['board_manager']['additional_urls']]))";
    const std::string out = run("python3 -c \"" + script + "\" '" + written->string() + "'");
    // With exceptions off, empty or broken output gives a discarded value, so the next assertion
    // can print what Python really said.
    const auto parsed = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << out;
    EXPECT_EQ(parsed[0], program.string()) << name;
    EXPECT_EQ(parsed[1], (data / "arduino-user" / "libraries").string()) << name;
    EXPECT_EQ(parsed[2], nlohmann::json::array());
    EXPECT_TRUE(fs::is_directory(data / "arduino-user" / "libraries"));
  }
  fs::remove_all(dir);
}

TEST(ArduinoCliConfig, IsRewrittenOnlyWhenItsTextChanges) {
  const fs::path dir = scratch("rewrite");
  const fs::path config = dir / "config";
  const fs::path data = dir / "data";
  ASSERT_TRUE(write_arduino_cli_config(config, data, fs::path("/opt/studio")));
  const fs::path file = data / "arduino-cli.yaml";
  // Mark the file; an unchanged text must leave it as it is.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(5));
  // The time is read back, not reused from the call above, since the file system may store it more
  // coarsely. Five hours is far enough back for any rewrite to show.
  const auto marked = fs::last_write_time(file);
  ASSERT_TRUE(write_arduino_cli_config(config, data, fs::path("/opt/studio")));
  EXPECT_EQ(fs::last_write_time(file), marked);

  // Setting user_root moves the library folder from data/arduino-user/libraries to mine/libraries.
  // That changes the text, so this time the file must be written again.
  fs::create_directories(config);
  std::ofstream(config / "settings.toml") << "[library]\nuser_root = \"" << (dir / "mine").string() << "\"\n";
  ASSERT_TRUE(write_arduino_cli_config(config, data, fs::path("/opt/studio")));
  EXPECT_NE(fs::last_write_time(file), marked);
  EXPECT_NE(support::read_file(file)->find((dir / "mine" / "libraries").string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "mine" / "libraries"));

  // A settings file that does not parse falls back to the data folder.
  std::ofstream(config / "settings.toml") << "[library\n";
  EXPECT_EQ(user_library_dir(config, data), data / "arduino-user" / "libraries");

  EXPECT_EQ(write_arduino_cli_config(config, data, std::unexpected(std::string("no program folder"))).error(),
            "no program folder");
  fs::remove_all(dir);
}

TEST(LanguageServerFqbn, FallsBackToTheDefaultBoard) {
  const fs::path dir = scratch("fqbn");
  const fs::path boards = fs::path(VELKA_SOURCE_DIR) / "boards";
  EXPECT_EQ(lsp_board_fqbn(std::nullopt, boards), kDefaultFqbn);
  EXPECT_EQ(lsp_board_fqbn(std::string("   "), boards), kDefaultFqbn);
  EXPECT_EQ(lsp_board_fqbn(std::string("no_such_board"), boards), kDefaultFqbn);
  EXPECT_EQ(lsp_board_fqbn(std::string("../x"), boards), kDefaultFqbn);
  // The blanks around the id are trimmed before the lookup. The exact board name is not fixed
  // here, only that it is not the default and has a colon.
  const std::string shipped = lsp_board_fqbn(std::string(" plc2560 "), boards);
  EXPECT_NE(shipped, kDefaultFqbn);
  EXPECT_NE(shipped.find(':'), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velka::startup
