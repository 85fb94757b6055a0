// Atomic file replacement and whole-file reading.
#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>

#include <fmt/format.h>

namespace support {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor once; keeps the first error of close().
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release_close() {
    const int r = ::close(fd);
    fd = -1;
    return r;
  }
};

std::expected<void, std::error_code> write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   static_cast<std::uint64_t>(
                                       std::chrono::steady_clock::now().time_since_epoch().count())};
  return fmt::format("{}.{:x}.{:x}", ::getpid(), counter.fetch_add(1), rng() & 0xFFFFFFFFu);
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view content) {
  namespace fs = std::filesystem;
  std::error_code ec;

  // Writing through a symbolic link replaces the file it points to, not the
  // link itself.
  fs::path final_path = target;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return std::unexpected(ec);
    final_path = resolved;
  }
  if (final_path.filename().empty()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));

  fs::path folder = final_path.parent_path();
  if (folder.empty()) folder = ".";

  // Permission bits of an existing target; a new file gets 0666 less umask.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(final_path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    mode = st.st_mode & 07777;
    keep_mode = true;
  } else if (errno != ENOENT) {
    return std::unexpected(last_error());
  }

  // The temporary name starts with a dot and the target's name (cut short
  // so that the whole stays within the usual 255-byte name limit).
  std::string stem = final_path.filename().string().substr(0, 200);
  fs::path temp;
  Fd file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / fmt::format(".{}.tmp-{}", stem, unique_suffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      file.fd = fd;
      break;
    }
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  if (file.fd < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));

  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    if (file.fd >= 0) file.release_close();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };

  if (keep_mode && ::fchmod(file.fd, mode) != 0) return fail(last_error());
  if (auto w = write_all(file.fd, content); !w) return fail(w.error());
  if (::fsync(file.fd) != 0) return fail(last_error());
  if (file.release_close() != 0) return fail(last_error());
  if (::rename(temp.c_str(), final_path.c_str()) != 0) return fail(last_error());

  // Make the rename itself durable. The new content is in place already, so
  // a failure here is reported but nothing is undone.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return std::unexpected(last_error());
  if (::fsync(dir.fd) != 0 && errno != EINVAL) return std::unexpected(last_error());
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));

  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace support
