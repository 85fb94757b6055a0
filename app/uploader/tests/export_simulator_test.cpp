// The exported uploader against the simulated board: the Linux build of
// the template, reading the payload of the exported Windows file, programs
// the ATmega2560 through the official Mega boot loader running in avrsim
// (UART0 on a pseudo-terminal that resets the processor when opened), and
// the programmed firmware then runs and sends monitoring frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <support/fs.hpp>
#include <velka/monitor/frame.hpp>
#include <velka/shell/folders.hpp>
#include <velka/uploader/export_job.hpp>
#include <velkac/project_reader/load.hpp>

#include "child_process.hpp"
#include "tool_run.hpp"

namespace velka::uploader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using upload::testing::Child;
using upload::testing::read_bytes;

constexpr const char* kBootLoader =
    "/usr/share/arduino/hardware/arduino/avr/bootloaders/stk500v2/stk500boot_v2_mega2560.hex";

// avrsim with the boot loader in an erased flash; its control lines on a
// pipe, stopped with "quit".
class SimulatedBoard {
 public:
  SimulatedBoard() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {VELKA_AVRSIM, "--bootloader", kBootLoader, "--reset-on-open"};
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
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;
  ~SimulatedBoard() {
    if (pid_ > 0) {
      const std::string quit = "quit\n";
      if (::write(control_, quit.data(), quit.size()) < 0) ::kill(pid_, SIGKILL);
      ::close(control_);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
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

// The first monitoring frame on the port within the limit.
std::optional<monitor::MonitorFrame> first_frame(const std::string& port, std::chrono::seconds limit) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios tty{};
  ::tcgetattr(fd, &tty);
  ::cfmakeraw(&tty);
  tty.c_cc[VMIN] = 0;
  tty.c_cc[VTIME] = 1;
  ::tcsetattr(fd, TCSANOW, &tty);
  std::vector<std::uint8_t> buffer;
  std::optional<monitor::MonitorFrame> found;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t chunk[512];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) buffer.insert(buffer.end(), chunk, chunk + got);
    for (;;) {
      const monitor::FrameScanResult scan = monitor::scan_monitor_frame(buffer);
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

TEST(SimulatedBoard, TheExportedUploaderProgramsTheBoardWhoseProgramThenSendsFrames) {
  ASSERT_TRUE(fs::exists(VELKA_UPLOADER_TEMPLATE)) << "the Windows template needs mingw-w64 (scripts/setup)";
  const fs::path root = upload::testing::fresh_dir("uploader-sim");
  auto config = shell::write_arduino_cli_config(root / "config", root / "data", fs::path(VELKA_SOURCE_DIR));
  ASSERT_TRUE(config) << config.error();
  ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_PATH, 1);

  ExportInputs in;
  auto text = support::read_file(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  ASSERT_TRUE(text);
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  in.project = std::move(*project);
  in.board_id = in.project.board.target;
  in.out_dir = (root / "out").string();
  fs::create_directories(root / "out");
  in.boards_dir = VELKA_SOURCE_DIR "/boards";
  in.template_path = VELKA_UPLOADER_TEMPLATE;
  in.context.data_dir = root / "data";
  in.context.library_dir = shell::user_library_dir(root / "config", root / "data");
  in.context.config_file = *config;
  in.sketch_root = root / "sketches";
  in.verify_after_upload = true;
  const UploaderResult exported = export_uploader(in);
  ::unsetenv("VELKA_ARDUINO_CLI");
  ASSERT_TRUE(exported.success) << exported.log;

  SimulatedBoard board;
  ASSERT_FALSE(board.port.empty()) << "avrsim did not start";
  // The simulator runs at its own pace: time-outs that allow for a slow one.
  Child uploader({VELKA_UPLOADER_EXE, "--payload", *exported.output_path, "--port", board.port, "--timeout-ms", "3000",
                  "--attempts", "20"},
                 root / "uploader.log");
  EXPECT_EQ(uploader.wait(300s), 0) << read_bytes(root / "uploader.log");
  const std::string log = read_bytes(root / "uploader.log");
  EXPECT_NE(log.find("Boot loader found (STK500v2)."), std::string::npos) << log;
  EXPECT_NE(log.find("Verifying flash: 100%"), std::string::npos) << log;
  EXPECT_NE(log.find("written and verified"), std::string::npos) << log;

  // Opening the port resets the board; after the boot loader's wait the
  // program runs and sends frames sized by the project's memory.
  const auto frame = first_frame(board.port, 30s);
  ASSERT_TRUE(frame) << "no monitoring frame";
  EXPECT_EQ(frame->snapshot.m.size(), 64u);
  EXPECT_EQ(frame->snapshot.d.size(), 32u);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace velka::uploader
