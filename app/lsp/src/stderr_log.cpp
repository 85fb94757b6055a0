// The language server's stderr copied into als-stderr.log with time and
// process id on every line, rotated at its size limit.
#include <velka/lsp/stderr_log.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include <support/text.hpp>

namespace velka::lsp {

namespace fs = std::filesystem;

// Keeps one older generation: a previous ".1" is deleted first, then the current file takes its
// name. Errors are dropped, so a missing file is no problem.
void rotate_log_file(const fs::path& path) {
  fs::path target = path;
  target += ".1";
  std::error_code ec;
  fs::remove(target, ec);
  fs::rename(path, target, ec);
}

StderrLog::~StderrLog() { close(); }

void StderrLog::close() {
  if (file != nullptr) std::fclose(file);
  // Cleared so that a second close, such as the destructor's after an explicit one, does nothing.
  file = nullptr;
}

void open_stderr_log(StderrLog& log, const fs::path& path, std::uint32_t pid, std::uint64_t limit) {
  log.close();
  log.path = path;
  log.pid = pid;
  log.limit = limit;
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // A file left full by an earlier run is moved away before the append below; if the size can't be
  // read, as when no file exists, nothing is rotated.
  if (auto size = fs::file_size(path, ec); !ec && size >= limit) rotate_log_file(path);
  log.file = std::fopen(path.c_str(), "ab");
  log.written = 0;
  if (log.file == nullptr) return;
  // Appending continues an existing file, so its bytes count towards the limit.
  if (auto size = fs::file_size(path, ec); !ec) log.written = size;
}

void write_stderr_line(StderrLog& log, std::string_view bytes) {
  if (log.file == nullptr) return;
  // Checked before the write, so a line is never split between files but may overshoot: with limit
  // 100 and 99 written, a 50-byte line still goes in, and the next one rotates.
  if (log.written >= log.limit) {
    log.close();
    rotate_log_file(log.path);
    log.file = std::fopen(log.path.c_str(), "ab");
    log.written = 0;
    if (log.file == nullptr) return;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.remove_suffix(1);
  const std::string line = fmt::format("[{} pid={}] {}\n", format_iso_utc_ms(millis < 0 ? 0 : std::uint64_t(millis)),
                                       log.pid, support::utf8_lossy(bytes));
  const int fd = ::fileno(log.file);
  std::size_t done = 0;
  // write() may take only part of the line; the loop sends the rest.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Later calls then return at the null check, while log_server_stderr goes on draining fd.
      log.close();
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  log.written += line.size();
}

void log_server_stderr(const fs::path& path, int fd, std::uint32_t pid, std::uint64_t limit) {
  StderrLog log;
  open_stderr_log(log, path, pid, limit);
  write_stderr_line(log, kSpawnMarker);
  std::string line;
  line.reserve(256);
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      // For "ab\ncd", "ab\n" is logged now and "cd" waits in line for the next read.
      line.append(chunk.substr(0, lf + 1));
      write_stderr_line(log, line);
      line.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  // Output that ended without a newline.
  if (!line.empty()) write_stderr_line(log, line);
  log.close();
}

}  // namespace velka::lsp
