// The reset and erase worker and reset_program against the scripted tool,
// with the erase wait listening on a socat terminal where the test plays
// the board.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <velka/build/reset_job.hpp>
#include <velka/build/sketch_folder.hpp>
#include <velka/build/upload_control.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>

#include "job_rig.hpp"
#include "socat_pair.hpp"

namespace velka::build {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The full board name the worker builds for plc2560 when the project sets no receive buffers.
// folder() derives the sketch folder's key from it, so a change in the default options also moves
// the paths these tests look in.
constexpr const char* kFqbn = "velka:avr:plc2560:rx1=rx64,rx2=rx64,rx3=rx64";

// Collects what a run reports. Tests read it from a second thread while the worker still runs, so
// every access to the lists takes the mutex.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> stages;
  std::vector<std::string> output;
  StageSink sink() {
    // The callback keeps a pointer to this recorder, which must therefore stay in place and
    // outlive every run that uses it.
    return [this](const UploadStageEvent& e) {
      std::lock_guard lock(mutex);
      stages.push_back(stage_event_json(e).dump());
    };
  }
  EventEmitter emitter() {
    return [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      // Stage events also pass through an emitter; only output texts are kept here, decoded from
      // their JSON string.
      if (event == kOutputEvent) output.push_back(payload.get<std::string>());
    };
  }
  std::vector<std::string> stage_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    // The stages are stored as JSON text so that a test can compare whole events; the names are
    // read back out of it.
    for (const auto& s : stages) names.push_back(nlohmann::json::parse(s)["stage"]);
    return names;
  }
};

class ResetWorker : public peers::ScriptedToolRig {
 protected:
  void SetUp() override {
    // Must come first: it empties the root and creates the scripted tool that the answers below
    // are given to.
    open_rig("reset-job");
    tools->answer("compile", "Sketch uses 444 bytes.\n", "", 0);
    tools->answer("upload", "Writing | ################################################## | 100% 0.08s\n", "", 0);
    project.project.name = "Pump";
    // The emitter is kept in a member because the context takes its address; a temporary would be
    // gone before the run.
    emitter = recorder.emitter();
    ctx.config_file = root / "arduino-cli.yaml";
    ctx.stages = recorder.sink();
    ctx.port = "/dev/ttyACM7";
    ctx.tool_folder = root / "cache";
    ctx.output = &emitter;
    ctx.control = &control;
    // Language 1 is English, the language of the texts the tests below expect; the unplugged-board
    // test goes through the others.
    ctx.language = 1;
    // Short timings keep the tests that listen on a port brief.
    ctx.wait_timing = {600ms, 100ms, 50ms};
  }
  UploadResult run(bool erase, const std::string& board = "plc2560") {
    // The board comes from the shipped boards folder, while the sketches go under the scratch
    // root, so a run leaves nothing behind once TearDown has removed it.
    return reset_and_wait_eeprom(project, board, VELKA_SOURCE_DIR "/boards", root / "sketches", ctx, erase);
  }
  // The worker's layout: process id, then a key for the board variant, then the sketch's name. Two
  // sketches for one variant thus lie side by side.
  fs::path folder(const std::string& name) const {
    return root / "sketches" / std::to_string(::getpid()) / "program-reset" / reset_sketch_key(kFqbn) / name;
  }

  velkac::Project project;
  Recorder recorder;
  EventEmitter emitter;
  shell::UploadControl control;
  // Holds pointers to the emitter and control above, which are declared earlier and so outlive it.
  ResetJobContext ctx;
};

