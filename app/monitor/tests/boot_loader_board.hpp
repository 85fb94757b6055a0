// Test rig: the simulated ATmega2560 with the official mega boot loader in
// flash (tools/avrsim), UART0 on a pseudo-terminal that resets the
// processor when a client opens it, as a board's auto-reset does; and a
// reader for the first monitoring frame on a port. The test program
// defines VELKA_AVRSIM as the simulator's path.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <velka/monitor/frame.hpp>

namespace velka::monitor::testing {

inline constexpr const char* kMegaBootLoader =
    "/usr/share/arduino/hardware/arduino/avr/bootloaders/stk500v2/stk500boot_v2_mega2560.hex";

// Started with the given extra avrsim arguments; stopped with "quit".
class BootLoaderBoard {
 public:
  explicit BootLoaderBoard(std::vector<std::string> extra = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {VELKA_AVRSIM, "--bootloader", kMegaBootLoader, "--reset-on-open"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (::posix_spawn(&pid_, VELKA_AVRSIM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    control_ = in[1];
    output_ = ::fdopen(out[0], "r");
    for (std::string line; pid_ > 0 && !(line = read_line()).empty();) {
      if (line.starts_with("uart0 ")) port = line.substr(6);
      if (line == "ready") break;
    }
  }
  BootLoaderBoard(const BootLoaderBoard&) = delete;
  BootLoaderBoard& operator=(const BootLoaderBoard&) = delete;
  ~BootLoaderBoard() {
    if (pid_ > 0) {
      resume();
      if (command("quit").empty()) ::kill(pid_, SIGKILL);
      ::close(control_);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
  }

  // Ends the simulator at once, as pulling a board's cable does: its
  // terminal goes away while a client may still hold it open.
  void unplug() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(control_);
    pid_ = -1;
  }

  // Stops the simulator where it is, as a board whose boot loader hangs
  // or that browns out does: its terminal stays, nothing answers on it.
  void pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  // One control command and its answer line ("" when the simulator is gone).
  std::string command(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(control_, line.data(), line.size()) < 0) return "";
    return read_line();
  }

  std::string port;

 private:
  std::string read_line() {
    char buffer[512];
    if (output_ == nullptr || std::fgets(buffer, sizeof buffer, output_) == nullptr) return "";
    std::string line = buffer;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  pid_t pid_ = -1;
  int control_ = -1;
  FILE* output_ = nullptr;
};

// The first monitoring frame read from the port within the time limit.
inline std::optional<MonitorFrame> first_frame(const std::string& port, std::chrono::seconds limit) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios tty{};
  ::tcgetattr(fd, &tty);
  ::cfmakeraw(&tty);
  tty.c_cc[VMIN] = 0;
  tty.c_cc[VTIME] = 1;
  ::tcsetattr(fd, TCSANOW, &tty);
  std::vector<std::uint8_t> buffer;
  std::optional<MonitorFrame> found;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t chunk[512];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) buffer.insert(buffer.end(), chunk, chunk + got);
    for (;;) {
      const FrameScanResult scan = scan_monitor_frame(buffer);
      if (scan.consumed == 0) break;
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
      if (scan.frame) {
        found = scan.frame;
        break;
      }
    }
  }
  ::close(fd);
  return found;
}

}  // namespace velka::monitor::testing
