// The server's error log: the stamped lines, the marker of every launch,
// and the rotation at the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>

#include <support/fs.hpp>
#include <velka/lsp/stderr_log.hpp>

#include "lsp_test_kit.hpp"

namespace velka::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Feeds `bytes` through a pipe into the logger, as a server would.
void log_through_pipe(const fs::path& path, const std::string& bytes, std::uint32_t pid,
                      std::uint64_t limit = kStderrLogLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) done += static_cast<std::size_t>(::write(fds[1], bytes.data() + done, bytes.size() - done));
    ::close(fds[1]);
  });
  log_server_stderr(path, fds[0], pid, limit);
  ::close(fds[0]);
  writer.join();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(StderrLog, StampFormat) {
  EXPECT_EQ(format_iso_utc_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_iso_utc_ms(1781595301042ull), "2026-06-16T07:35:01.042Z");
  EXPECT_EQ(format_iso_utc_ms(951782400999ull), "2000-02-29T00:00:00.999Z");
}

TEST(StderrLog, LinesAreStampedWithTimeAndPid) {
  TempDir dir;
  const fs::path log = dir.path() / "logs" / "als-stderr.log";  // the folder is created
  log_through_pipe(log, "first\r\n\nbad \xFF byte\nlast without feed", 4242);
  log_through_pipe(log, "second server\n", 77);
  const auto text = support::read_file(log);
  ASSERT_TRUE(text);
  const std::vector<std::string> lines = lines_of(*text);
  const std::vector<std::string> texts = {"--- als spawn ---", "first", "", "bad \xEF\xBF\xBD byte", "last without feed",
                                          "--- als spawn ---", "second server"};
  ASSERT_EQ(lines.size(), texts.size()) << *text;
  const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z pid=(\d+)\] (.*)$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamp)) << lines[i];
    EXPECT_EQ(m[1], i < 5 ? "4242" : "77");
    EXPECT_EQ(m[2], texts[i]);
  }
  EXPECT_TRUE(text->ends_with("second server\n"));
  EXPECT_EQ(text->find('\r'), std::string::npos);
}

TEST(StderrLog, RotatesAtTheLimit) {
  TempDir dir;
  const fs::path log = dir.path() / "als-stderr.log";
  const fs::path older = dir.path() / "als-stderr.log.1";
  // A file of the limit or more at launch goes to ".1" before the marker.
  ASSERT_TRUE(support::write_file_atomic(log, std::string(200, 'o')));
  ASSERT_TRUE(support::write_file_atomic(older, "oldest"));
  log_through_pipe(log, "a\n", 1, 200);
  EXPECT_EQ(*support::read_file(older), std::string(200, 'o'));
  EXPECT_EQ(lines_of(*support::read_file(log)).size(), 2u);

  // With a limit of 100, the line that finds 100 or more bytes written
  // starts a new file.
  fs::remove(log);
  fs::remove(older);
  std::string input;
  for (int i = 0; i < 4; ++i) input += "line\n";
  log_through_pipe(log, input, 9, 100);
  // Stamped lines: the marker 51 bytes, each "line" 38.
  const auto kept = lines_of(*support::read_file(older));
  const auto current = lines_of(*support::read_file(log));
  ASSERT_EQ(kept.size(), 3u);  // marker, line, line: 51 + 38 + 38 >= 100
  EXPECT_NE(kept[0].find(std::string(kSpawnMarker)), std::string::npos);
  EXPECT_EQ(current.size(), 2u);

  // Rotating a file that does not exist changes nothing.
  rotate_log_file(dir.path() / "missing.log");
  EXPECT_FALSE(fs::exists(dir.path() / "missing.log.1"));
}

TEST(StderrLog, UnopenableLogStillDrainsThePipe) {
  TempDir dir;
  const fs::path log = dir.path() / "is-a-folder";
  fs::create_directories(log);
  // 1 MiB through a 64 KiB pipe: the writer would block if nobody read.
  log_through_pipe(log, std::string(1 << 20, 'e') + "\n", 5);
  EXPECT_TRUE(fs::is_directory(log));
}

}  // namespace
}  // namespace velka::lsp
