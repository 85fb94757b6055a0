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
#include <velka/startup/folders.hpp>
#include <velka/uploader/export_job.hpp>
#include <velkac/project_reader/load.hpp>

#include "boot_loader_board.hpp"
#include "child_process.hpp"
#include "tool_run.hpp"

namespace velka::uploader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using upload::testing::Child;
using upload::testing::read_bytes;

using monitor::testing::first_frame;
using SimulatedBoard = monitor::testing::BootLoaderBoard;

TEST(SimulatedBoard, TheExportedUploaderProgramsTheBoardWhoseProgramThenSendsFrames) {
  ASSERT_TRUE(fs::exists(VELKA_UPLOADER_TEMPLATE)) << "the Windows template needs mingw-w64 (scripts/setup)";
  const fs::path root = upload::testing::fresh_dir("uploader-sim");
  auto config = startup::write_arduino_cli_config(root / "config", root / "data", fs::path(VELKA_SOURCE_DIR));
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
  in.context.library_dir = startup::user_library_dir(root / "config", root / "data");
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
