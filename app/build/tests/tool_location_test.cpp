// Which copy of the Arduino tool the search finds, over folders of real
// files and an environment of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <velka/build/tool_location.hpp>

namespace velka::build {
namespace {

namespace fs = std::filesystem;

// Checks the order in which the search looks for the tool and the errors it gives, without
// touching the machine's real environment. Tests create files with `make`, fill `vars` with the
// variables the search may see, and call `locate`, which passes both on with a cache folder below
// `root`. Precedence is shown by creating several candidates and then removing the winner, so that
// the next one has to be found. Nothing is downloaded here.
class ToolLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("velka-locate-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Makes the file (or, for a name ending in "/", the folder) under root.
  fs::path make(const std::string& relative) {
    fs::path path = root / relative;
    // For "folder/" the joined path ends in a slash, and `parent_path` merely strips it, giving
    // root/folder.
    if (relative.ends_with("/")) {
      fs::create_directories(path);
      return path.parent_path();
    }
    fs::create_directories(path.parent_path());
    // Written without an execute bit: the search accepts any regular file and does not run it.
    std::ofstream(path) << "tool";
    return path;
  }

  EnvLookup env() const {
    // Reads `vars` at the moment of each lookup through `this`, so the fixture must outlive the
    // returned function.
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // An unset variable gives no value, while one set to "" gives an empty string. The search
      // treats the two differently.
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  std::expected<fs::path, std::string> locate(const std::optional<fs::path>& app_copy, int language = 1) {
    // The search adds "bin/arduino-cli" to this folder, which is why tests place the cached copy
    // at cache/bin/arduino-cli.
    return locate_arduino_cli(app_copy, root / "cache", language, env());
  }

  fs::path root;
  std::map<std::string, std::string> vars;
};

TEST_F(ToolLocation, TheProgramsCopyComesFirstThenTheCacheThenTheVariable) {
  fs::path named = make("named/arduino-cli");
  fs::path app_copy = make("program/cli/arduino-cli");
  fs::path cached = make("cache/bin/arduino-cli");
  fs::path on_path = make("path1/arduino-cli");
  vars["PATH"] = (root / "path1").string();
  vars[kToolVariable] = named.string();
  // All four candidates exist at this point. Each step below takes away the current winner.
  EXPECT_EQ(locate(app_copy), app_copy);
  EXPECT_EQ(locate(std::nullopt), cached);
  fs::remove(cached);
  EXPECT_EQ(locate(std::nullopt), named);
  // Erased and not set to "", since an empty value would stop the search before PATH.
  vars.erase(kToolVariable);
  EXPECT_EQ(locate(std::nullopt), on_path);
}

TEST_F(ToolLocation, AVariableNamingNoFileStopsTheSearch) {
  // A tool that PATH would find: if the search went on after the bad variable, it would succeed
  // and the test would fail.
  make("path1/arduino-cli");
  vars["PATH"] = (root / "path1").string();
  const std::string folder = make("folder/").string();
  struct Case {
    std::string value;
    int language;
    std::string error;
  };
  // The value appears in the text as it is, so the empty one leaves a gap before the comma. A
  // folder counts as no file.
  const std::vector<Case> cases = {
      {"", 1, "The VELKA_ARDUINO_CLI environment variable points to , but that file does not exist."},
      {folder, 0, "환경변수 VELKA_ARDUINO_CLI가 " + folder + "를 가리키지만 그 파일이 없습니다."},
      {folder + "/missing", 1,
       "The VELKA_ARDUINO_CLI environment variable points to " + folder + "/missing, but that file does not exist."},
      {folder, 2, "環境変数 VELKA_ARDUINO_CLI が " + folder + " を指していますが、そのファイルが存在しません。"},
  };
  for (const Case& c : cases) {
    vars[kToolVariable] = c.value;
    auto found = locate(std::nullopt, c.language);
    ASSERT_FALSE(found) << *found;
    EXPECT_EQ(found.error(), c.error);
  }
}

TEST_F(ToolLocation, SearchesPathEntriesInOrderSkippingFolders) {
  make("path1/arduino-cli/");
  fs::path second = make("path2/arduino-cli");
  make("path3/arduino-cli");
  // The first entry does not exist and the second holds a folder of the tool's name; both are
  // passed over. path3 also has a tool, so path2 wins by order.
  vars["PATH"] = (root / "missing").string() + ":" + (root / "path1").string() + ":" + (root / "path2").string() +
                 ":" + (root / "path3").string();
  EXPECT_EQ(locate(std::nullopt), second);
}

TEST_F(ToolLocation, TriesTheStandardFoldersInOrder) {
  fs::path ide = make("local/Programs/Arduino IDE/resources/app/lib/backend/resources/arduino-cli");
  fs::path arduino15 = make("local/Arduino15/arduino-cli");
  fs::path programs = make("programs/Arduino CLI/arduino-cli");
  // These are Windows variables, but the search reads them through the given lookup, so the test
  // can supply them anywhere. PATH stays unset and cannot answer first.
  vars["LOCALAPPDATA"] = (root / "local").string();
  vars["PROGRAMFILES"] = (root / "programs").string();
  EXPECT_EQ(locate(std::nullopt), ide);
  fs::remove(ide);
  EXPECT_EQ(locate(std::nullopt), arduino15);
  fs::remove(arduino15);
  EXPECT_EQ(locate(std::nullopt), programs);
  // Without LOCALAPPDATA only the PROGRAMFILES candidate is tried.
  make("local/Arduino15/arduino-cli");
  // The file made again just above would win over `programs` if its variable were still set.
  vars.erase("LOCALAPPDATA");
  EXPECT_EQ(locate(std::nullopt), programs);
}

TEST_F(ToolLocation, NothingFoundInEveryLanguage) {
  // Names a folder that was never made, so PATH is searched and gives nothing.
  vars["PATH"] = (root / "empty").string();
  const std::string texts[] = {
      "arduino-cli을 찾지 못했습니다 (캐시/env/PATH/표준 위치 모두 부재).",
      "arduino-cli not found (absent in cache, env, PATH, and standard locations).",
      "arduino-cli が見つかりませんでした (キャッシュ・環境変数・PATH・標準の場所のいずれにもありません)。",
  };
  for (int language : {0, 1, 2}) EXPECT_EQ(locate(std::nullopt, language).error(), texts[language]);
  // A language number outside 0 to 2 falls back to the Korean text.
  EXPECT_EQ(locate(std::nullopt, 9).error(), texts[0]);
}

TEST_F(ToolLocation, TheProgramsCopyIsAFileInItsCliFolder) {
  EXPECT_FALSE(app_arduino_cli_path(root));
  // A folder of the right name is not accepted. It has to be removed below before a file can take
  // that name.
  make("cli/arduino-cli/");
  EXPECT_FALSE(app_arduino_cli_path(root));
  fs::remove_all(root / "cli");
  fs::path copy = make("cli/arduino-cli");
  EXPECT_EQ(app_arduino_cli_path(root), copy);
}

TEST_F(ToolLocation, AFoundToolLeavesTheLogAlone) {
  fs::path cached = make("cache/bin/arduino-cli");
  ToolSearch search;
  search.env = env();
  std::string log = "before";
  // Default settings have no digest, so a download would be refused; success can only come from
  // the search.
  EXPECT_EQ(ensure_arduino_cli(root / "cache", log, 1, ToolDownloadSettings{}, search), cached);
  EXPECT_EQ(log, "before");
}

}  // namespace
}  // namespace velka::build
