// Bounded reads of board-folder files: opened without blocking, regular
// files only, held to the size limit even while they grow.
#include "file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace velkac::board_files {

namespace {

std::string os_message(int code) { return std::generic_category().message(code); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     std::uintmax_t limit) {
  // Non-blocking, so that opening a pipe does not wait for a writer.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) return std::unexpected(os_message(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(os_message(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_message(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const auto too_large = [&](std::uintmax_t size) {
    return std::unexpected(
        fmt::format("file too large: {} bytes (the limit is {} bytes)", size, limit));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return too_large(st.st_size);

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_message(errno));
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (out.size() > limit) return too_large(out.size());
  }
  return out;
}

}  // namespace velkac::board_files
