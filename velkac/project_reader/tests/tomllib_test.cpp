// Python's tomllib as the judge of the fixtures and of the written-back
// text: every valid fixture means to tomllib what it means to our parser,
// and the text written back from a fixture's tree means that tree.
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <velkac/project_reader/load.hpp>

#include "tomllib_tagged.hpp"

namespace velkac {
namespace {

namespace fs = std::filesystem;
namespace toml = support::toml;
using nlohmann::json;

using velka_test_toml::output_of;
using velka_test_toml::tagged;

// Binary mode keeps line endings as they stand in the file. A path that cannot be opened gives an
// empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A single python3 process judges the whole batch. With exceptions turned off in json::parse,
// output that is not JSON comes back as a discarded value, which the caller's is_object check
// catches.
json tomllib(const std::vector<fs::path>& files) {
  std::string command = "python3 '" VELKA_SOURCE_DIR "/velkac/project_reader/tests/tomllib_tagged.py'";
  for (const fs::path& f : files) command += " '" + f.string() + "'";
  const std::string out = output_of(command);
  return json::parse(out, nullptr, false);
}

TEST(ProjectFixtures, MeanTheSameToTomllib) {
  const fs::path data = VELKA_SOURCE_DIR "/velkac/project_reader/tests/data";
  const fs::path out = fs::path(VELKA_BINARY_DIR) / "project_reader_written_back";
  fs::create_directories(out);

  std::vector<fs::path> files;
  std::vector<std::pair<fs::path, json>> expected;  // file -> tagged tree
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().extension() != ".vk2") continue;
    const std::string text = read_file(entry.path());
    auto doc = toml::parse(text);
    ASSERT_TRUE(doc.has_value()) << entry.path() << ": " << doc.error().message;
    files.push_back(entry.path());
    // Tagged before the next statement moves the root away.
    expected.emplace_back(entry.path(), tagged(doc->root));

    toml::Value tree = generic_tree(std::move(doc->root));
    // A version 1 fixture's written-back text is thus compared with the migrated tree, while the
    // fixture itself is held to its unmigrated meaning.
    if (detect_format_version(tree) == 1) {
      ASSERT_TRUE(migrate_v1_to_v2(tree).has_value());
    }
    json meant = tagged(tree);
    auto written = write_generic_tree(std::move(tree));
    ASSERT_TRUE(written.has_value()) << written.error().message;
    const fs::path target = out / entry.path().filename();
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // tomllib opens it.
    std::ofstream(target, std::ios::binary) << *written;
    files.push_back(target);
    expected.emplace_back(target, std::move(meant));
  }
  // Each fixture adds two files, so 14 means at least seven fixtures; an empty data directory
  // would otherwise pass without comparing anything.
  ASSERT_GE(files.size(), 14u);

  const json judged = tomllib(files);
  ASSERT_TRUE(judged.is_object());
  for (const auto& [file, tree] : expected) {
    SCOPED_TRACE(file.string());
    const json& result = judged.at(file.string());
    ASSERT_TRUE(result.contains("ok")) << result.dump();
    EXPECT_EQ(result.at("ok"), tree);
  }
}

}  // namespace
}  // namespace velkac
