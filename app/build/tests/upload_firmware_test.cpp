// Real uploads: the upload job and the reset worker run the tool's
// stand-in, whose avrdude writes (and verifies) through the official mega
// boot loader running in the simulator on a pseudo-terminal; the uploaded
// program then runs and sends its monitoring frames. The port faults are
// real avrdude runs against a missing port, a port held exclusively by
// another process and a silent socat peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <support/fs.hpp>
#include <velka/build/compile_run.hpp>
#include <velka/build/reset_job.hpp>
#include <velka/build/reset_sketch.hpp>
#include <velka/build/upload_control.hpp>
#include <velka/build/upload_job.hpp>
#include <velka/monitor/frame.hpp>
#include <velka/startup/folders.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/project_reader/load.hpp>

#include "boot_loader_board.hpp"
#include "scripted_tool.hpp"
#include "socat_pair.hpp"

namespace velka::build {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using monitor::testing::first_frame;
using SimulatedBoard = monitor::testing::BootLoaderBoard;

// Stage events as "stage" or "stage:percent".
struct Stages {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::function<void(const std::string&)> on_event;
  StageSink sink() {
    return [this](const UploadStageEvent& e) {
      const std::string text = std::string(stage_text(e.stage)) + (e.percent ? ":" + std::to_string(*e.percent) : "");
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(mutex);
        seen.push_back(text);
        hook = on_event;
      }
      if (hook) hook(text);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class RealUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("upload-real-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto config = startup::write_arduino_cli_config(root / "config", root / "data", fs::path(VELKA_SOURCE_DIR));
    ASSERT_TRUE(config) << config.error();
    config_file = *config;
    ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_PATH, 1);

    auto text = support::read_file(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
    ASSERT_TRUE(text);
    auto project = velkac::load_project_toml(*text);
    ASSERT_TRUE(project);
    inputs.project = std::move(*project);
    inputs.board_id = inputs.project.board.target;
    inputs.boards_dir = VELKA_SOURCE_DIR "/boards";
    inputs.tool_folder = root / "data";
    inputs.libraries_dir = startup::user_library_dir(root / "config", root / "data");
    inputs.config_file = config_file;
    inputs.language = 1;
    inputs.sketch_root = root / "sketches";
    inputs.stages = stages.sink();
    inputs.control = &control;
  }
  void TearDown() override {
    ::unsetenv("VELKA_ARDUINO_CLI");
    if (!HasFailure()) fs::remove_all(root);
  }

  fs::path root;
  fs::path config_file;
  Stages stages;
  shell::UploadControl control;
  UploadJobInputs inputs;
};

// The write and verify percentages as avrdude's bars drew them: each run
// of one stage rises to 100.
void expect_rising_to_100(const std::vector<std::string>& seen, const std::string& stage) {
  int last = -1;
  int count = 0;
  for (const std::string& s : seen) {
    if (!s.starts_with(stage + ":")) continue;
    const int percent = std::stoi(s.substr(stage.size() + 1));
    EXPECT_GT(percent, last) << s;
    last = percent;
    ++count;
  }
  EXPECT_GE(count, 2) << stage;
  EXPECT_EQ(last, 100) << stage;
}

TEST_F(RealUpload, AVerifiedUploadRunsTheProgramThatThenSendsFrames) {
  SimulatedBoard board;
  ASSERT_FALSE(board.port.empty());
  inputs.port = board.port;
  inputs.verify = true;
  const UploadResult out = upload_job(inputs);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_TRUE(out.flashed);
  EXPECT_NE(out.log.find(" bytes of flash verified"), std::string::npos) << out.log;

  const std::vector<std::string> seen = stages.get();
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"transpile", "prepare", "compile", "write"}));
  EXPECT_EQ(seen.back(), "done:100");
  // Writes first, then verifies, nothing else in between.
  const auto first_verify = std::find_if(seen.begin(), seen.end(), [](const std::string& s) { return s.starts_with("verify"); });
  ASSERT_NE(first_verify, seen.end());
  for (auto it = seen.begin() + 4; it != first_verify; ++it) EXPECT_TRUE(it->starts_with("write:")) << *it;
  for (auto it = first_verify; it != seen.end() - 1; ++it) EXPECT_TRUE(it->starts_with("verify:")) << *it;
  expect_rising_to_100(seen, "write");
  expect_rising_to_100(seen, "verify");

  // Opening the port resets the board; after the boot loader's wait the
  // program runs and sends frames sized by the project's memory.
  const auto frame = first_frame(board.port, 20s);
  ASSERT_TRUE(frame) << "no monitoring frame";
  EXPECT_EQ(frame->snapshot.m.size(), 64u);
  EXPECT_EQ(frame->snapshot.d.size(), 32u);
}

