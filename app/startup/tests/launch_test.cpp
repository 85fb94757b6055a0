/*
 * Checks which command line argument is taken as the project file to open, by running a table of
 * argument lists through launch_file_path against real files and folders in a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <velka/startup/launch.hpp>

namespace velka::startup {
namespace {

namespace fs = std::filesystem;

TEST(LaunchFilePath, TakesTheFirstExistingProjectFileThatIsNoOption) {
  const fs::path dir = fs::temp_directory_path() / ("velka-launch-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder.vk2");
  for (const char* name : {"a.VK2", "b.vk2", ".vk2", "c.vk2x", "d.txt"}) std::ofstream(dir / name) << "x";
  const std::string a = (dir / "a.VK2").string();
  const std::string b = (dir / "b.vk2").string();

  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> expected;
  };
  // Order decides: b before a gives b, while a missing file is passed over and the search goes on
  // to a. The ending matches in upper case too, a bare ".vk2" has no extension for
  // std::filesystem, and folder.vk2 fails because it is a directory.
  const std::vector<Case> cases = {
      {{"studio"}, std::nullopt},
      {{}, std::nullopt},
      {{"studio", "--flag", a}, a},
      {{"studio", "-" + b}, std::nullopt},
      {{"studio", b, a}, b},
      {{"studio", (dir / ".vk2").string()}, std::nullopt},
      {{"studio", (dir / "folder.vk2").string()}, std::nullopt},
      {{"studio", (dir / "c.vk2x").string()}, std::nullopt},
      {{"studio", (dir / "missing.vk2").string(), a}, a},
      {{"studio", (dir / "..").string()}, std::nullopt},
      {{"studio", (dir / "d.txt").string()}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_file_path(c.arguments), c.expected) << (c.arguments.size() > 1 ? c.arguments[1] : "");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velka::startup
