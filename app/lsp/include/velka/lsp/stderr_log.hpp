// The language server's error output, copied into als-stderr.log with the
// time and the server's process id on every line, and rotated at 2 MiB
// into one older generation (the name with ".1" appended).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <velka/shell/utc_stamp.hpp>

namespace velka::lsp {

inline constexpr std::uint64_t kStderrLogLimit = 2ull * 1024 * 1024;
inline constexpr std::string_view kSpawnMarker = "--- als spawn ---";

using shell::format_iso_utc_ms;

// Moves `path` to the same name with ".1" appended, replacing an older one;
// failures are ignored.
void rotate_log_file(const std::filesystem::path& path);

// The state of one logger.
struct StderrLog {
  std::FILE* file = nullptr;  // absent after a failed open or write
  std::filesystem::path path;
  std::uint64_t written = 0;  // bytes toward the next rotation
  std::uint64_t limit = kStderrLogLimit;
  std::uint32_t pid = 0;

  StderrLog() = default;
  StderrLog(const StderrLog&) = delete;
  StderrLog& operator=(const StderrLog&) = delete;
  ~StderrLog();
  void close();
};

// Opens the log for a server: creates the folder, rotates a file of the
// limit or more, opens for appending (absent on failure), counts its size.
void open_stderr_log(StderrLog& log, const std::filesystem::path& path, std::uint32_t pid,
                     std::uint64_t limit = kStderrLogLimit);

// Appends "[<time> pid=<pid>] <text>\n": trailing CR and LF removed, the
// text decoded as UTF-8 with U+FFFD for invalid sequences; rotates first
// when the limit has been reached.
void write_stderr_line(StderrLog& log, std::string_view bytes);

// The error-log thread's body: the marker line, then every line of `fd`
// until it ends (the last one also without a line feed). The pipe is read
// to its end whatever happens to the file; the caller closes `fd`.
void log_server_stderr(const std::filesystem::path& path, int fd, std::uint32_t pid,
                       std::uint64_t limit = kStderrLogLimit);

}  // namespace velka::lsp
