// Test helpers: programs started without a shell, output to a file, and
// waits on conditions with a deadline.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velka::upload::testing {

// Polls `ready` every 10 ms until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Child {
 public:
  // Starts `argv`, standard output and error into `output` (when given).
  Child(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& output = std::nullopt) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
      posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }

  // The exit code once the child ended within `limit`; nothing otherwise.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    if (!status_) {
      int status = 0;
      const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
      if (!ended) return std::nullopt;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }
  // SIGTERM unless it ended already; its exit code once it has ended.
  std::optional<int> terminate(std::chrono::milliseconds limit) {
    if (pid_ > 0 && !status_ && !wait(std::chrono::milliseconds(0))) ::kill(pid_, SIGTERM);
    return wait(limit);
  }
  void stop() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
      }
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace velka::upload::testing
