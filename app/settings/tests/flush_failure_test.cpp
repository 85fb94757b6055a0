// A settings change whose flush fails (fsync answering EIO, as a failing
// disk does) is refused with the write step's text and leaves neither an
// open descriptor nor a temporary file behind, however often it is tried.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "settings_fixture.hpp"

namespace {

std::atomic<bool> fsync_fails{false};

}  // namespace

// This program's fsync: EIO while asked to, else the C library's.
extern "C" int fsync(int fd) {
  if (fsync_fails.load()) {
    errno = EIO;
    return -1;
  }
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace velka::settings {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::write_bytes;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class SettingsFlushFailure : public testing::SettingsFolders {
 protected:
  void TearDown() override { fsync_fails = false; }
};

TEST_F(SettingsFlushFailure, LeavesNoDescriptorAndNoTemporaryFile) {
  write_bytes(settings_file(), "[app]\nlanguage = \"ko\"\n");
  ASSERT_TRUE(call("set_app_language", {{"language", "en"}}).first) << "the change works while fsync does";
  const std::string before = bytes_of(settings_file()).value();
  const std::size_t descriptors = open_descriptors();

  fsync_fails = true;
  for (int i = 0; i < 50; ++i) {
    const auto [ok, answer] = call("set_app_language", {{"language", i % 2 == 0 ? "ja" : "ko"}});
    ASSERT_FALSE(ok) << i;
    EXPECT_TRUE(answer.starts_with("\"write tempfile " + (config / ".tmp").string())) << answer;
    EXPECT_TRUE(answer.ends_with(": Input/output error\"")) << answer;
  }
  fsync_fails = false;

  EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open by the failed saves";
  EXPECT_EQ(bytes_of(settings_file()), before);
  for (const auto& entry : fs::directory_iterator(config)) {
    EXPECT_EQ(entry.path().filename(), "settings.toml") << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace velka::settings