TEST_F(RealUpload, ACancelDuringTheWriteEndsAvrdude) {
  // At the board's own pace, so that the write lasts long enough to be cut.
  SimulatedBoard board({"--realtime"});
  ASSERT_FALSE(board.port.empty());
  inputs.port = board.port;
  std::promise<void> writing;
  std::once_flag once;
  stages.on_event = [&](const std::string& s) {
    if (s.starts_with("write:")) std::call_once(once, [&] { writing.set_value(); });
  };
  std::jthread canceller([&, started = writing.get_future()]() mutable {
    if (started.wait_for(300s) == std::future_status::ready) cancel_upload(control);
  });
  const UploadResult out = upload_job(inputs);
  EXPECT_TRUE(out.cancelled) << out.log;
  EXPECT_FALSE(out.success);
  EXPECT_FALSE(out.flashed);
  EXPECT_EQ(out.error, "Upload was cancelled.");
  EXPECT_NE(out.log.find("\n[arduino-cli upload exit 1]\n\nUpload was cancelled by the user.\n"), std::string::npos)
      << out.log;
  EXPECT_TRUE(out.log.ends_with("Upload was cancelled by the user.\n"));
  EXPECT_EQ(stages.get().back(), "cancelled");
}

// The erase sketch uploaded through the boot loader; opening the port for
// the wait resets the board, the sketch erases the EEPROM that was full of
// data and reports its size.
TEST_F(RealUpload, TheEraseSketchRunsAndTheWaitGetsItsCount) {
  const fs::path eeprom = root / "eeprom.bin";
  fs::create_directories(root);
  peers::write_file_text(eeprom, std::string(512, '\x5a') + std::string(4096 - 512, '\xff'));
  SimulatedBoard board({"--realtime", "--eeprom", eeprom.string()});
  ASSERT_FALSE(board.port.empty());

  EventEmitter emitter;
  ResetJobContext ctx;
  ctx.config_file = config_file;
  ctx.stages = stages.sink();
  ctx.port = board.port;
  ctx.tool_folder = root / "data";
  ctx.output = &emitter;
  ctx.control = &control;
  ctx.language = 1;
  const UploadResult out = reset_and_wait_eeprom(inputs.project, "plc2560", VELKA_SOURCE_DIR "/boards",
                                                 root / "sketches", ctx, true);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_TRUE(out.log.ends_with("\nEEPROM reset complete: " + board.port + " (4096 bytes set to 0xFF)\n")) << out.log;
  ASSERT_EQ(board.command("eeprom-save"), "ok");
  EXPECT_EQ(peers::read_file_text(eeprom), std::string(4096, '\xff'));
}

// Whether this process has the port open (the EEPROM wait holds it).
bool holds(const std::string& port) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link;
    if (fs::read_symlink(fd.path(), link) == port) return true;
  }
  return false;
}

