// Child programs started in process groups of their own, their output read
// to the end, and process liveness.
#include <velka/platform/process.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace velka::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    // The source is left with -1, so that one object alone closes the descriptor. Without the
    // self-assignment test above, reset() would close it first and the value would be lost.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

// A negative number means that nothing is owned, which makes a repeated call harmless. read_to_end
// also relies on it to recognise a stream that has ended.
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string system_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The environment of this process with the request's entries replacing or
// added to it, as "NAME=value" texts.
std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An entry without '=' counts as a name in full, since substr accepts npos as its length.
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : request.environment) replaced = replaced || key == name;
    // Inherited entries that the request overrides are left out, not followed by a second one,
    // because a lookup could otherwise find the old value first. An inherited PATH=/usr/bin with a
    // requested PATH=/opt leaves just PATH=/opt.
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : request.environment) env.push_back(key + "=" + value);
  return env;
}

// The pointers refer into the texts, which must stay alive and unchanged while the result is in
// use. The closing null is the end mark that the exec family expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::optional<std::string> check(const SpawnRequest& request) {
  if (request.argv.empty() || request.argv.front().empty()) return "no program to start";
  for (const std::string& arg : request.argv) {
    if (has_nul(arg)) return "a program argument contains a NUL character";
  }
  for (const auto& [key, value] : request.environment) {
    // A key containing '=' would be split elsewhere by the child: key "A=B" with value "C" becomes
    // "A=B=C", read as A with the value "B=C". A NUL would cut the text short.
    if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value)) {
      return "invalid environment variable name or value: \"" + key + "\"";
    }
  }
  if (request.working_folder && has_nul(request.working_folder->native())) {
    return "the working folder contains a NUL character";
  }
  return std::nullopt;
}

}  // namespace

// The child leads its own group, so the returned pid also serves as the group id for
// terminate_group. The caller still has to reap it, for instance with wait_for_exit.
std::expected<Child, std::string> spawn_in_new_group(const SpawnRequest& request) {
  if (auto problem = check(request)) return std::unexpected(*problem);
  const std::string& program = request.argv.front();

  int out[2];
  int err[2];
  // Close-on-exec keeps these ends out of programs started elsewhere in the process at the same
  // time; a stray copy of a write end would hold back the end of the output. The copies that dup2
  // makes on 1 and 2 do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(system_error("cannot create a pipe", errno));
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(system_error("cannot create a pipe", errno));
  UniqueFd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child performs these actions in the order they are added. Both dup2 calls must precede the
  // closing of descriptors from 3 up, which would otherwise take the pipe ends away.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // Whatever this process opened without close-on-exec stays here too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (request.working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
  }
  // A new group led by the child; signals as a freshly started program has
  // them, whatever this process blocks or handles.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The values set below take effect just for the flags named here. Group 0 stands for the child's
  // own pid.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno, so rc goes into the message.
  if (rc != 0) {
    std::string what = "cannot start " + program;
    if (request.working_folder) what += " in " + request.working_folder->string();
    return std::unexpected(system_error(what, rc));
  }
  // The write ends close when this function returns. If the parent kept them, read_to_end would
  // never see the end of either stream.
  return Child{pid, std::move(out_read), std::move(err_read)};
}

// Both pipes are served together, because reading one to its end first could block forever while
// the child waits for room in the other. The child's descriptors are closed as their streams end.
std::expected<ChildOutput, std::string> read_to_end(Child& child) {
  ChildOutput output;
  struct Stream {
    UniqueFd& fd;
    std::string& text;
  };
  Stream streams[] = {{child.out, output.out}, {child.err, output.err}};
  char buffer[8192];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* by_index[2];
    for (Stream& s : streams) {
      if (s.fd.get() < 0) continue;
      // Open streams are packed to the front, and by_index maps back: once out has ended, err sits
      // in slot 0 and by_index[0] points to it.
      fds[count] = {s.fd.get(), POLLIN, 0};
      by_index[count++] = &s;
    }
    if (count == 0) return output;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot wait for the output of the program", errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      // poll also reports a hang-up or an error that was not asked for. Reading in those cases too
      // is what delivers the final 0 or the error code.
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        by_index[i]->text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        by_index[i]->fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(system_error("cannot read the output of the program", errno));
      }
    }
  }
}