// The whole log is compared, so each wording change shows up here. Of the two write stages
// expected, one stems from the single bar the scripted upload prints; the other is the worker's
// own, sent without a percent line to cause it.
TEST_F(ResetWorker, AProgramResetUploadsTheEmptyProgram) {
  const UploadResult out = run(false);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_TRUE(out.flashed);
  ASSERT_EQ(out.files.size(), 1u);
  const std::string& text = out.files.at("velka_reset.ino");
  const fs::path dir = folder("velka_reset");
  EXPECT_EQ(peers::read_file_text(dir / "velka_reset.ino"), text);
  const std::string build = (dir / "build").string();
  EXPECT_EQ(out.log,
            "Reset program: uploading an empty program to VELKA PLC 2560 (all outputs OFF, retained values kept)\n"
            "  velka_reset.ino  (" + std::to_string(text.size()) + " bytes)\n"
            "\nUsing arduino-cli: " + tools->tool.string() + "\n"
            "Sketch directory: " + dir.string() + "\n\n"
            "$ arduino-cli compile --fqbn " + kFqbn + " --build-path " + build + " " + dir.string() + "\n"
            "Sketch uses 444 bytes.\n"
            "\n[arduino-cli compile exit 0]\n"
            "\n$ arduino-cli upload --fqbn " + kFqbn + " --port /dev/ttyACM7 --input-dir " + build + " " + dir.string() + "\n"
            "Writing | ################################################## | 100% 0.08s\n"
            "\n[arduino-cli upload exit 0]\n"
            "\nProgram reset complete: /dev/ttyACM7\n");
  // No libraries folder for the reset compile.
  const auto compile = tools->arguments("compile");
  EXPECT_EQ(std::count(compile.begin(), compile.end(), "--libraries"), 0);
  // The worker sends no final stage: the command does.
  EXPECT_EQ(recorder.stage_names(), (std::vector<std::string>{"prepare", "compile", "write", "write"}));
  // The command derives its closing stage from the result by this same function, so success is
  // announced as done at 100.
  EXPECT_EQ(final_stage_of(out), (UploadStageEvent{UploadStage::Done, 100, std::nullopt}));
}

// The second run must find the same folder, drop what does not belong to the sketch and keep the
// build folder with its contents, so that an earlier compile's output remains available.
TEST_F(ResetWorker, TheFolderIsReusedPerVariantAndCleaned) {
  ASSERT_TRUE(run(false).success);
  const fs::path dir = folder("velka_reset");
  peers::write_file_text(dir / "left-by-hand.txt", "x");
  // Stands for output left by an earlier compile, since the scripted answers only set text and
  // exit code.
  fs::create_directories(dir / "build" / "core");
  ASSERT_TRUE(run(false).success);
  EXPECT_FALSE(fs::exists(dir / "left-by-hand.txt"));
  EXPECT_TRUE(fs::exists(dir / "build" / "core"));
  EXPECT_TRUE(fs::exists(dir / "velka_reset.ino"));
}

TEST_F(ResetWorker, FailuresBeforeTheToolSendNoStage) {
  struct Case {
    std::string name;
    std::string board;
    std::optional<std::uint32_t> rx1;
    std::string error_part;
  };
  // Three ways to fail while the board is being prepared: a missing file, an id that would lead
  // out of the boards folder, and a receive buffer of 100 bytes that the board's options lack. The
  // boards folder is joined with the id, so the second case must be refused although the path
  // leads back to a real board.
  const std::vector<Case> cases = {
      {"no such board", "nope", std::nullopt, "No such file"},
      {"a board id outside the folder", "../boards/plc2560", std::nullopt, "board_id"},
      {"a receive buffer the board does not offer", "plc2560", 100, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, so the invalid size reaches only its own case.
    project.serial_buffers.serial1 = c.rx1;
    const UploadResult out = run(true, c.board);
    EXPECT_FALSE(out.success);
    // Stops the test here if there is no error, because the next lines read its text.
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find(c.error_part), std::string::npos) << *out.error;
    // The log holds this one line and nothing else, which shows that no heading or command had
    // been written yet.
    EXPECT_EQ(out.log, "error: " + *out.error + "\n");
    EXPECT_TRUE(out.files.empty());
    EXPECT_FALSE(out.flashed || out.cancelled);
  }
  // Checked after the loop, so it covers all three cases.
  EXPECT_TRUE(recorder.stage_names().empty());
  EXPECT_FALSE(tools->ran("compile"));
}