// The board's cable pulled while it is written: the simulator ends at once
// and its terminal goes while avrdude holds it (a tool that then reads the
// hung-up terminal for ever). The upload, the program reset and the EEPROM
// erase each answer that the board was disconnected, with the tool's last
// lines in the log and nothing claimed as flashed; the erase also when the
// board goes while its wait listens. A board plugged in again then takes
// an upload.
TEST_F(RealUpload, ABoardUnpluggedWhileWrittenIsToldAndANewOneTakesTheNextUpload) {
  enum class Job { Upload, Reset, Erase };
  struct Case {
    const char* what;
    Job job;
    std::string unplug_at;  // the first stage event that starts with this
    bool in_wait;
  };
  const std::vector<Case> cases = {
      {"upload", Job::Upload, "write:", false},
      {"program reset", Job::Reset, "write:", false},
      {"EEPROM erase while written", Job::Erase, "write:", false},
      {"EEPROM erase while its wait listens", Job::Erase, "eeprom", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Paced at a sixteenth of its clock, so that the write lasts seconds.
    SimulatedBoard board({"--realtime", "--freq", "1000000"});
    ASSERT_FALSE(board.port.empty());
    reset_upload_control(control);
    Stages seen;
    std::promise<void> reached;
    std::once_flag once;
    seen.on_event = [&](const std::string& s) {
      if (s.starts_with(c.unplug_at)) std::call_once(once, [&] { reached.set_value(); });
    };
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> unplugged_at;
    std::atomic<bool> answered{false};
    std::jthread puller([&, at = reached.get_future()] {
      while (!answered && at.wait_for(100ms) != std::future_status::ready) {
      }
      if (answered) return;
      if (c.in_wait) {
        for (int i = 0; i < 1000 && !holds(board.port); ++i) std::this_thread::sleep_for(10ms);
      }
      std::lock_guard lock(mutex);
      unplugged_at = std::chrono::steady_clock::now();
      board.unplug();
    });

    auto answer = std::async(std::launch::async, [&] {
      if (c.job == Job::Upload) {
        UploadJobInputs in = inputs;
        in.port = board.port;
        in.stages = seen.sink();
        return upload_job(in);
      }
      ResetJobContext ctx;
      ctx.config_file = config_file;
      ctx.stages = seen.sink();
      ctx.port = board.port;
      ctx.tool_folder = root / "data";
      ctx.control = &control;
      ctx.language = 1;
      return reset_and_wait_eeprom(inputs.project, "plc2560", VELKA_SOURCE_DIR "/boards", root / "sketches", ctx,
                                   c.job == Job::Erase);
    });
    // The answer must come: a run that waited on the dead terminal would
    // wait for ever, so a minute after the unplug Cancel ends it.
    while (answer.wait_for(100ms) != std::future_status::ready) {
      std::lock_guard lock(mutex);
      if (unplugged_at && std::chrono::steady_clock::now() > *unplugged_at + 60s) {
        ADD_FAILURE() << "no answer within 60 s of the unplug";
        cancel_upload(control);
        break;
      }
    }
    const UploadResult out = answer.get();
    const auto answered_at = std::chrono::steady_clock::now();
    answered = true;
    puller.join();
    {
      std::lock_guard lock(mutex);
      ASSERT_TRUE(unplugged_at) << "not unplugged: " << out.log;
      std::printf("[ figure ] %s: answered %lld ms after the unplug\n", c.what,
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(answered_at - *unplugged_at).count()));
    }
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(final_stage_of(out).stage, UploadStage::Failed);
    if (c.in_wait) {
      // The erase program is on the board; its wait was cut short.
      EXPECT_TRUE(out.flashed);
      const std::string text = "The board was disconnected before it confirmed the EEPROM reset (port: " +
                               board.port + "). The erase program was uploaded, but the EEPROM may be only partly "
                               "erased. Reconnect the board and run Reset EEPROM again.";
      EXPECT_EQ(out.error, text);
      EXPECT_TRUE(out.log.ends_with("\nwarning: " + text + "\n")) << out.log;
      continue;
    }
    EXPECT_FALSE(out.flashed);
    const std::string text = "The board was disconnected during the upload (port: " + board.port +
                             "). What was written to the board may be incomplete. Reconnect the board, refresh the "
                             "port list and try again.";
    EXPECT_EQ(out.error, text);
    // avrdude's own lines up to the end, then the exit and the message.
    EXPECT_NE(out.log.find("Writing | "), std::string::npos) << out.log;
    EXPECT_TRUE(out.log.ends_with("\n[arduino-cli upload exit 1]\n\n" + text + "\n")) << out.log;
    if (c.job == Job::Upload) {
      EXPECT_EQ(seen.get().back(), "failed");
    }
  }

  // Plugged in again: a new board (its terminal may well get the old
  // number) takes the next upload.
  SimulatedBoard again;
  ASSERT_FALSE(again.port.empty());
  reset_upload_control(control);
  inputs.port = again.port;
  const UploadResult next = upload_job(inputs);
  EXPECT_TRUE(next.success) << next.log;
  EXPECT_TRUE(next.flashed);
}