// Blocks until the process ends and reaps it, after which the pid may be reused and must not be
// signalled.
std::expected<ExitStatus, std::string> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(system_error("cannot wait for process " + std::to_string(pid), errno));
    }
  }
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), std::nullopt};
  // Without WUNTRACED or WCONTINUED, waitpid reports just exits and deaths by signal, so this is
  // the signal case.
  return ExitStatus{std::nullopt, WTERMSIG(status)};
}

std::expected<void, std::string> terminate_group(pid_t pgid, std::chrono::milliseconds grace) {
  // 0 would be our own group and -1 every process we may signal.
  if (pgid <= 1) return std::unexpected("not a process group of a child: " + std::to_string(pgid));
  // Signal 0 tests for existence without sending anything. EPERM means that the group is there but
  // may not be signalled.
  auto group_there = [pgid] { return ::kill(-pgid, 0) == 0 || errno == EPERM; };
  if (::kill(-pgid, SIGTERM) != 0) {
    if (errno == ESRCH) return {};
    return std::unexpected(system_error("cannot end process group " + std::to_string(pgid), errno));
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (group_there()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // ESRCH is success here: the group ended between the last test and this call. With a grace
      // of 0 this follows SIGTERM almost at once if the group is still there.
      if (::kill(-pgid, SIGKILL) != 0 && errno != ESRCH) {
        return std::unexpected(system_error("cannot kill process group " + std::to_string(pgid), errno));
      }
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

bool process_exists(std::uint32_t pid) {
  // 0 would address the caller's own group, and values above INT_MAX would turn negative in pid_t:
  // 4294967295 would become -1, which addresses a whole set of processes.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::expected<std::filesystem::path, std::string> program_path() {
  // Read once, on the first call, and kept for the life of the process, a failure included. Linux
  // appends " (deleted)" to the link once the file is removed, so an early first call matters.
  static const std::expected<std::filesystem::path, std::string> path =
      []() -> std::expected<std::filesystem::path, std::string> {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("the running program's file is unknown: " + ec.message());
    return target;
  }();
  return path;
}

// Returns just on failure, with the reason. The arguments form the whole argv, so the first one is
// the program's name, not its first option.
std::string reexec_program(const std::vector<std::string>& arguments) {
  auto path = program_path();
  if (!path) return path.error();
  if (arguments.empty()) return "no arguments to start the program with";
  std::vector<std::string> copy = arguments;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards stdio buffers with the old process image, so pending output is written first.
  std::fflush(nullptr);
  ::execv(path->c_str(), argv.data());
  return std::string("cannot start ") + path->string() + ": " + std::strerror(errno);
}

namespace {

// The text of a small /proc file, empty where it cannot be read. A stream
// would throw from its buffer on a failed read (a process gone between the
// open and the read), so the file is read by hand.
std::string read_proc_entry(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A partial text is dropped, so callers see either the complete entry or an empty one.
      text.clear();
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Keeps entries that are numbers throughout: "1234" passes, "sys" has no digits to convert and
    // "12ab" stops early.
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    // A process that ends between the open and the read fails the read
    // (ESRCH): it is no child any more, so it is passed over.
    const std::string text = read_proc_entry("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    // Parsing starts after the last closing bracket: "42 (a) b) S 7 ..." yields state S and parent
    // 7, although the name itself contains a bracket.
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

// Signals and reaps the direct children of the whole process, whoever started them, so a
// wait_for_exit running elsewhere may find its child already gone.
void end_child_processes(std::chrono::milliseconds grace) {
  const auto signal_all = [](const std::vector<pid_t>& children, int sig) {
    for (const pid_t child : children) {
      // A child that leads its own group takes the group with it.
      if (::getpgid(child) == child) ::kill(-child, sig);
      ::kill(child, sig);
    }
  };
  const auto reap = [](std::vector<pid_t>& children) {
    std::erase_if(children, [](pid_t child) {
      const pid_t done = ::waitpid(child, nullptr, WNOHANG);
      // waitpid returns 0 for a child still running, which stays in the list. ECHILD means it was
      // reaped elsewhere, so it is dropped too.
      return done == child || (done < 0 && errno == ECHILD);
    });
  };
  std::vector<pid_t> children = child_processes();
  if (children.empty()) return;
  signal_all(children, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (reap(children); !children.empty() && std::chrono::steady_clock::now() < deadline; reap(children)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (children.empty()) return;
  signal_all(children, SIGKILL);
  // SIGKILL cannot be handled or ignored, so this blocking wait collects the remaining children
  // instead of leaving zombies.
  for (const pid_t child : children) ::waitpid(child, nullptr, 0);
}

}  // namespace velka::platform