TEST_F(ResetWorker, ABusyPortIsClassifiedAndTheEraseDoesNotWait) {
  // Replaces the successful upload of SetUp with an error on the other stream and exit code 1.
  tools->answer("upload", "", "avrdude: ser_open(): can't open device \"/dev/ttyACM7\": Device or resource busy\n", 1);
  const auto started = std::chrono::steady_clock::now();
  const UploadResult out = run(true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(out.flashed);
  // The raw avrdude text is turned into advice that names the port.
  EXPECT_EQ(out.error,
            "Cannot access port '/dev/ttyACM7'. Check whether the serial monitor or another program is using the port.");
  const auto stages = recorder.stage_names();
  // A wait would have announced itself with an eeprom stage, as the run with a listening board
  // shows. A failed upload leaves no erase program to wait for.
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "eeprom"), 0);
}

TEST_F(ResetWorker, ACancelDuringTheCompileStopsBeforeTheUpload) {
  // The pause keeps the compile running long enough for the other thread to cancel in the middle
  // of it.
  tools->pause("compile", "0.4");
  std::jthread canceller([this] {
    // Waits until the tool has really started, for at most 500 x 10 ms = 5 s. Cancelling earlier
    // would test a different point of the run.
    for (int i = 0; i < 500 && !tools->ran("compile"); ++i) std::this_thread::sleep_for(10ms);
    cancel_upload(control);
  });
  const UploadResult out = run(false);
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.flashed);
  EXPECT_EQ(out.error, "Upload was cancelled.");
  // The compile still ends with exit 0: a cancel lets it finish and takes effect before the upload
  // starts.
  EXPECT_TRUE(out.log.ends_with("\n[arduino-cli compile exit 0]\n\nUpload was cancelled by the user.\n")) << out.log;
  EXPECT_FALSE(tools->ran("upload"));
}

class EraseWait : public ResetWorker {
 protected:
  void SetUp() override {
    // The base SetUp creates the root and fills the context; only then can the ports folder be
    // made and the port replaced.
    ResetWorker::SetUp();
    pair = std::make_unique<peers::SocatPair>(root / "ports");
    ASSERT_TRUE(pair->ready());
    ctx.port = pair->studio.string();
  }
  void TearDown() override {
    // The terminals are closed before the base removes the root their links lie in.
    pair.reset();
    ResetWorker::TearDown();
  }
  std::unique_ptr<peers::SocatPair> pair;
};

// The scripted upload never touches the port, so the only traffic is the board's line. Its number,
// 4096, is what the log repeats as the count of erased bytes.
TEST_F(EraseWait, TheBoardsCountEndsTheRun) {
  pair->start_board({"VELKA:EEPROM_ERASED:4096\r\n"});
  const UploadResult out = run(true);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_TRUE(out.flashed);
  EXPECT_TRUE(out.files.contains("velka_eeprom_reset.ino"));
  const std::string uploaded = "\nUpload complete: " + ctx.port +
                               " — the board is now erasing its EEPROM (up to about 20 seconds the first time). "
                               "Waiting up to 31 seconds for its completion signal. Do not power off the board.\n";
  const std::string erased = "\nEEPROM reset complete: " + ctx.port + " (4096 bytes set to 0xFF)\n";
  EXPECT_TRUE(out.log.ends_with(uploaded + erased)) << out.log;
  {
    // The lists are read directly here, not through stage_names, so the lock is taken by hand.
    std::lock_guard lock(recorder.mutex);
    // Guards the index size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(recorder.output.size(), 2u);
    EXPECT_EQ(recorder.output[recorder.output.size() - 2], uploaded);
    EXPECT_EQ(recorder.output.back(), erased);
    // The stage carries 20 seconds, the longest erase the user is told to expect, while the text
    // names the longer 31 seconds of waiting.
    EXPECT_EQ(recorder.stages.back(), R"({"stage":"eeprom","percent":null,"maxSecs":20})");
  }
  // The erase sketch has its own folder beside the program reset's.
  EXPECT_TRUE(fs::exists(folder("velka_eeprom_reset") / "velka_eeprom_reset.ino"));
}

