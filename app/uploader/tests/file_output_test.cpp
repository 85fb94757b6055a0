// The uploader's file output: the new file in place, an existing target
// without replacing, a missing folder, and moves that fail (injected):
// the target stays as it was and no temporary file remains.
#include <gtest/gtest.h>

#include <velka/uploader/file_output.hpp>

#include "fake_tool.hpp"

namespace velka::uploader {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::write_file_text;

// Runs write_uploader_file on a real folder, first with its own move and then with an injected one
// that only reports an error. Each test gets an empty folder from SetUp, and TearDown deletes it.
// After a call the tests check three things: the outcome, the target's content, and that no file
// with the temporary prefix is left in the folder.
class FileOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("file-output-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  bool temporary_left() const {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with(".velka-uploader-")) return true;
    }
    return false;
  }
  fs::path dir;
  const std::vector<std::uint8_t> bytes = {'M', 'Z', 1, 2, 3};
};

TEST_F(FileOutput, WritesReplacesOrRefusesAsAsked) {
  const fs::path target = dir / "Pump_uploader.exe";
  EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(write_uploader_file(target, bytes, false)));
  // The octal escapes spell the same five bytes as `bytes`.
  EXPECT_EQ(read_file_text(target), std::string("MZ\1\2\3"));

  write_file_text(target, "old");
  // Without overwrite the old content must survive; the same call with overwrite then replaces it.
  EXPECT_TRUE(std::holds_alternative<write_outcome::Exists>(write_uploader_file(target, bytes, false)));
  EXPECT_EQ(read_file_text(target), "old");
  EXPECT_TRUE(std::holds_alternative<write_outcome::Written>(write_uploader_file(target, bytes, true)));
  EXPECT_EQ(read_file_text(target), std::string("MZ\1\2\3"));

  auto missing = write_uploader_file(dir / "no-such-folder" / "x.exe", bytes, false);
  ASSERT_TRUE(std::holds_alternative<write_outcome::Io>(missing));
  // The folder is not created on demand: the open error, number 2, has to reach the caller.
  EXPECT_EQ(os_error_text(std::get<write_outcome::Io>(missing).error), "No such file or directory (os error 2)");
  EXPECT_FALSE(temporary_left());
}

TEST_F(FileOutput, AFailedMoveLeavesTheTargetAndNoTemporaryFile) {
  const fs::path target = dir / "Pump_uploader.exe";
  write_file_text(target, "running uploader");
  struct Case {
    int error;
    bool overwrite;
    std::size_t outcome;  // index in UploaderWriteOutcome
  };
  // EACCES stands here with and without overwrite, since the outcome must not depend on that flag;
  // EEXIST is tried only without it.
  const std::vector<Case> cases = {
      {EACCES, true, 2}, {ETXTBSY, true, 2}, {EACCES, false, 2}, {EIO, true, 3}, {EEXIST, false, 1}, {EXDEV, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Starts false, so a move that is never called fails the test too.
    bool temporary_complete = false;
    // This move touches neither file, so the temporary one still exists when it returns and
    // write_uploader_file has to delete it.
    const auto outcome = write_uploader_file(target, bytes, c.overwrite,
                                             [&](const fs::path& from, const fs::path& to, bool overwrite) {
                                               EXPECT_EQ(to, target);
                                               EXPECT_EQ(overwrite, c.overwrite);
                                               // A rename works only within one file system, hence
                                               // the temporary file sits beside its target.
                                               EXPECT_EQ(from.parent_path(), dir);
                                               EXPECT_TRUE(from.filename().string().starts_with(".velka-uploader-"));
                                               // The prefix takes 16 characters and 10 more follow,
                                               // 26 in all.
                                               EXPECT_EQ(from.filename().string().size(), 16u + 6 + 4);
                                               // Read inside the move, because the file is gone
                                               // once the call returns: the content must be
                                               // complete before the move starts.
                                               temporary_complete = read_file_text(from) == std::string("MZ\1\2\3");
                                               return c.error;
                                             });
    EXPECT_TRUE(temporary_complete);
    EXPECT_EQ(outcome.index(), c.outcome);
    EXPECT_EQ(read_file_text(target), "running uploader");
    EXPECT_FALSE(temporary_left());
  }
}

}  // namespace
}  // namespace velka::uploader
