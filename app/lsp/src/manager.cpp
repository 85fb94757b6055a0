// The language-server process: found, started once per application in its
// own process group, stopped with its children, and fed framed messages.
#include <velka/lsp/manager.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <support/text.hpp>
#include <velka/lsp/framing.hpp>
#include <velka/lsp/stderr_log.hpp>
#include <velka/platform/process.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/log.hpp>

extern char** environ;

namespace velka::shell {

// One frame at a time: a send waits for its turn until its deadline. A mutex
// and a condition variable, not std::timed_mutex: libstdc++ 12 takes that
// one with pthread_mutex_clocklock, which ThreadSanitizer does not follow,
// so what the lock orders would be invisible to it. (Timed lockable, for
// std::unique_lock.)
class FrameLock {
 public:
  bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!free_.wait_until(lock, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

// One started language server (see manager.hpp).
struct LanguageServer {
  pid_t pid = -1;
  platform::UniqueFd stdin_fd;  // non-blocking write end
  // A byte here wakes a send that waits for the server to read.
  platform::UniqueFd wake_read;
  platform::UniqueFd wake_write;
  FrameLock write_lock;  // one frame at a time
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::shared_ptr<std::atomic<bool>> exit_reported;
  std::shared_ptr<std::function<void()>> on_exit;
  // Set by the reader when the server's output has ended.
  std::shared_ptr<std::atomic<bool>> output_ended;

  std::mutex process_mutex;  // over reaped and status
  bool reaped = false;
  int status = 0;

  LanguageServer() = default;
  LanguageServer(const LanguageServer&) = delete;
  LanguageServer& operator=(const LanguageServer&) = delete;
  ~LanguageServer();

  // Without waiting: the wait status once the process has ended, nothing
  // while it runs or when its state cannot be read.
  std::optional<int> try_wait() {
    std::lock_guard lock(process_mutex);
    if (reaped) return status;
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r != pid) return std::nullopt;
    reaped = true;
    status = st;
    return status;
  }

  void wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write.get(), &byte, 1);
  }
};

}  // namespace velka::shell

namespace velka::lsp {

namespace fs = std::filesystem;
using shell::LanguageServer;

namespace {

constexpr std::string_view kTarget = "velka_studio_lib::lsp::manager";

// The detached threads of servers (reader, logger, the waiter of a
// released process) still running, for tests that end their application.
struct ThreadCount {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
};
ThreadCount& thread_count() {
  static ThreadCount* count = new ThreadCount;  // outlives detached threads
  return *count;
}

template <class F>
void start_detached(F body) {
  {
    std::lock_guard lock(thread_count().mutex);
    ++thread_count().running;
  }
  std::thread([body = std::move(body)]() mutable {
    body();
    std::lock_guard lock(thread_count().mutex);
    --thread_count().running;
    thread_count().changed.notify_all();
  }).detach();
}

std::string errno_text(int error) { return std::strerror(error); }

// Forced end of the whole process group (the server and what it started).
void kill_tree(pid_t pid) {
  if (pid <= 1) return;
  if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
    log::warn(kTarget, "als pid={} 프로세스 트리 종료 실패: {}", pid, errno_text(errno));
  }
}

// The exit status as the interface sees it in a rejection.
std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    if (name != nullptr) return fmt::format("signal: {} (SIG{})", WTERMSIG(status), name);
    return fmt::format("signal: {}", WTERMSIG(status));
  }
  return fmt::format("wait status: {:#x}", unsigned(status));
}

