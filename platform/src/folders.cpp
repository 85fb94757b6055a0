// The per-user folders from the XDG base directories, the running
// program's folder and the private per-process folder.
#include <velka/platform/folders.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

namespace velka::platform {

namespace fs = std::filesystem;

namespace {

// The value of an environment variable when it is an absolute path.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  // A relative value counts as unset: XDG_DATA_HOME=data yields nothing here, so xdg_base goes on
  // to HOME.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The variable wins over HOME: with XDG_CONFIG_HOME unset and HOME=/home/u, the under_home value
// ".config" gives /home/u/.config. The result is a path by name; nothing here creates it or tests
// that it exists.
std::expected<fs::path, std::string> xdg_base(const char* variable, const char* under_home) {
  if (auto path = absolute_env(variable)) return *path;
  if (auto home = absolute_env("HOME")) return *home / under_home;
  return std::unexpected(std::string("no home folder: neither HOME nor ") + variable +
                         " is set to an absolute path");
}

std::expected<fs::path, std::string> app_folder(const char* variable, const char* under_home,
                                                std::string_view identifier) {
  // The identifier must stay a single path component, because a leading slash would make the join
  // below discard the base and ".." would climb out of it. The explicit length 2 keeps the NUL in
  // the searched set; a plain literal would end before it.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected("invalid application identifier: \"" + std::string(identifier) + "\"");
  }
  auto base = xdg_base(variable, under_home);
  if (!base) return base;
  return *base / identifier;
}

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::expected<fs::path, std::string> config_dir(std::string_view identifier) {
  return app_folder("XDG_CONFIG_HOME", ".config", identifier);
}

std::expected<fs::path, std::string> data_dir(std::string_view identifier) {
  return app_folder("XDG_DATA_HOME", ".local/share", identifier);
}

std::expected<fs::path, std::string> application_data_root() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && *appdata != '\0') return fs::path(appdata);
  return xdg_base("XDG_DATA_HOME", ".local/share");
}

std::expected<fs::path, std::string> exe_dir() {
  std::error_code ec;
  // The kernel keeps this link to the running executable, so the answer depends on neither argv[0]
  // nor the current folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("current_exe 실패: " + ec.message());
  if (!exe.has_parent_path()) return std::unexpected(std::string("exe 상위 폴더를 알 수 없습니다"));
  return exe.parent_path();
}

std::expected<fs::path, std::string> runtime_dir_for_user() {
  const uid_t uid = ::geteuid();
  if (auto xdg = absolute_env("XDG_RUNTIME_DIR")) {
    struct stat st {};
    // lstat keeps a symbolic link from passing as the directory. Anything but a folder of this
    // user with mode exactly 0700 is passed over without an error, so 0750 leads to the fallback
    // below.
    if (::lstat(xdg->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
        (st.st_mode & 0777) == 0700) {
      return *xdg;
    }
  }

  // The user id in the name keeps users who share /tmp apart: uid 1000 without TMPDIR gets
  // /tmp/velka-studio-1000.
  fs::path dir = absolute_env("TMPDIR").value_or("/tmp") / ("velka-studio-" + std::to_string(uid));
  const std::string name = "the per-user folder " + dir.string();
  // Whether this call made the folder decides what happens to its mode below: a new folder is set
  // to 0700, an existing one is merely checked and refused if too open.
  const bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return std::unexpected(system_error("cannot create " + name, errno));

  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(system_error("cannot examine " + name, errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(name + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(name + " is not a directory");
  // Checked again through a descriptor of the folder itself, so that a link
  // put in its place meanwhile is not followed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error("cannot open " + name, errno));
  // Kept in a variable instead of returned at once, so that the descriptor is closed on each path.
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0) {
    problem = system_error("cannot examine " + name, errno);
  } else if (st.st_uid != uid) {
    problem = name + " belongs to another user";
  } else if (created) {
    // The mode mkdir gave it went through the umask.
    if (::fchmod(fd, 0700) != 0) problem = system_error("cannot restrict " + name, errno);
  } else if ((st.st_mode & 077) != 0) {
    // Each shift isolates one octal digit, so mode 0750 is printed as 750; converting the whole
    // number would print the decimal 488.
    problem = name + " is open to other users (mode " +
              std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
              std::to_string(st.st_mode & 7) + ")";
  }
  ::close(fd);
  if (problem) return std::unexpected(*problem);
  return dir;
}

}  // namespace velka::platform
