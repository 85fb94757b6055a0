// Atomic file replacement and file reading.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fs.hpp"

namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file_atomic;

// Exercises atomic replacement, whole-file and size-limited reading, and path containment, mostly
// against the real file system. The fixture gives each test its own temporary folder and removes
// it afterwards. Tests seed files with put(), call the function under test, and then compare
// content, mode bits and the folder's complete listing, so that a leftover temporary file shows up
// as an extra name. The containment test at the end needs no fixture.
class TextFs : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and dir_ can be
    // set only after the call.
    std::string templ = (fs::temp_directory_path() / "velka-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The iterator skips only the . and .. entries, so hidden files are listed too.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type and keeps the permission bits together with setuid, setgid and sticky.
    return st.st_mode & 07777;
  }

  static void put(const fs::path& p, const std::string& content) {
    // The stream is a temporary, so it is flushed and closed by the end of this statement and the
    // next one sees the content.
    std::ofstream(p, std::ios::binary) << content;
  }

  fs::path dir_;
};

TEST_F(TextFs, CreatesNewFileWithUmaskMode) {
  // Pins the umask so that the expected mode does not depend on the environment: 0666 without 022
  // is 0644.
  const mode_t mask = ::umask(022);
  const fs::path target = dir_ / "project.toml";
  // The explicit length carries the text past its NUL byte; built from the bare literal, the
  // string would end after 11 bytes.
  const std::string content("name = \"x\"\n\0binary\xFF", 19);
  ASSERT_TRUE(write_file_atomic(target, content));
  ::umask(mask);
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(names(), std::set<std::string>{"project.toml"});
}

TEST_F(TextFs, ReplacesContentAndKeepsModeBits) {
  // With 0444 the old file is itself read-only, so an ordinary user could not pass by writing into
  // it in place.
  for (mode_t mode : {0600u, 0640u, 0755u, 0444u}) {
    SCOPED_TRACE(mode);
    const fs::path target = dir_ / "file.txt";
    // The old text is longer, so a write that failed to truncate would leave a visible tail.
    put(target, "old content that is longer than the new one");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), mode);
    EXPECT_EQ(names(), std::set<std::string>{"file.txt"});
    // Empty content must leave an empty file, not a missing one.
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_EQ(read_file(target), "");
    fs::remove(target);
  }
}

TEST_F(TextFs, WritesThroughSymlink) {
  put(dir_ / "real.txt", "old");
  // The link target is relative and resolves against the link's own folder, not the working
  // directory.
  fs::create_symlink("real.txt", dir_ / "link.txt");
  ASSERT_TRUE(write_file_atomic(dir_ / "link.txt", "new"));
  // A rename onto the link's own path would have turned it into a regular file.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(read_file(dir_ / "real.txt"), "new");
  EXPECT_EQ(names(), (std::set<std::string>{"link.txt", "real.txt"}));
}

TEST_F(TextFs, FailsCleanly) {
  // Missing folder: nothing is created.
  auto r = write_file_atomic(dir_ / "missing" / "x.toml", "content");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // The target is a folder.
  fs::create_directory(dir_ / "sub");
  EXPECT_FALSE(write_file_atomic(dir_ / "sub", "content"));
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));

  // Checks both failures at once: no missing folder was made and no temporary lies beside sub.
  EXPECT_EQ(names(), std::set<std::string>{"sub"});
}

TEST_F(TextFs, WriteErrorLeavesTargetAndNoTemporary) {
  // A file size limit makes the write itself fail (also for root, which
  // permission bits would not stop).
  const fs::path target = dir_ / "keep.txt";
  put(target, "original");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so an unprivileged process can raise it again. The 4096 bytes
  // written below far exceed 16.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto r = write_file_atomic(target, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  // Asserted only after the limit and handler are restored, because a failed ASSERT leaves the
  // test at once.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::file_too_large);
  EXPECT_EQ(read_file(target), "original");
  EXPECT_EQ(names(), std::set<std::string>{"keep.txt"});
}

