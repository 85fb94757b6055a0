// Atomic file replacement and whole-file reading.
#include "support/fs.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>

#include <fmt/format.h>

namespace support {

namespace {

// Replaces files atomically and reads whole files through POSIX calls, returning system errors as
// values. write_file_atomic_steps writes a temporary file next to the target, syncs it and renames
// it over the target. read_file takes whatever can be read except a folder, while
// read_regular_file insists on a regular file within a size limit; it shares
// not_regular_file_error with the writer. Fd closes descriptors on early returns. last_error must
// run right after the failed call, before another call can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor once; keeps the first error of close().
struct Fd {
  // -1 means that nothing is held, and the destructor then does nothing.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // Two copies would close the same number twice, and by then it could belong to another open
  // file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Returns the result of close(), which the destructor drops; some file systems report a failed
  // write only there. The descriptor is cleared even on failure, so it is not closed again.
  int release_close() {
    const int r = ::close(fd);
    fd = -1;
    return r;
  }
};

// write() may take fewer bytes than offered: if 4 of 10 are taken, p moves by 4 and 6 remain.
// After an error, part of the content may already be in the file.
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

// The process id separates processes, the counter separates calls within one, and the random part
// makes a clash with a leftover file of an earlier process unlikely. The counter is shared between
// threads and hence atomic; each thread has its own generator.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   static_cast<std::uint64_t>(
                                       std::chrono::steady_clock::now().time_since_epoch().count())};
  return fmt::format("{}.{:x}.{:x}", ::getpid(), counter.fetch_add(1), rng() & 0xFFFFFFFFu);
}

class FileKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int code) const override {
    switch (static_cast<FileKindError>(code)) {
      case FileKindError::fifo: return "not a regular file (a FIFO)";
      case FileKindError::character_device: return "not a regular file (a character device)";
      case FileKindError::block_device: return "not a regular file (a block device)";
      case FileKindError::socket: return "not a regular file (a socket)";
      case FileKindError::other: break;
    }
    return "not a regular file";
  }
};

}  // namespace

// Error categories are compared by address, so all codes must refer to this single object.
const std::error_category& file_kind_category() {
  static const FileKindCategory category;
  return category;
}

std::error_code make_error_code(FileKindError e) { return {static_cast<int>(e), file_kind_category()}; }

// Expects the mode of a followed path, as stat and fstat give it; a symbolic link's own mode would
// end up as "other". An empty result means a regular file.
std::optional<std::error_code> not_regular_file_error(unsigned mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
  if (S_ISFIFO(mode)) return make_error_code(FileKindError::fifo);
  if (S_ISCHR(mode)) return make_error_code(FileKindError::character_device);
  if (S_ISBLK(mode)) return make_error_code(FileKindError::block_device);
  if (S_ISSOCK(mode)) return make_error_code(FileKindError::socket);
  return make_error_code(FileKindError::other);
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view content) {
  if (auto written = write_file_atomic_steps(target, content); !written) return std::unexpected(written.error().code);
  return {};
}

std::expected<void, AtomicWriteFailure> write_file_atomic_steps(const std::filesystem::path& target,
                                                                std::string_view content,
                                                                const std::function<std::string()>& temporary_name) {
  namespace fs = std::filesystem;
  using Step = AtomicWriteFailure::Step;
  std::error_code ec;
  fs::path temp;
  // temp is captured by reference, so the report holds its value at the time of failure: empty
  // until the first temporary name is chosen.
  const auto failure = [&](Step step, std::error_code code) {
    return std::unexpected(AtomicWriteFailure{step, code, temp});
  };

  // Writing through a symbolic link replaces the file it points to, not the
  // link itself.
  fs::path final_path = target;
  // An error here is ignored on purpose of the flow: the result is then false, and the stat below
  // decides between a new file and a real failure.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return failure(Step::replace, ec);
    final_path = resolved;
  }
  if (final_path.filename().empty()) return failure(Step::replace, std::make_error_code(std::errc::is_a_directory));

  // The temporary file must share the target's folder because rename does not work across file
  // systems. A bare name such as "a.txt" has no parent path, hence ".".
  fs::path folder = final_path.parent_path();
  if (folder.empty()) folder = ".";

  // Permission bits of an existing target; a new file gets 0666 less umask.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(final_path.c_str(), &st) == 0) {
    // A FIFO or a device in the target's place would be replaced by a
    // regular file: it is refused and stays.
    if (auto kind = not_regular_file_error(st.st_mode)) return failure(Step::replace, *kind);
    mode = st.st_mode & 07777;
    keep_mode = true;
  } else if (errno != ENOENT) {
    return failure(Step::replace, last_error());
  }

  // The temporary name starts with a dot and the target's name (cut short
  // so that the whole stays within the usual 255-byte name limit).
  std::string stem = final_path.filename().string().substr(0, 200);
  Fd file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / (temporary_name ? temporary_name() : fmt::format(".{}.tmp-{}", stem, unique_suffix()));
    // O_EXCL makes the open fail if the name exists, so no other file is overwritten; only that
    // case leads to another attempt with a new name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      file.fd = fd;
      break;
    }
    if (errno != EEXIST) return failure(Step::create, last_error());
  }
  if (file.fd < 0) return failure(Step::create, std::make_error_code(std::errc::file_exists));

  // Every way out past here closes the file (Fd) and removes it.
  auto fail = [&](Step step, std::error_code error) {
    // The caller has already captured the error code, so close and unlink may change errno without
    // altering the report.
    if (file.fd >= 0) file.release_close();
    ::unlink(temp.c_str());
    return failure(step, error);
  };

  // The umask trims the mode given to open: a 0664 target under umask 022 would come back as 0644
  // without this call.
  if (keep_mode && ::fchmod(file.fd, mode) != 0) return fail(Step::write, last_error());
  if (auto w = write_all(file.fd, content); !w) return fail(Step::write, w.error());
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(file.fd) != 0) return fail(Step::write, last_error());
  if (file.release_close() != 0) return fail(Step::write, last_error());
  if (::rename(temp.c_str(), final_path.c_str()) != 0) return fail(Step::replace, last_error());

  // Make the rename itself durable. The new content is in place already, so
  // a failure here is reported but nothing is undone.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return failure(Step::replace, last_error());
  // EINVAL is let through because some file systems do not support fsync on a folder.
  if (::fsync(dir.fd) != 0 && errno != EINVAL) return failure(Step::replace, last_error());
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

