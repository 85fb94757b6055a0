// Project files on disk: opened through the loader, saved through a
// temporary file renamed over the target, stale temporaries removed.
#include <velka/project_io/project_files.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/project_io/toml_writer.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/project_reader/load.hpp>

namespace velka::project_io {

namespace fs = std::filesystem;
using velkac::ProjectFileError;

namespace {

FileFault fault_of(int error) {
  std::error_code code(error, std::system_category());
  return FileFault{code, code.message()};
}
FileFault last_fault() { return fault_of(errno); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the close's own failure.
  int close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_ = -1;
};

constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 65536;

std::string temp_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kTempAlphabet.size() - 1);
  std::string name = ".tmp";
  for (std::size_t i = 0; i < kTempRandomChars; ++i) name += kTempAlphabet[pick(rng)];
  return name;
}

bool is_temp_name(std::string_view name) {
  if (name.size() != 4 + kTempRandomChars || !name.starts_with(".tmp")) return false;
  for (const char c : name.substr(4)) {
    if (kTempAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `name` in `dir` still is the file open as `fd`.
bool still_named(int dir, const char* name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(dir, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         same_file(by_name, by_fd);
}

// Removes the temporary files of saves that died: a running save holds an
// exclusive lock on its file from creation to rename, so a file we can
// lock belongs to no running save. Only regular files of our own user
// with the temporary name form are looked at; every failure is skipped.
void remove_dead_temp_files(int dir) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return;
  }
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(stream)) {
    if (!is_temp_name(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != self) continue;
    Fd file(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Locked: no save holds it. Remove it only if the name still is this
    // file (a save may have renamed it into place meanwhile).
    if (still_named(dir, entry->d_name, file.get())) ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(stream);
}

// The file a path finally names: symbolic links followed one step at a
// time (a relative link counts from the link's folder).
std::expected<fs::path, FileFault> resolve_links(fs::path path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return std::unexpected(last_fault());
    fs::path link(std::string(buf.data(), static_cast<std::size_t>(n)));
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(fault_of(ELOOP));
}

std::expected<void, FileFault> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_fault());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool is_permission_denied(const std::error_code& code) {
  return code.category() == std::system_category() && (code.value() == EACCES || code.value() == EPERM);
}

}  // namespace

std::expected<velkac::Project, ProjectFileError> open_project_file(const fs::path& path) {
  auto bytes = support::read_regular_file(path, kMaxProjectFileBytes);
  if (!bytes) {
    // A refusal names the file: the I/O text has no place for the path.
    std::string text = bytes.error().refused ? fmt::format("{}: {}", support::utf8_lossy(path.native()), bytes.error().message)
                                             : std::move(bytes.error().message);
    return std::unexpected(ProjectFileError{ProjectFileError::Io{std::move(text)}});
  }
  if (!support::is_valid_utf8(*bytes)) {
    return std::unexpected(ProjectFileError{ProjectFileError::Io{"stream did not contain valid UTF-8"}});
  }
  return velkac::load_project_toml(*bytes);
}

std::expected<void, FileFault> replace_file(const fs::path& path, std::string_view bytes) {
  auto target = resolve_links(path);
  if (!target) return std::unexpected(std::move(target.error()));
  if (target->filename().empty()) return std::unexpected(fault_of(EISDIR));
  fs::path folder = target->parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = target->filename().string();

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(last_fault());

  // An existing target keeps its permission bits; a new file gets 0666
  // less the umask.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, 0) == 0) {
    // A FIFO or a device in the target's place would be replaced by a
    // regular file: it is refused and stays.
    if (auto kind = support::not_regular_file_error(st.st_mode)) {
      return std::unexpected(FileFault{*kind, kind->message()});
    }
    mode = st.st_mode & 07777;
    keep_mode = true;
  } else if (errno != ENOENT) {
    return std::unexpected(last_fault());
  }

  remove_dead_temp_files(dir.get());

  Fd file;
  std::string temp;
  for (int attempt = 0; attempt < kTempAttempts && !file; ++attempt) {
    temp = temp_name();
    const int fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_fault());
    }
    file.reset(fd);
    // Held until the rename is done. A save that died between creating
    // and locking may have lost its fresh file to another save's clean-up:
    // then the name no longer is this file, and another name is tried.
    if (::flock(file.get(), LOCK_EX) != 0 || !still_named(dir.get(), temp.c_str(), file.get())) file.reset();
  }
  if (!file) {
    return std::unexpected(FileFault{std::make_error_code(std::errc::file_exists), "too many temporary files exist"});
  }

  auto fail = [&](FileFault fault) -> std::expected<void, FileFault> {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    file.reset();
    return std::unexpected(std::move(fault));
  };

  if (keep_mode && ::fchmod(file.get(), mode) != 0) return fail(last_fault());
  if (auto w = write_all(file.get(), bytes); !w) return fail(std::move(w.error()));
  // The data reach the disk before the new name does: a crash after the
  // rename must not find an empty file under the target's name.
  if (::fsync(file.get()) != 0) return fail(last_fault());
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return fail(last_fault());
  if (file.close() != 0) return std::unexpected(last_fault());
  // And the rename itself reaches the disk. The new file is in place, so a
  // failure here is reported but nothing is undone.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return std::unexpected(last_fault());
  return {};
}

std::expected<void, SaveFault> save_project_file(const fs::path& path, velkac::Project project) {
  project.project.saved_with = std::string(kSavedWithVersion);
  {
    const velkac::EffectiveProject effective = velkac::with_effective_pin_overrides(project);
    if (auto valid = velkac::validate_project(*effective); !valid) {
      return std::unexpected(SaveFault{ProjectFileError{ProjectFileError::Validation{std::move(valid.error())}}});
    }
  }
  auto text = project_to_toml_string(project);
  if (!text) return std::unexpected(SaveFault{std::move(text.error())});
  if (auto written = replace_file(path, *text); !written) {
    const bool denied = is_permission_denied(written.error().code);
    return std::unexpected(SaveFault{ProjectFileError{ProjectFileError::Io{std::move(written.error().message)}}, denied});
  }
  return {};
}

nlohmann::ordered_json save_project_rejection(std::string_view path, const SaveFault& fault) {
  nlohmann::ordered_json rejection = nlohmann::ordered_json::object();
  rejection["message"] = fmt::format("save_project({}): {}", path, velkac::to_string(fault.error));
  rejection["kind"] = fault.permission_denied ? "permission_denied" : "other";
  return rejection;
}

bool project_file_exists(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // Only "no such file" answers no; any other failure (no access to a
  // folder on the way, a file in place of a folder) cannot tell.
  return errno != ENOENT;
}

void record_session_project_path(const fs::path& data_dir, std::uint32_t pid, const std::string& project_path) {
  const fs::path marker = data_dir / "sessions" / fmt::format("session-{}.json", pid);
  auto text = support::read_file(marker);
  if (!text || !support::is_valid_utf8(*text)) return;
  auto json = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return;
  json["project_path"] = project_path;
  (void)support::write_file_atomic(marker, json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace velka::project_io