// A boot loader file that is not what it claims stops the simulator with
// the line at fault.
// The board stops answering partway through the write while its port
// stays (the simulator stopped where it was, its terminal open): avrdude
// would retry for ever; the run is ended once it has made no progress for
// the stall limit and tells so, with nothing claimed as flashed.
TEST_F(RealUpload, ABoardThatStopsAnsweringDuringTheWriteIsToldWithinTheBound) {
  SimulatedBoard board({"--realtime", "--freq", "1000000"});
  ASSERT_FALSE(board.port.empty());
  inputs.port = board.port;
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> paused_at;
  stages.on_event = [&](const std::string& s) {
    if (!s.starts_with("write:") || std::stoi(s.substr(6)) < 10) return;
    std::lock_guard lock(mutex);
    if (paused_at) return;
    board.pause();
    paused_at = std::chrono::steady_clock::now();
  };
  auto answer = std::async(std::launch::async, [&] { return upload_job(inputs); });
  // A run that is not ended would retry for ever: Cancel ends it well past the bound.
  const auto limit = kUploadStallLimit + 40s;
  while (answer.wait_for(100ms) != std::future_status::ready) {
    std::lock_guard lock(mutex);
    if (paused_at && std::chrono::steady_clock::now() > *paused_at + limit) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms of the stop";
      cancel_upload(control);
      break;
    }
  }
  const UploadResult out = answer.get();
  const auto answered_at = std::chrono::steady_clock::now();
  board.resume();
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(paused_at) << out.log;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(answered_at - *paused_at);
    std::printf("[ figure ] answered %lld ms after the board stopped answering (stall limit %lld ms)\n",
                static_cast<long long>(took.count()), static_cast<long long>(kUploadStallLimit.count()));
    EXPECT_GE(took, kUploadStallLimit);
    // The watch looks every 100 ms; the ending and the tool's exit follow.
    EXPECT_LT(took, kUploadStallLimit + 5s);
  }
  EXPECT_FALSE(out.success);
  EXPECT_FALSE(out.flashed);
  EXPECT_FALSE(out.cancelled);
  const std::string text = "The board stopped answering during the upload (port: " + board.port +
                           "). What was written to the board may be incomplete. Reset or reconnect the board and "
                           "try again.";
  EXPECT_EQ(out.error, text);
  EXPECT_NE(out.log.find("Writing | "), std::string::npos) << out.log;
  EXPECT_TRUE(out.log.ends_with("\n[arduino-cli upload exit 1]\n\n" + text + "\n")) << out.log;
  EXPECT_EQ(stages.get().back(), "failed");
}

// The largest sample written and verified at a sixteenth of the board's
// clock, so that the write lasts long: slow, but never cut by the stall
// limit. The longest time between two progress events is the figure.
TEST_F(RealUpload, ASlowButHealthyWriteOfTheLargestSampleIsNotCut) {
  // The sample whose program is the largest (its flash as the build tells it).
  const std::string largest = "modbus_slave.vk2";
  auto text = support::read_file(VELKA_SOURCE_DIR "/tests/projects/" + largest);
  ASSERT_TRUE(text);
  auto project = velkac::load_project_toml(*text);
  ASSERT_TRUE(project);
  inputs.project = std::move(*project);
  inputs.board_id = inputs.project.board.target;
  inputs.verify = true;
  SimulatedBoard board({"--realtime", "--freq", "1000000"});
  ASSERT_FALSE(board.port.empty());
  inputs.port = board.port;
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> first, last;
  std::chrono::steady_clock::duration longest{};
  stages.on_event = [&](const std::string& s) {
    if (!s.starts_with("write:") && !s.starts_with("verify:")) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (last) longest = std::max(longest, now - *last);
    if (!first) first = now;
    last = now;
  };
  const UploadResult out = upload_job(inputs);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_TRUE(out.flashed);
  EXPECT_NE(out.log.find(" bytes of flash verified"), std::string::npos) << out.log;
  std::lock_guard lock(mutex);
  ASSERT_TRUE(first && last);
  std::printf("[ figure ] %s: write and verify %lld ms, longest time without progress %lld ms (stall limit %lld ms)\n",
              largest.c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()),
              static_cast<long long>(kUploadStallLimit.count()));
}

