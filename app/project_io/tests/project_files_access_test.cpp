// A save into a folder that refuses writing. Root writes everywhere, so as
// root the save runs as the user `nobody` (through setpriv) in a folder
// that belongs to root; otherwise in a folder without write permission.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "project_files_support.hpp"

namespace velka::project_io {
namespace {

using namespace testing;

// Runs a command line; its standard output and exit status.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {-1, out};
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(SaveIntoAFolderThatRefusesWriting, RejectsAsPermissionDeniedAndLeavesTheOldBytes) {
  Scratch scratch("refused");
  const fs::path folder = scratch.path / "locked";
  fs::create_directories(folder);
  const fs::path target = folder / "lamp.vk2";
  const fs::path project = scratch.path / "project.json";
  spill(target, "old bytes\n");
  spill(project, kSmallProject);
  ASSERT_EQ(::chmod(scratch.path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(project.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  std::string command = std::string("'") + VELKA_SAVE_PROBE + "' '" + target.string() + "' '" + project.string() + "'";
  if (::geteuid() == 0) {
    // The folder stays root's own (0755): `nobody` may read but not write.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    if (run("setpriv --version >/dev/null 2>&1").first != 0) GTEST_SKIP() << "running as root without setpriv";
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (run(as_nobody + "true").first != 0) GTEST_SKIP() << "setpriv cannot switch to the user nobody here";
    if (run(as_nobody + "test -x '" + std::string(VELKA_SAVE_PROBE) + "'").first != 0) {
      GTEST_SKIP() << "the user nobody cannot run " << VELKA_SAVE_PROBE;
    }
    command = as_nobody + command;
  } else {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }

  const auto [status, out] = run(command);
  ASSERT_EQ(status, 0) << command << "\n" << out;
  const auto answer = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << out;
  EXPECT_EQ(answer["kind"], "permission_denied");
  EXPECT_EQ(answer["message"], "save_project(" + target.string() + "): I/O error: Permission denied");
  EXPECT_EQ(slurp(target), "old bytes\n");
  EXPECT_TRUE(temp_files(folder).empty());
}

}  // namespace
}  // namespace velka::project_io