// No board is started on the pair, so the completion line never comes and the cancel can end the
// wait.
TEST_F(EraseWait, ACancelDuringTheWaitLeavesTheProgramFlashed) {
  std::jthread canceller([this] {
    for (int i = 0; i < 1000; ++i) {
      {
        // The lock covers just the look at the list. Sleeping with it held would block the worker
        // from recording the very stage this loop waits for.
        std::lock_guard lock(recorder.mutex);
        if (!recorder.stages.empty() && recorder.stages.back().find("eeprom") != std::string::npos) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    cancel_upload(control);
  });
  const UploadResult out = run(true);
  EXPECT_FALSE(out.success);
  // The upload was finished before the cancel, so flashed stays true although the run counts as
  // neither successful nor complete.
  EXPECT_TRUE(out.flashed);
  EXPECT_TRUE(out.cancelled);
  const std::string text =
      "Stopped waiting for the EEPROM reset to finish. The board may still be erasing — keep it powered for up to "
      "about 20 seconds.";
  EXPECT_EQ(out.error, text);
  EXPECT_TRUE(out.log.ends_with("\n" + text + "\n")) << out.log;
  // Cancelled decides the final stage, even with a program on the board.
  EXPECT_EQ(final_stage_of(out).stage, UploadStage::Cancelled);
}

// Whether this process has the terminal behind `port` open.
bool holds(const fs::path& port) {
  std::error_code ec;
  // The port is a link, so it is resolved to the terminal itself, the form in which open
  // descriptors show up. A port that no longer exists counts as not held.
  const fs::path target = fs::canonical(port, ec);
  if (ec) return false;
  // On Linux this folder has one link for each descriptor the process has open.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link;
    // A descriptor may be closed between the listing and this read. The error then leaves an empty
    // path, which cannot match the resolved target.
    if (fs::read_symlink(fd.path(), link) == target) return true;
  }
  return false;
}

// The board unplugged while the wait listens (the terminal goes): the wait
// ends then, told in the user's language; the erase program stays flashed.
TEST_F(EraseWait, ABoardUnpluggedDuringTheWaitIsToldInTheUsersLanguage) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "EEPROM 초기화 완료를 확인하기 전에 보드 연결이 끊어졌습니다 (포트: {}). 초기화 프로그램은 올라갔지만 EEPROM "
          "이 일부만 지워졌을 수 있습니다. 보드를 다시 연결하고 EEPROM 초기화를 다시 실행하세요."},
      {1, "The board was disconnected before it confirmed the EEPROM reset (port: {}). The erase program was uploaded, "
          "but the EEPROM may be only partly erased. Reconnect the board and run Reset EEPROM again."},
      {2, "EEPROM 初期化の完了を確認する前にボードの接続が切れました (ポート: {})。初期化プログラムは書き込まれましたが、"
          "EEPROM が一部しか消去されていない可能性があります。ボードを接続し直し、EEPROM 初期化を再実行してください。"},
  };
  for (const auto& [language, form] : cases) {
    SCOPED_TRACE(language);
    // Each language gets its own pair in its own folder, because the round ends by stopping it.
    // The fixture's pair stays unused here.
    peers::SocatPair board(root / ("unplugged-" + std::to_string(language)));
    ASSERT_TRUE(board.ready());
    ctx.port = board.studio.string();
    ctx.language = language;
    std::jthread unplug([&] {
      // Stopping the pair before the worker has opened it would lead to the missing-port warning
      // instead. The thread therefore waits until this process holds the terminal, for at most
      // 2000 x 10 ms = 20 s.
      for (int i = 0; i < 2000 && !holds(board.studio); ++i) std::this_thread::sleep_for(10ms);
      board.stop();
    });
    const UploadResult out = run(true);
    unplug.join();
    // The form is picked from the table at run time, so fmt cannot check it while compiling and
    // needs the runtime wrapper.
    const std::string text = fmt::format(fmt::runtime(form), ctx.port);
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.flashed);
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.error, text);
    // The log says warning, not error, because the upload itself succeeded.
    EXPECT_TRUE(out.log.ends_with("\nwarning: " + text + "\n")) << out.log;
    EXPECT_EQ(final_stage_of(out).stage, UploadStage::Failed);
  }
}