bool wait_child_timeout(LanguageServer& server, std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (server.try_wait()) return true;
    {
      std::lock_guard lock(server.process_mutex);
      if (!server.reaped && ::kill(server.pid, 0) != 0 && errno == ESRCH) return false;  // not ours to read
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void stop_language_server(const std::shared_ptr<LanguageServer>& server) {
  server->stop_requested->store(true);
  server->wake();
  kill_tree(server->pid);
  if (wait_child_timeout(*server, std::chrono::seconds(5))) return;
  log::warn(kTarget, "als pid={} 종료 대기 5s 타임아웃 — 강제 kill 재시도", server->pid);
  kill_tree(server->pid);
  if (wait_child_timeout(*server, std::chrono::milliseconds(500))) return;
  log::warn(kTarget, "als pid={} 재시도 후에도 미종료 — detach 하고 진행(OS 정리로 위임)", server->pid);
}

// Takes the server out of the manager when it is still the one held.
void take_out_if_held(shell::LspManager& manager, const std::shared_ptr<LanguageServer>& server) {
  std::shared_ptr<LanguageServer> taken;
  std::lock_guard lock(manager.inner->mutex);
  if (manager.inner->server == server) taken = std::move(manager.inner->server);
}

void report_exit_once(const LanguageServer& server) {
  bool expected = false;
  if (!server.stop_requested->load() && server.exit_reported->compare_exchange_strong(expected, true)) {
    (*server.on_exit)();
  }
}

void read_lsp_stdout(const EventSink& events, const std::shared_ptr<std::atomic<bool>>& stop_requested,
                     const std::shared_ptr<std::atomic<bool>>& exit_reported,
                     const std::shared_ptr<std::function<void()>>& on_exit,
                     const std::shared_ptr<std::atomic<bool>>& output_ended, platform::UniqueFd out, pid_t pid) {
  FrameDecoder decoder;
  char buffer[8192];
  while (!stop_requested->load()) {
    const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t refused_before = decoder.refused();
    const auto messages = decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (decoder.refused() != refused_before) {
      log::warn(kTarget, "als pid={} 메시지가 {} 바이트를 넘어 버림", pid, kMaxMessageBytes);
    }
    for (const std::string& message : messages) {
      events("lsp:message", nlohmann::ordered_json{{"message", support::utf8_lossy(message)}});
    }
  }
  output_ended->store(true);
  bool expected = false;
  if (!stop_requested->load() && exit_reported->compare_exchange_strong(expected, true)) (*on_exit)();
}

struct Spawned {
  pid_t pid;
  platform::UniqueFd in;
  platform::UniqueFd out;
  platform::UniqueFd err;
};

std::expected<Spawned, std::string> spawn_server(const std::vector<std::string>& argv_text) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  platform::UniqueFd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  platform::UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  platform::UniqueFd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args.front().c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(errno_text(rc));
  ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  return Spawned{pid, std::move(in_write), std::move(out_read), std::move(err_read)};
}

// One write with SIGPIPE held back for this thread: a server that has gone
// answers EPIPE instead of ending the application.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size, int& error) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t n = ::write(fd, data, size);
  error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

enum class WriteEnd { Done, Failed, TimedOut, Woken };

struct WriteResult {
  WriteEnd end;
  int error = 0;
  std::size_t written = 0;
};

WriteResult write_bounded(LanguageServer& server, std::string_view frame,
                          std::chrono::steady_clock::time_point deadline) {
  WriteResult result{WriteEnd::Done};
  while (result.written < frame.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.end = WriteEnd::TimedOut;
      return result;
    }
    pollfd fds[2] = {{server.stdin_fd.get(), POLLOUT, 0}, {server.wake_read.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.end = WriteEnd::Failed;
      result.error = errno;
      return result;
    }
    if (ready == 0) continue;
    if (fds[1].revents != 0) {
      result.end = WriteEnd::Woken;
      return result;
    }
    int error = 0;
    const ssize_t n = write_no_sigpipe(server.stdin_fd.get(), frame.data() + result.written,
                                       frame.size() - result.written, error);
    if (n < 0 && (error == EINTR || error == EAGAIN)) continue;
    if (n <= 0) {
      result.end = WriteEnd::Failed;
      result.error = n == 0 ? EIO : error;
      return result;
    }
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace

}  // namespace velka::lsp

velka::shell::LanguageServer::~LanguageServer() {
  // Releasing the record ends what is left of the server's tree, as closing
  // its job would; the process is waited for off this thread.
  std::lock_guard lock(process_mutex);
  if (reaped || pid <= 1) return;
  lsp::kill_tree(pid);
  const pid_t child = pid;
  lsp::start_detached([child] {
    int st = 0;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
  });
}

namespace velka::lsp {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<fs::path, std::string> find_language_server(Which which, const fs::path& lsp_folder,
                                                          const EnvLookup& env) {
  const char* variable = which == Which::LanguageServer ? "VELKA_ARDUINO_LANGUAGE_SERVER" : "VELKA_CLANGD";
  const std::vector<std::string> parts = which == Which::LanguageServer
                                             ? std::vector<std::string>{"arduino-language-server"}
                                             : std::vector<std::string>{"clangd", "bin", "clangd"};
  auto is_file = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  if (auto value = env(variable)) {
    const fs::path path(*value);
    if (is_file(path)) return path;
    return std::unexpected(fmt::format("환경변수 {}가 {}를 가리키지만 그 파일이 없습니다.", variable, path.string()));
  }
  fs::path candidate = lsp_folder;
  std::string listed = "[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    candidate /= parts[i];
    listed += (i ? ", \"" : "\"") + parts[i] + "\"";
  }
  listed += "]";
  if (is_file(candidate)) return candidate;
  return std::unexpected(fmt::format("{} 을 찾지 못했습니다(env {} / {} 모두 부재).", listed, variable, candidate.string()));
}

fs::path lsp_folder() {
  if (auto exe = startup::exe_dir()) {
    std::error_code ec;
    if (fs::is_directory(*exe / "lsp", ec)) return *exe / "lsp";
  }
  return startup::lsp_resources_dev_dir();
}

std::expected<void, std::string> launch_language_server(shell::LspManager& manager, const LaunchRequest& request,
                                                        EventSink events) {
  std::lock_guard lock(manager.inner->mutex);
  if (std::shared_ptr<LanguageServer> old = std::move(manager.inner->server)) stop_language_server(old);

  auto spawned = spawn_server({request.language_server.string(), "-clangd", request.clangd.string(), "-cli",
                               request.arduino_cli.string(), "-cli-config", request.cli_config.string(), "-fqbn",
                               request.fqbn});
  if (!spawned) return std::unexpected("als spawn 실패: " + spawned.error());

  auto server = std::make_shared<LanguageServer>();
  server->pid = spawned->pid;
  server->stdin_fd = std::move(spawned->in);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string text = errno_text(errno);
    return std::unexpected("als spawn 실패: " + text);  // the record's release ends the process
  }
  server->wake_read = platform::UniqueFd(wake[0]);
  server->wake_write = platform::UniqueFd(wake[1]);
  server->stop_requested = std::make_shared<std::atomic<bool>>(false);
  server->exit_reported = std::make_shared<std::atomic<bool>>(false);
  server->output_ended = std::make_shared<std::atomic<bool>>(false);
  server->on_exit = std::make_shared<std::function<void()>>(
      [events] { events("lsp:exit", nlohmann::ordered_json{{"code", -1}}); });

  start_detached([events, stop = server->stop_requested, reported = server->exit_reported,
                  on_exit = server->on_exit, ended = server->output_ended,
                  out = std::make_shared<platform::UniqueFd>(std::move(spawned->out)), pid = server->pid]() mutable {
    read_lsp_stdout(events, stop, reported, on_exit, ended, std::move(*out), pid);
  });
  start_detached([path = request.error_log, err = std::make_shared<platform::UniqueFd>(std::move(spawned->err)),
                  pid = server->pid] { log_server_stderr(path, err->get(), static_cast<std::uint32_t>(pid)); });
  manager.inner->server = std::move(server);
  return {};
}

void stop_held_server(shell::LspManager& manager) {
  std::lock_guard lock(manager.inner->mutex);
  if (std::shared_ptr<LanguageServer> server = std::move(manager.inner->server)) stop_language_server(server);
}

std::expected<void, std::string> send_message(shell::LspManager& manager, std::string_view message,
                                              std::chrono::milliseconds time_limit) {
  std::shared_ptr<LanguageServer> server;
  {
    std::lock_guard lock(manager.inner->mutex);
    server = manager.inner->server;
  }
  if (!server) return std::unexpected("LSP 미실행");
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  const std::string unread = fmt::format("als stdin 기록 실패: 서버가 {} ms 안에 입력을 읽지 않음", time_limit.count());

  std::unique_lock writing(server->write_lock, std::defer_lock);
  if (!writing.try_lock_until(deadline)) return std::unexpected(unread);
  // A server whose output has ended is ending: its input may still take a
  // frame for a moment (the pipe outlives the output on the way out), but
  // nothing reads it any more. It is treated as the failed write it is.
  WriteResult result{WriteEnd::Failed, EPIPE};
  if (!server->output_ended->load() || !wait_child_timeout(*server, std::chrono::milliseconds(1000))) {
    result = write_bounded(*server, encode_frame(message), deadline);
  }
  switch (result.end) {
    case WriteEnd::Done:
      return {};
    case WriteEnd::Woken:
      return std::unexpected(std::string("als stdin 기록 실패: 서버 중지됨"));
    case WriteEnd::TimedOut:
      if (result.written == 0) return std::unexpected(unread);
      // Part of the frame went in: the server's input can no longer be
      // read as messages. It is ended like a server that died, so the
      // reader reports its end once and the interface can start another.
      take_out_if_held(manager, server);
      kill_tree(server->pid);
      return std::unexpected(unread + " — 서버 종료");
    case WriteEnd::Failed:
      break;
  }
  const std::string text = "als stdin 기록 실패: " + errno_text(result.error);
  // A broken pipe means the server's end closed, which its exit does; give
  // that exit the moment it needs to become visible.
  const bool ended = result.error == EPIPE ? wait_child_timeout(*server, std::chrono::milliseconds(1000))
                                           : server->try_wait().has_value();
  if (!ended) return std::unexpected(text);
  take_out_if_held(manager, server);
  report_exit_once(*server);
  return std::unexpected(fmt::format("als 종료 감지({}) — {}", exit_status_text(*server->try_wait()), text));
}

std::optional<pid_t> held_server_pid(shell::LspManager& manager) {
  std::lock_guard lock(manager.inner->mutex);
  if (!manager.inner->server) return std::nullopt;
  return manager.inner->server->pid;
}

bool wait_for_server_threads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(thread_count().mutex);
  return thread_count().changed.wait_for(lock, timeout, [] { return thread_count().running == 0; });
}

}  // namespace velka::lsp
