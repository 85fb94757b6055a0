// Two linked pseudo-terminals made by socat, and a stand-in board that
// writes its bytes to one end again and again until stopped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velka::build::peers {

class SocatPair {
 public:
  // `board` and `studio` become links to the two terminals.
  explicit SocatPair(const std::filesystem::path& dir) : board(dir / "board"), studio(dir / "studio") {
    std::filesystem::create_directories(dir);
    const std::string a = "pty,raw,echo=0,link=" + board.string();
    const std::string b = "pty,raw,echo=0,link=" + studio.string();
    const char* argv[] = {VELKA_SOCAT, a.c_str(), b.c_str(), nullptr};
    if (::posix_spawn(&pid_, VELKA_SOCAT, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;
  ~SocatPair() {
    stop_board();
    stop();
  }

  [[nodiscard]] bool ready() const { return std::filesystem::exists(board) && std::filesystem::exists(studio); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The board writes the pieces in turn, 20 ms apart, until stopped.
  void start_board(std::vector<std::string> pieces) {
    stop_board();
    writer_ = std::jthread([path = board, pieces = std::move(pieces)](std::stop_token stop) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return;
      while (!stop.stop_requested()) {
        for (const std::string& piece : pieces) {
          if (::write(fd, piece.data(), piece.size()) < 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pieces.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(fd);
    });
  }
  void stop_board() {
    if (writer_.joinable()) {
      writer_.request_stop();
      writer_.join();
    }
  }

  const std::filesystem::path board;
  const std::filesystem::path studio;

 private:
  pid_t pid_ = -1;
  std::jthread writer_;
};

}  // namespace velka::build::peers