TEST(BootLoaderMode, ABrokenHexFileIsRefusedWithItsLine) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("bad-hex-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {":020000023000CC\n:10E000000D9489F10D94B2F10D94B2F10D94B2F128\n", ":2: checksum mismatch"},
      {":020000023000CC\nE000\n", ":2: a record starts with ':'"},
      {":01000000\n", ":1: malformed record"},
      {":00000001FF\n", "no data records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    peers::write_file_text(dir / "boot.hex", c.text);
    const std::string command = std::string(VELKA_AVRSIM) + " --bootloader '" + (dir / "boot.hex").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_NE(output.find(c.error), std::string::npos) << output;
  }
  fs::remove_all(dir);
}

// Both sketches compile for every shipped board, with the option modules
// of a board that has module menus.
TEST_F(RealUpload, TheResetSketchesCompileForEveryShippedBoard) {
  velkac::ModuleConfig modules;
  modules.x = 1;
  modules.y = 1;
  modules.f = 1;
  for (const auto& entry : fs::directory_iterator(VELKA_SOURCE_DIR "/boards")) {
    if (entry.path().extension() != ".toml" || entry.path().stem() == "order") continue;
    const std::string id = entry.path().stem().string();
    auto board = velkac::load_board_file(VELKA_SOURCE_DIR "/boards", id);
    ASSERT_TRUE(board) << id;
    const velkac::ModuleConfig* with = board->arduino_cli.module_menus.empty() ? nullptr : &modules;
    for (const bool erase : {false, true}) {
      SCOPED_TRACE(id + (erase ? " erase" : " reset"));
      const std::string name(erase ? kEraseSketchName : kResetSketchName);
      const std::string fqbn = velkac::build_board_fqbn(*board, with, {});
      auto dir = prepare_reset_sketch_dir(root / "sketches", fqbn, name,
                                          {{name + ".ino", build_reset_sketch(*board, with, erase)}});
      ASSERT_TRUE(dir);
      CompileRequest request;
      request.tool = VELKA_ARDUINO_CLI_PATH;
      request.fqbn = fqbn;
      request.sketch_dir = *dir;
      request.config_file = config_file;
      auto run = run_arduino_cli_compile(request);
      ASSERT_TRUE(run) << run.error();
      EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
    }
  }
}