TEST_F(EraseWait, AMissingPortIsAWarningWithTheUploadDone) {
  // The scripted upload does not open the port, so it succeeds and the missing path shows only
  // when the wait tries to listen.
  ctx.port = (root / "gone").string();
  const UploadResult out = run(true);
  EXPECT_FALSE(out.success);
  EXPECT_TRUE(out.flashed);
  EXPECT_FALSE(out.cancelled);
  const std::string text = "Could not open " + ctx.port +
                           " to confirm the EEPROM reset (No such file or directory). The upload finished and the "
                           "board may be erasing its EEPROM — keep it powered for up to about 20 seconds.";
  EXPECT_EQ(out.error, text);
  EXPECT_TRUE(out.log.ends_with("\nwarning: " + text + "\n")) << out.log;
  EXPECT_EQ(final_stage_of(out).stage, UploadStage::Failed);
}

// reset_program through the dispatcher.
class ResetCommand : public peers::WithCommands<ResetWorker> {
 protected:
  // Sends the command and blocks for its answer. The command builds its own context, so the
  // fixture contributes the scripted tool and folders, not its recorder.
  std::pair<bool, std::string> call(const nlohmann::json& arguments) { return wait(start("reset_program", arguments)); }
  // Only boardId follows the parameter; the project's own target stays plc2560, so an unknown
  // board is refused on account of boardId alone.
  nlohmann::json args(const std::string& board) const {
    return {{"project", {{"project", {{"name", "Pump"}, {"format_version", 2}, {"created", "c"}, {"modified", "m"}}},
                         {"board", {{"target", "plc2560"}}}}},
            {"boardId", board},
            {"port", "/dev/ttyACM7"},
            {"boardsDir", VELKA_SOURCE_DIR "/boards"}};
  }
};

TEST_F(ResetCommand, RepliesWithTheResultAndTheFinalStage) {
  const auto [ok, json] = call(args("plc2560"));
  ASSERT_TRUE(ok) << json;
  const auto reply = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  // Parsed as ordered_json because plain json would sort the keys and hide their order in the
  // reply.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "log", "files", "error", "sram_overflow", "flash_overflow",
                                            "warnings", "cancelled", "flashed"}));
  EXPECT_EQ(reply["success"], true) << reply["log"];
  EXPECT_TRUE(reply["sram_overflow"].is_null());
  EXPECT_TRUE(reply["files"].contains("velka_reset.ino"));
  // Read as soon as the answer is in, so the command must send its final stage before it replies.
  EXPECT_EQ(stage_payloads().back(), R"({"stage":"done","percent":100,"maxSecs":null})");
  // Korean without a language in the settings; no verify unless asked.
  const auto upload = tools->arguments("upload");
  EXPECT_EQ(upload.back(), "ARDUINO_LOCALE=ko");
  EXPECT_EQ(std::count(upload.begin(), upload.end(), "--verify"), 0);
}

// Two kinds of failure are kept apart. A run that fails is a normal reply with success false;
// arguments that cannot be decoded reject the call itself.
TEST_F(ResetCommand, ABoardThatDoesNotExistIsAFailedReplyNotARejection) {
  const auto [ok, json] = call(args("nope"));
  ASSERT_TRUE(ok) << json;
  EXPECT_EQ(nlohmann::json::parse(json)["success"], false);
  // The complete list: the worker sends no stage when it fails before the tool, so the command's
  // closing one stands alone.
  EXPECT_EQ(stage_payloads(), (std::vector<std::string>{R"({"stage":"failed","percent":null,"maxSecs":null})"}));

  auto bad = args("plc2560");
  bad["eraseEeprom"] = "yes";
  const auto [bad_ok, text] = call(bad);
  EXPECT_FALSE(bad_ok);
  // The rejection is itself a JSON string, so the quotes inside it are escaped once more.
  EXPECT_EQ(text,
            "\"invalid args `eraseEeprom` for command `reset_program`: invalid type: string \\\"yes\\\", expected a "
            "boolean\"");
  // Neither the failed run nor the rejected call may keep a lock, or the next build or serial
  // connection would be shut out.
  EXPECT_TRUE(app.state<shell::BuildLock>().lock.try_lock());
  EXPECT_TRUE(app.state<shell::SerialState>().port_lock.try_lock());
}

}  // namespace
}  // namespace velka::build
