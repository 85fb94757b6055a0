/*
 * Checks the clean-up of per-process folders, which are named by process id. The sweep is given
 * its roots and a function that tells which processes run, so made-up ids can be tested on real
 * folders under the temporary directory. The exit clean-up runs through an application with a fake
 * host and uses the real id of the test process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <velka/startup/cleanup.hpp>

#include "fake_host.hpp"

namespace velka::startup {

using namespace shell;
namespace {

namespace fs = std::filesystem;

// The process id in the name keeps parallel runs apart, and the first removal clears what an
// earlier run with the same id may have left.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("velka-cleanup-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// 4294967295 is the largest 32-bit value and 4294967296 is one too many, so overflow must be
// refused and not wrapped to 0. One leading plus sign and leading zeros are accepted; spaces are
// not trimmed.
TEST(InstanceNames, AreUnsignedThirtyTwoBitDecimals) {
  EXPECT_EQ(parse_instance_name("1234"), 1234u);
  EXPECT_EQ(parse_instance_name("+1234"), 1234u);
  EXPECT_EQ(parse_instance_name("01234"), 1234u);
  EXPECT_EQ(parse_instance_name("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-1", " 12", "12 ", "abc", "12a", "4294967296", "12345678901", "++1"}) {
    EXPECT_FALSE(parse_instance_name(bad)) << bad;
  }
}

TEST(Sweep, RemovesOnlyFoldersOfProcessesThatNoLongerRun) {
  const fs::path data = scratch("data");
  const fs::path projects = scratch("projects");
  const fs::path outside = scratch("outside");
  // This file lies behind the symbolic link made below. If the sweep followed the link, the file
  // would be gone.
  std::ofstream(outside / "precious") << "keep";
  const std::uint32_t self = 777;
  // The first three names all mean process 1234, which does not run. 555 is the one that runs,
  // "abc" is no number and the last but one exceeds 32 bits. 777 is the id passed as the sweeper's
  // own.
  for (const char* name : {"1234", "+1234", "01234", "555", "abc", "12345678901", "777"}) {
    fs::create_directories(projects / name / "sketch");
  }
  std::ofstream(projects / "5678") << "a file named by a number";
  fs::create_directory_symlink(outside, projects / "4321");
  // No lsp-sketch folder at all: the projects root is still swept.

  static std::set<std::uint32_t> running;
  // The set is static so that the functions passed to the sweep can read it without a capture.
  running = {555};
  sweep_roots(data, projects, self, [](std::uint32_t pid) { return running.contains(pid); });

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(projects)) left.insert(entry.path().filename().string());
  // 555 stays because it runs, and the two unparsable names stay as well. 5678 is a file and 4321
  // a link, so neither counts as a folder to sweep. The sweeper's own 777 is removed.
  EXPECT_EQ(left, (std::set<std::string>{"555", "abc", "12345678901", "5678", "4321"}));
  EXPECT_TRUE(fs::exists(outside / "precious"));

  // The lsp-sketch root is swept the same way.
  fs::create_directories(data / "lsp-sketch" / "999");
  fs::create_directories(data / "lsp-sketch" / "555");
  // Without a projects root only the lsp-sketch root is swept.
  sweep_roots(data, std::nullopt, self, [](std::uint32_t pid) { return running.contains(pid); });
  EXPECT_FALSE(fs::exists(data / "lsp-sketch" / "999"));
  EXPECT_TRUE(fs::exists(data / "lsp-sketch" / "555"));
  for (const auto& dir : {data, projects, outside}) fs::remove_all(dir);
}

TEST(ExitCleanup, RemovesThisProcesssMarkerAndFolders) {
  const fs::path data = scratch("exit");
  const std::string pid = std::to_string(::getpid());
  fs::create_directories(data / "sessions");
  std::ofstream(data / "sessions" / ("session-" + pid + ".json")) << "{}";
  std::ofstream(data / "sessions" / "session-1.json") << "{}";
  fs::create_directories(data / "outbox-staging" / pid / "r");
  fs::create_directories(data / "lsp-sketch" / pid / "s");
  // Process 1 stands for another instance: its folder here and its marker above must survive this
  // process's exit.
  fs::create_directories(data / "lsp-sketch" / "1");

  testing::FakeHost host;
  platform::Runtime runtime{1, 1};
  App app(host, runtime, FolderSource{[] { return std::expected<fs::path, std::string>(fs::path("/nonexistent")); },
                                      [data] { return std::expected<fs::path, std::string>(data); }});
  // An event that is not about exiting must leave everything in place.
  cleanup_instance_on_exit(app, "other-event");
  EXPECT_TRUE(fs::exists(data / "outbox-staging" / pid));
  cleanup_instance_on_exit(app, "exit-requested");
  // The second exit event finds the folders already gone and must get through that without
  // trouble.
  cleanup_instance_on_exit(app, "exit");
  EXPECT_FALSE(fs::exists(data / "sessions" / ("session-" + pid + ".json")));
  EXPECT_TRUE(fs::exists(data / "sessions" / "session-1.json"));
  EXPECT_FALSE(fs::exists(data / "outbox-staging" / pid));
  EXPECT_FALSE(fs::exists(data / "lsp-sketch" / pid));
  EXPECT_TRUE(fs::exists(data / "lsp-sketch" / "1"));

  App without_data(host, runtime,
                   FolderSource{[] { return std::expected<fs::path, std::string>(fs::path("/nonexistent")); },
                                [] { return std::expected<fs::path, std::string>(std::unexpected("no folder")); }});
  // With no data folder there is nothing to check afterwards; the call only has to return
  // normally.
  cleanup_instance_on_exit(without_data, "exit");
  fs::remove_all(data);
}

TEST(ProjectsRoot, IsAPerUserFolder) {
  auto root = projects_temp_dir();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->filename(), "projects");
  // The folder may not sit just one level below the shared temporary directory: a path such as
  // /tmp/velka/projects has /tmp as its grandparent and would fail.
  EXPECT_NE(root->parent_path().parent_path(), fs::temp_directory_path());
}

}  // namespace
}  // namespace velka::startup
