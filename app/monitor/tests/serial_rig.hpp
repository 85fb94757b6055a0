// Rigs for the session tests: a host that records events and lets a test
// wait for them, a studio (application handle, runtime, SerialState) that
// runs commands through the dispatcher, and socat pseudo-terminal pairs
// with the far end written by the test as a scripted board.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/platform/host.hpp>
#include <velka/platform/runtime.hpp>
#include <velka/shell/app.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>

#include "event_host.hpp"
#include "fake_host.hpp"

extern char** environ;

namespace velka::monitor::testing {

using shell::testing::Event;
using shell::testing::EventHost;

// The application handle with a runtime and the serial state, and calls
// through the dispatcher that wait for their answer.
class Studio {
 public:
  explicit Studio(std::filesystem::path config)
      : config_(std::move(config)),
        app(host, runtime,
            shell::FolderSource{[this] { return std::expected<std::filesystem::path, std::string>(config_); },
                                [this] { return std::expected<std::filesystem::path, std::string>(config_); }}) {
    app.manage(std::make_shared<shell::SerialState>());
  }
  ~Studio() {
    // The session goes before the host and runtime it emits through.
    auto& state = app.state<shell::SerialState>();
    std::shared_ptr<shell::SerialSession> session;
    {
      std::lock_guard lock(state.mutex);
      session = std::move(state.session);
    }
  }

  struct Answer {
    bool ok = false;
    nlohmann::ordered_json value;
  };
  std::shared_ptr<shell::testing::Captured> start(const std::string& command, const nlohmann::json& arguments) {
    auto captured = std::make_shared<shell::testing::Captured>();
    platform::Request request{command, "main", arguments, shell::testing::capture(captured)};
    shell::dispatch_command(app, request);
    return captured;
  }
  static Answer wait(const std::shared_ptr<shell::testing::Captured>& captured,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(captured->mutex);
        if (captured->done) return {captured->ok, nlohmann::ordered_json::parse(captured->json)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {false, "no answer"};
  }
  Answer call(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object()) {
    return wait(start(command, arguments));
  }

  std::filesystem::path config_;
  EventHost host;
  platform::Runtime runtime{2, 8};
  shell::App app;
};

// socat joining two pseudo-terminals: `studio` for the session, `peer` for
// the scripted board. Killing socat takes both away.
class SocatPair {
 public:
  explicit SocatPair(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    studio = (dir_ / "studio").string();
    peer = (dir_ / "peer").string();
    const std::string a = "pty,raw,echo=0,link=" + studio;
    const std::string b = "pty,raw,echo=0,link=" + peer;
    const char* argv[] = {VELKA_SOCAT, a.c_str(), b.c_str(), nullptr};
    if (::posix_spawn(&pid_, VELKA_SOCAT, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    for (int i = 0; i < 1000 && !(std::filesystem::exists(studio) && std::filesystem::exists(peer)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;
  ~SocatPair() {
    close_peer();
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ready() const { return pid_ > 0 && std::filesystem::exists(studio) && std::filesystem::exists(peer); }

  // The board's end, raw.
  bool open_peer() {
    peer_fd_ = ::open(peer.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer_fd_ < 0) return false;
    termios tio{};
    ::tcgetattr(peer_fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(peer_fd_, TCSANOW, &tio);
    return true;
  }
  bool send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(peer_fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(std::string_view text) { return send(std::vector<std::uint8_t>(text.begin(), text.end())); }
  // What the studio wrote, as far as it has arrived within `wait`.
  std::vector<std::uint8_t> receive(std::size_t want, std::chrono::milliseconds wait) {
    std::vector<std::uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      std::uint8_t buffer[256];
      ::fcntl(peer_fd_, F_SETFL, O_NONBLOCK);
      const ssize_t n = ::read(peer_fd_, buffer, sizeof buffer);
      if (n > 0)
        got.insert(got.end(), buffer, buffer + n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
  int peer_fd() const { return peer_fd_; }
  void close_peer() {
    if (peer_fd_ >= 0) ::close(peer_fd_);
    peer_fd_ = -1;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string studio;
  std::string peer;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int peer_fd_ = -1;
};

inline std::filesystem::path scratch_dir(const std::string& name) {
  return std::filesystem::path(::testing::TempDir()) / ("velka-serial-" + std::to_string(::getpid()) + "-" + name);
}

}  // namespace velka::monitor::testing