// The last member of ReadFault is true for refusals, meaning a wrong kind or an oversized file,
// and false for failed system calls and folders.
std::expected<std::string, ReadFault> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  const auto failed = [](std::error_code code) {
    return std::unexpected(ReadFault{code, code.message(), false});
  };
  const auto too_large = [&](std::optional<std::uint64_t> size) {
    std::string message = size ? fmt::format("the file is {}, larger than the limit of {}", byte_size_text(*size),
                                             byte_size_text(max_bytes))
                               : fmt::format("the file is larger than the limit of {}", byte_size_text(max_bytes));
    return std::unexpected(ReadFault{std::make_error_code(std::errc::file_too_large), std::move(message), true});
  };

  // Without O_NONBLOCK a FIFO would hold the open until a writer comes.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) return failed(last_error());
  struct stat st {};
  // The check uses the open descriptor, not the path, so the file examined is the one that is
  // read.
  if (::fstat(file.fd, &st) != 0) return failed(last_error());
  if (auto kind = not_regular_file_error(st.st_mode)) {
    // A folder fails as reading it would; the other kinds are refusals.
    return std::unexpected(ReadFault{*kind, kind->message(), !S_ISDIR(st.st_mode)});
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return too_large(size);

  // Read to the end, whatever the size said: the file may change meanwhile.
  std::string out;
  // The spare byte leaves room for the read that finds the end: a 10-byte file gets 11 bytes, the
  // first read can fill 10 and the next returns 0.
  out.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have > max_bytes) return too_large(std::nullopt);
      // Growth stops one byte past the limit, and filling that byte proves the file too large.
      // With a limit of 1000000 and 11 bytes full, the next size is 11 + 5 + 65536 = 65552.
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes + 1, have + have / 2 + 65536)));
    }
    const ssize_t n = ::read(file.fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(last_error());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return too_large(std::nullopt);
  out.resize(have);
  return out;
}

// Compares whole components of the normalized texts without touching the disk or resolving links.
// "/a/bc" is not within "/a/b", while a path lies within itself.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const std::filesystem::path i = inner.lexically_normal();
  const std::filesystem::path o = outer.lexically_normal();
  auto [end, _] = std::mismatch(o.begin(), o.end(), i.begin(), i.end());
  // An outer path with a trailing slash ends in an empty component, which need not match: "/a/b/"
  // still contains "/a/b/c".
  return end == o.end() || (std::next(end) == o.end() && end->empty());
}

std::string byte_size_text(std::uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The first division already yields KiB, so unit advances only from the second on: 5242880
  // becomes 5120, then 5 with unit 1, "5 MiB". Beyond the last unit the number just grows.
  for (value /= 1024.0; value >= 1024.0 && unit + 1 < std::size(kUnits); value /= 1024.0) ++unit;
  std::string number = fmt::format("{:.1f}", value);
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return fmt::format("{} {}", number, kUnits[unit]);
}

// System calls taking a C string stop at the first NUL, so "a", NUL, "b" would silently name "a".
// The text shows each NUL as \0, and utf8_lossy replaces ill-formed bytes.
std::optional<std::string> nul_in_path_error(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  std::string shown;
  for (const char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return "경로에 NUL 문자가 있습니다: " + utf8_lossy(shown);
}

}  // namespace support