// avrdude's own failures, each run for real (at the same time, as the
// silent peer takes avrdude half a minute), and the text each maps to.
// A program too large for the board stops before the write, told with its
// sizes: memory areas the linker cannot place, and a program past the flash
// the tool allows.
TEST_F(RealUpload, AProgramThatDoesNotFitIsToldAndNotWritten) {
  inputs.port = "/dev/ttyVELKA-NONE";
  inputs.project.memory.m_count = 9000;
  const UploadResult sram = upload_job(inputs);
  EXPECT_FALSE(sram.success);
  EXPECT_FALSE(sram.flashed);
  ASSERT_TRUE(sram.sram_overflow) << sram.log;
  EXPECT_EQ(sram.error, sram.sram_overflow);
  EXPECT_TRUE(sram.sram_overflow->starts_with("Not enough SRAM: needs ")) << *sram.sram_overflow;
  EXPECT_NE(sram.sram_overflow->find(" B / board SRAM 8192 B ("), std::string::npos) << *sram.sram_overflow;
  EXPECT_EQ(sram.log.find("arduino-cli upload"), std::string::npos) << sram.log;

  inputs.project.memory.m_count = 64;
  std::string tables = "#include <avr/pgmspace.h>\n";
  for (int i = 0; i < 9; ++i) tables += "const uint8_t t" + std::to_string(i) + "[29000] PROGMEM = {1};\n";
  tables += "volatile uint8_t t_sink;\nvoid read_tables() { t_sink = 0";
  for (int i = 0; i < 9; ++i) tables += " + pgm_read_byte(&t" + std::to_string(i) + "[0])";
  tables += "; }\n";
  inputs.project.code.push_back({"tables", velkac::CodeLanguage::Cpp, tables});
  std::string& main = inputs.project.code.at(0).content;
  main.insert(main.find("void loop() {"), "void read_tables();\n\n");
  main.insert(main.find("void loop() {") + 13, "\n  read_tables();");
  const UploadResult flash = upload_job(inputs);
  EXPECT_FALSE(flash.flashed);
  ASSERT_TRUE(flash.flash_overflow) << flash.log;
  EXPECT_EQ(flash.error, flash.flash_overflow);
  EXPECT_TRUE(flash.flash_overflow->starts_with("Not enough program memory (flash): the program takes "))
      << *flash.flash_overflow;
  EXPECT_NE(flash.flash_overflow->find(" B / board flash 253952 B ("), std::string::npos) << *flash.flash_overflow;
  EXPECT_EQ(flash.log.find("arduino-cli upload"), std::string::npos) << flash.log;
}

TEST_F(RealUpload, PortFaultsFromAvrdudeMapToTheirTexts) {
  inputs.port = "/dev/ttyVELKA-NONE";
  const UploadResult missing_run = upload_job(inputs);  // compiles once for all three
  ASSERT_TRUE(missing_run.error);
  EXPECT_EQ(*missing_run.error, "Port '/dev/ttyVELKA-NONE' not found. Reconnect the board and refresh the port list.");
  const fs::path sketch = inputs.sketch_root / std::to_string(::getpid()) /
                          sketch_project_key(inputs.project.project.name, inputs.board_id) / "main";
  const std::string fqbn = "velka:avr:plc2560:rx1=rx64,rx2=rx64,rx3=rx64";

  // A port held exclusively: avrdude runs without the right to pass over
  // the lock, as a user's would.
  peers::SocatPair held_pair(root / "held");
  ASSERT_TRUE(held_pair.ready());
  const int holder = ::open(held_pair.studio.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  const fs::path unprivileged = root / "unprivileged-cli";
  peers::write_file_text(unprivileged, std::string("#!/bin/sh\nexec setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin -- ") +
                                           VELKA_ARDUINO_CLI_PATH + " \"$@\"\n");
  fs::permissions(unprivileged, fs::perms::owner_all);

  // A peer that takes everything and answers nothing.
  peers::SocatPair silent_pair(root / "silent");
  ASSERT_TRUE(silent_pair.ready());

  const auto upload = [&](fs::path tool, std::string port) {
    UploadRunRequest request;
    request.tool = std::move(tool);
    request.fqbn = fqbn;
    request.port = std::move(port);
    request.sketch_dir = sketch;
    request.config_file = config_file;
    auto run = run_arduino_cli_upload(request);
    return run ? classify_upload_failure(request.port, run->exit_code == 0 ? "exit 0" : run->stderr_text, 1)
               : run.error();
  };
  auto busy = std::async(std::launch::async, upload, unprivileged, held_pair.studio.string());
  auto silent = std::async(std::launch::async, upload, fs::path(VELKA_ARDUINO_CLI_PATH), silent_pair.studio.string());
  EXPECT_EQ(busy.get(), "Cannot access port '" + held_pair.studio.string() +
                            "'. Check whether the serial monitor or another program is using the port.");
  EXPECT_EQ(silent.get(), "The board is not responding. Check the cable connection and retry after resetting the "
                          "board (port: " + silent_pair.studio.string() + ").");
  ::close(holder);
}

}  // namespace
}  // namespace velka::build