TEST_F(TextFs, ConcurrentWritersEachReplaceWholly) {
  const fs::path target = dir_ / "shared.txt";
  std::vector<std::thread> threads;
  std::vector<std::string> contents;
  // Each writer has its own letter and length, 10000 to 10007 bytes, so mixed or cut content
  // matches no entry. The vector is filled before any thread starts and only read afterwards, so
  // it needs no lock.
  for (int t = 0; t < 8; ++t) contents.push_back(std::string(10000 + t, static_cast<char>('a' + t)));
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!write_file_atomic(target, contents[static_cast<std::size_t>(t)])) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto final_content = read_file(target);
  ASSERT_TRUE(final_content);
  // Any writer may come last; what counts is that the file equals one content completely.
  EXPECT_NE(std::find(contents.begin(), contents.end(), *final_content), contents.end());
  EXPECT_EQ(names(), std::set<std::string>{"shared.txt"});
}

TEST_F(TextFs, ReadFileErrors) {
  auto missing = read_file(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto folder = read_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
  put(dir_ / "empty", "");
  // An empty file is a success with empty text, distinct from an error.
  EXPECT_EQ(read_file(dir_ / "empty"), "");
}

TEST_F(TextFs, ReadRegularFileTakesFilesUpToTheLimit) {
  put(dir_ / "ten", "0123456789");
  put(dir_ / "empty", "");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The limit is inclusive: 10 bytes pass at 10 and are refused at 9 below, and an empty file
  // passes even at 0.
  EXPECT_EQ(support::read_regular_file(dir_ / "ten", 10), "0123456789");
  EXPECT_EQ(support::read_regular_file(dir_ / "empty", 0), "");
  struct Refused {
    fs::path path;
    std::uint64_t limit;
    std::string message;
    std::error_code code;
  };
  // /dev/zero never reaches an end, so reading it until end of file would not finish; it has to be
  // refused by its kind.
  const std::vector<Refused> refused = {
      {dir_ / "ten", 9, "the file is 10 bytes, larger than the limit of 9 bytes",
       std::make_error_code(std::errc::file_too_large)},
      {dir_ / "fifo", 100, "not a regular file (a FIFO)", support::FileKindError::fifo},
      {"/dev/zero", 100, "not a regular file (a character device)", support::FileKindError::character_device},
  };
  for (const auto& r : refused) {
    const auto read = support::read_regular_file(r.path, r.limit);
    ASSERT_FALSE(read) << r.path;
    EXPECT_EQ(read.error().message, r.message);
    EXPECT_EQ(read.error().code, r.code);
    EXPECT_TRUE(read.error().refused);
  }
  // Failures of the file system, a folder among them, are no refusals.
  const auto missing = support::read_regular_file(dir_ / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.error().refused);
  const auto folder = support::read_regular_file(dir_, 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Is a directory");
  EXPECT_FALSE(folder.error().refused);
  EXPECT_EQ(support::byte_size_text(64ull << 20), "64 MiB");
  // 3 << 29 is 1.5 times 2^30, which checks that a fraction is printed.
  EXPECT_EQ(support::byte_size_text(3ull << 29), "1.5 GiB");
}

TEST(LiesWithin, ComparesPartByPartAfterNormalising) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  // A path lies within itself, and a trailing slash makes no difference. /a/bc shares the
  // characters of /a/b but not its last part, which a plain prefix test would miss; /a/b/../c
  // normalises to /a/c and so falls outside.
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b/c.h", "/a/b", true},
      {"/a/b/c.h", "/a/b/", true},
      {"/a/b/", "/a/b", true},
      {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},
      {"/a/b/../c", "/a/b", false},
      {"/a/./b/c", "/a/b", true},
      {"/x/b", "/a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support::lies_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
  }
}

}  // namespace
