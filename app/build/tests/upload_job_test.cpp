// The upload job and upload_sketch against a scripted tool that records
// its arguments and answers each subcommand with prepared output: the log
// and stages in their order, the failure texts, cancel at every stage, and
// the locks that keep uploads, builds and serial opens apart.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <velka/build/upload_command.hpp>
#include <velka/build/upload_control.hpp>
#include <velka/build/upload_job.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>

#include "job_rig.hpp"
#include "socat_pair.hpp"

namespace velka::build {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the upload job and its command against a scripted tool, so that each test chooses the
// output, exit code and delay of a compile or an upload without a board. One fixture calls
// upload_job directly; the stage sink and the control in its inputs are how a test follows the
// progress and cancels. The other starts commands through the dispatcher, where the settings file,
// the build and port locks and the clearing of the cancel flag come into play. The tool leaves a
// file of arguments per subcommand and a list of run times, and tests wait for these to know how
// far a run has got before they act.
constexpr const char* kFqbn = "velka:avr:plc2560:rx1=rx64,rx2=rx64,rx3=rx64";

using peers::read_file_text;
using peers::write_file_text;

// Waits up to 20 s for a condition.
template <class F>
bool eventually(F&& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more check after the last sleep, so a condition that turned true during that sleep still
  // counts.
  return condition();
}

// Stage events as "stage" or "stage:percent", collected from any thread.
struct Stages {
  // Guards seen, which the sink fills while a canceller thread may be reading it through get().
  std::mutex mutex;
  std::vector<std::string> seen;
  StageSink sink() {
    // The sink keeps a pointer to this object, so the object must outlive every job that was given
    // the sink.
    return [this](const UploadStageEvent& e) {
      std::lock_guard lock(mutex);
      seen.push_back(std::string(stage_text(e.stage)) + (e.percent ? ":" + std::to_string(*e.percent) : ""));
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock, so callers can search it while more events arrive.
    return seen;
  }
};

// The tool: per subcommand ($1) its output files, exit code and an
// optional pause; each run appends its arguments, and its start and end
// times in nanoseconds, to runs.txt.
class ScriptedTool : public peers::ScriptedToolRig {
 protected:
  void SetUp() override {
    open_rig("upload-job");
    tool = tools->tool;
    // By default both subcommands succeed; a test replaces only the answer it wants to differ.
    answer("compile", "Sketch uses 100 bytes.\n", "", 0);
    answer("upload", kAvrdudeOut, "", 0);

    inputs.project.project.name = "Pump";
    inputs.project.board.target = "plc2560";
    inputs.project.code = {{"main", velkac::CodeLanguage::Ino, "void setup() {}\nvoid loop() {}\n"}};
    inputs.board_id = "plc2560";
    inputs.port = "/dev/ttyACM7";
    inputs.boards_dir = VELKA_SOURCE_DIR "/boards";
    inputs.tool_folder = root / "cache";
    inputs.language = 1;
    inputs.sketch_root = root / "sketches";
    inputs.stages = stages.sink();
    inputs.control = &control;
  }
  void answer(const std::string& command, std::string_view out, std::string_view err, int exit_code) {
    tools->answer(command, out, err, exit_code);
  }
  // With once set, the pause is used up by a single run and later runs go straight through.
  void pause(const std::string& command, std::string_view seconds, bool once = false) {
    tools->pause(command, seconds, once);
  }
  std::vector<std::string> arguments(const std::string& command) { return tools->arguments(command); }
  // The sketch folder the job is expected to use: the sketch root, this process's id, the key made
  // from project name and board id, then main. The name and id here have to match the ones set in
  // SetUp, or the path checks compare against the wrong folder.
  fs::path folder() const {
    return inputs.sketch_root / std::to_string(::getpid()) / sketch_project_key("Pump", "plc2560") / "main";
  }

  // What avrdude writes for a verified upload: each bar grows without a
  // line end and ends with its line feed.
  static constexpr const char* kAvrdudeOut =
      "avrdude: writing 2020 bytes flash ...\n\n"
      "Writing | #########################                          | 50% 0.04s"
      "\rWriting | ################################################## | 100% 0.08s\n\n"
      "avrdude: verifying flash memory against main.ino.hex\n\n"
      "Reading | ################################################## | 100% 0.13s\n\n"
      "avrdude done.  Thank you.\n";

  fs::path tool;
  shell::UploadControl control;
  Stages stages;
  UploadJobInputs inputs;
};

TEST_F(ScriptedTool, AVerifiedUploadLogsEveryStepAndEndsDone) {
  inputs.verify = true;
  inputs.config_file = root / "arduino-cli.yaml";
  const UploadResult out = upload_job(inputs);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_TRUE(out.flashed);
  EXPECT_FALSE(out.cancelled);
  EXPECT_FALSE(out.error);
  // The sketch on disk and the one handed back in the result must be the same text.
  EXPECT_EQ(read_file_text(folder() / "main.ino"), out.files.at("main.ino"));

  const std::string build = (folder() / "build").string();
  // The last entry is not an argument: it is the locale the tool ran with, recorded after its
  // arguments. Language 1 gives en.
  EXPECT_EQ(arguments("upload"),
            (std::vector<std::string>{"upload", "--verbose", "--verify", "--fqbn", kFqbn, "--port", "/dev/ttyACM7",
                                      "--config-file", (root / "arduino-cli.yaml").string(), "--input-dir", build,
                                      folder().string(), "ARDUINO_LOCALE=en"}));
  const std::string tail = std::string("$ arduino-cli compile --fqbn ") + kFqbn + " --build-path " + build + " " +
                           folder().string() + "\nSketch uses 100 bytes.\n\n[arduino-cli compile exit 0]\n";
  // Searched for anywhere in the log, because the upload's part follows it.
  EXPECT_NE(out.log.find(tail), std::string::npos) << out.log;
  // The logged command is shorter than the real one: --verbose and the --config-file pair are
  // passed to the tool, as checked above, but do not appear in the log.
  const std::string upload = std::string("\n$ arduino-cli upload --verify --fqbn ") + kFqbn +
                             " --port /dev/ttyACM7 --input-dir " + build + " " + folder().string() + "\n" +
                             kAvrdudeOut + "\n[arduino-cli upload exit 0]\n\nUpload complete: /dev/ttyACM7\n";
  EXPECT_TRUE(out.log.ends_with(upload)) << out.log;
  // The plain "write" marks the start of the stage. The two Writing bars then give 50 and 100, and
  // the Reading bar that follows counts as the verify, giving verify:100.
  EXPECT_EQ(stages.get(), (std::vector<std::string>{"transpile", "prepare", "compile", "write", "write:50",
                                                    "write:100", "verify:100", "done:100"}));

  const auto reply = upload_result_json(out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  // The keys are compared in sequence, so the reply has to keep the order in which they were
  // inserted; an object sorted by key would begin with cancelled.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "log", "files", "error", "sram_overflow", "flash_overflow",
                                            "warnings", "cancelled", "flashed"}));
}

// A board id is checked before any file is opened: one that climbs out of
// the boards folder reaches no board file there, however it is spelt.
TEST_F(ScriptedTool, ABoardIdOutsideTheBoardsFolderIsRefusedBeforeAnyFile) {
  fs::create_directories(root / "boards");
  // A valid board file just outside the boards folder. Since it exists and could be loaded, a
  // refusal must come from the check of the id and not from a missing file.
  fs::copy_file(VELKA_SOURCE_DIR "/boards/plc2560.toml", root / "outside.toml");
  inputs.boards_dir = root / "boards";
  // Three ways to the same file: a relative climb, an absolute path (joining a std::filesystem
  // path with an absolute one drops the folder in front), and a climb that begins with the name of
  // a real board.
  for (const std::string& id : std::vector<std::string>{"../outside", (root / "outside").string(), "plc2560/../../outside"}) {
    SCOPED_TRACE(id);
    // Emptied for each id, as the exact comparison below must see the events of this run only.
    stages.seen.clear();
    inputs.board_id = id;
    const UploadResult out = upload_job(inputs);
    EXPECT_FALSE(out.success);
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("board_id"), std::string::npos) << *out.error;
    EXPECT_EQ(out.log, "error: " + *out.error + "\n");
    EXPECT_TRUE(out.files.empty());
    EXPECT_EQ(stages.get(), (std::vector<std::string>{"transpile", "failed"}));
  }
  // Checked after the loop, so it covers all three ids: the tool was not started for any of them.
  EXPECT_FALSE(fs::exists(root / "tool" / "compile.args"));
}

TEST_F(ScriptedTool, FailedUploadsAreClassifiedFromTheErrorOutputOnly) {
  struct Case {
    std::string out;
    std::string err;
    std::string error;
  };
  // The first case has unusual capitals, so matching ignores case. The second holds both a
  // verification error and a timeout, and the verification text must win, which fixes the order of
  // the checks. The last puts telling words in the normal output only, and they must not be used:
  // the answer is the general text.
  const std::vector<Case> cases = {
      {"", "avrdude: ser_open(): can't open device: Access Is Denied\n",
       "Cannot access port '/dev/ttyACM7'. Check whether the serial monitor or another program is using the port."},
      {"", "avrdude: verification error, first mismatch\nstk500v2_recv(): timeout\n",
       "Verification after upload failed — the board contents differ from the program. Upload again."},
      {"", "avrdude stk500v2_ReceiveMessage() error: timeout\n",
       "The board is not responding. Check the cable connection and retry after resetting the board (port: "
       "/dev/ttyACM7)."},
      {"", "cannot open port /dev/ttyACM7: No such file or directory\n",
       "Port '/dev/ttyACM7' not found. Reconnect the board and refresh the port list."},
      {"timeout\nnot found\nin use\n", "", "arduino-cli upload failed. Check the log above for errors."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    stages.seen.clear();
    answer("upload", c.out, c.err, 1);
    const UploadResult out = upload_job(inputs);
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(out.flashed);
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(out.log.ends_with("\n[arduino-cli upload exit 1]\n\n" + c.error + "\n")) << out.log;
    EXPECT_EQ(stages.get().back(), "failed");
  }
  // The same in the other languages, with the port inserted.
  EXPECT_EQ(classify_upload_failure("COM3", "PERMISSION DENIED", 0),
            "포트 'COM3'에 접근할 수 없습니다. 시리얼 모니터나 다른 프로그램이 포트를 점유 중인지 확인하세요.");
  // Being out of sync gets the same answer as a timeout: the board is not responding.
  EXPECT_EQ(classify_upload_failure("COM3", "out of sync", 2),
            "ボードが応答しません。ケーブルの接続を確認し、ボードをリセットしてから再試行してください (ポート: COM3)。");
}

// A board that stopped answering while its port stayed, in each language.
TEST(UploadTexts, ABoardThatStoppedAnsweringIsToldInEachLanguage) {
  EXPECT_EQ(board_stalled_text(0, "COM3"),
            "업로드 중에 보드가 응답을 멈췄습니다 (포트: COM3). 보드에 쓴 내용은 완전하지 않을 수 있습니다. 보드를 reset "
            "하거나 다시 연결한 뒤 다시 시도하세요.");
  EXPECT_EQ(board_stalled_text(1, "COM3"),
            "The board stopped answering during the upload (port: COM3). What was written to the board may be "
            "incomplete. Reset or reconnect the board and try again.");
  EXPECT_EQ(board_stalled_text(2, "COM3"),
            "アップロード中にボードが応答しなくなりました (ポート: COM3)。ボードへの書き込みは不完全な可能性があります。"
            "ボードをリセットするか接続し直してから再試行してください。");
}

TEST_F(ScriptedTool, ACancelDuringTheCompileStopsBeforeTheUpload) {
  // Half a second in which the canceller can act while the compile is still running.
  pause("compile", "0.5");
  // The arguments file appears once the compile has started, so the cancel falls inside its pause.
  // The jthread joins when the test ends, before the fixture's members go.
  std::jthread canceller([this] {
    eventually([this] { return fs::exists(root / "tool" / "compile.args"); });
    cancel_upload(control);
  });
  const UploadResult out = upload_job(inputs);
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.flashed);
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.error, "Upload was cancelled.");
  // The budget check's line stands between the compile's exit and the cancel.
  EXPECT_NE(out.log.find("[arduino-cli compile exit 0]\n"), std::string::npos) << out.log;
  // The compile was not cut short, as its exit 0 is in the log; the cancel takes effect after it,
  // before the upload starts.
  EXPECT_TRUE(out.log.ends_with("\n\nUpload was cancelled by the user.\n")) << out.log;
  EXPECT_FALSE(fs::exists(root / "tool" / "upload.args"));
  EXPECT_EQ(stages.get(), (std::vector<std::string>{"transpile", "prepare", "compile", "cancelled"}));
}

TEST_F(ScriptedTool, ACompileThatFailsIsReportedEvenWhenACancelCame) {
  answer("compile", "", "main.ino:1: error: boom\nError during build: exit status 1\n", 1);
  // The flag is set before the job starts. The compile still runs, and its failure is reported in
  // place of the cancel.
  cancel_upload(control);
  const UploadResult out = upload_job(inputs);
  EXPECT_FALSE(out.cancelled);
  EXPECT_EQ(out.error, "arduino-cli compile failed. Check the log above for errors.");
  EXPECT_EQ(stages.get().back(), "failed");
}

TEST_F(ScriptedTool, ACancelDuringTheWriteEndsTheToolAndReportsTheCancel) {
  // An unfinished bar without a line end. A full bar has 50 marks, so each is worth 2 percent and
  // four marks give write:8, the event the canceller waits for.
  answer("upload", "Writing | ####", "", 0);
  pause("upload", "30");
  std::jthread canceller([this] {
    eventually([this] {
      const auto seen = stages.get();
      return std::find(seen.begin(), seen.end(), "write:8") != seen.end();
    });
    cancel_upload(control);
  });
  const auto started = std::chrono::steady_clock::now();
  const UploadResult out = upload_job(inputs);
  // Well below the tool's 30 s pause, so the run was ended and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.flashed);
  EXPECT_EQ(out.error, "Upload was cancelled.");
  // The partial bar stays in the log, and a run ended by a cancel is shown with exit 1 although
  // the scripted answer was 0.
  EXPECT_TRUE(out.log.ends_with("Writing | ####\n\n[arduino-cli upload exit 1]\n\nUpload was cancelled by the user.\n"))
      << out.log;
  EXPECT_EQ(stages.get().back(), "cancelled");
}

TEST_F(ScriptedTool, FailuresBeforeTheToolLeaveOneErrorLine) {
  inputs.board_id = "nope";
  const UploadResult missing = upload_job(inputs);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.log, "error: " + *missing.error + "\n");
  // With an unknown board no sketch could be generated, so there are no files to hand back.
  EXPECT_TRUE(missing.files.empty());

  // A tool that cannot start.
  inputs.board_id = "plc2560";
  ::setenv("VELKA_ARDUINO_CLI", (root / "tool").c_str(), 1);  // a folder, no tool
  const UploadResult none = upload_job(inputs);
  EXPECT_FALSE(none.success);
  // Here the board is known and the sketch was generated before the tool was tried, so the files
  // are returned although the tool could not start.
  EXPECT_FALSE(none.files.empty());
  EXPECT_FALSE(fs::exists(root / "tool" / "compile.args"));
}

// upload_sketch through the dispatcher.
class UploadCommand : public peers::WithCommands<ScriptedTool> {
 protected:
  std::vector<std::string> stage_events() {
    std::vector<std::string> out;
    for (const std::string& payload : stage_payloads()) out.push_back(nlohmann::json::parse(payload)["stage"]);
    return out;
  }
  std::vector<std::pair<std::string, long long>> runs() { return tools->runs(); }
  // A complete set of arguments, built anew on each call so that a test can drop or add a key
  // without touching the others. The verifyAfterUpload key is left out, which means no verify.
  nlohmann::json args() const {
    return {{"project",
             {{"project", {{"name", "Pump"}, {"format_version", 2}, {"created", "c"}, {"modified", "m"}}},
              {"board", {{"target", "plc2560"}}},
              {"code", {{{"name", "main"}, {"language", "ino"}, {"content", "void setup() {}\nvoid loop() {}\n"}}}}}},
            {"boardId", "plc2560"},
            {"port", "/dev/ttyACM7"},
            {"boardsDir", VELKA_SOURCE_DIR "/boards"}};
  }
};

TEST_F(UploadCommand, RepliesWithTheResultAndSendsTheStages) {
  const auto [ok, json] = wait(start("upload_sketch", args()));
  ASSERT_TRUE(ok) << json;
  const auto reply = nlohmann::json::parse(json);
  EXPECT_EQ(reply["success"], true) << reply["log"];
  EXPECT_EQ(reply["flashed"], true);
  // No verify, Korean (the settings have no language), the studio's
  // configuration file.
  const auto upload = arguments("upload");
  // Without --verify the arguments run upload, --verbose, --fqbn and its value, --port and its
  // value, so --config-file stands at index 6.
  EXPECT_EQ(std::count(upload.begin(), upload.end(), "--verify"), 0);
  EXPECT_EQ(upload.back(), "ARDUINO_LOCALE=ko");
  EXPECT_EQ(upload[6], "--config-file");
  EXPECT_EQ(stage_events().front(), "transpile");
  EXPECT_EQ(stage_events().back(), "done");
  // Both locks must be free again once the reply has arrived, or the next build, upload or serial
  // open would be held up.
  EXPECT_TRUE(app.state<shell::BuildLock>().lock.try_lock());
  EXPECT_TRUE(app.state<shell::SerialState>().port_lock.try_lock());
}

TEST_F(UploadCommand, ArgumentsAndTheToolConfigurationRejectWithoutAStage) {
  auto bad = args();
  bad.erase("port");
  const auto [ok, text] = wait(start("upload_sketch", bad));
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "\"invalid args `port` for command `upload_sketch`: command upload_sketch missing required key port\"");

  // A folder where the tool configuration file goes: it cannot be written.
  fs::create_directories(root / "data" / "arduino-cli.yaml");
  // The arguments are complete this time, so the rejection comes from writing the tool
  // configuration, which is still ahead of the first stage.
  const auto [cfg_ok, cfg] = wait(start("upload_sketch", args()));
  EXPECT_FALSE(cfg_ok);
  EXPECT_TRUE(cfg.starts_with("\"cli-config 보장 실패: ")) << cfg;
  EXPECT_TRUE(stage_events().empty());
  // A rejected command must not leave either lock held.
  EXPECT_TRUE(app.state<shell::BuildLock>().lock.try_lock());
  EXPECT_TRUE(app.state<shell::SerialState>().port_lock.try_lock());
}

TEST_F(UploadCommand, TheSettingsLanguageChoosesTheTextsAndTheToolLocale) {
  fs::create_directories(root / "config");
  // Written before the command starts, as the language is taken from this file and decides both
  // the error text and the tool's locale.
  write_file_text(root / "config" / "settings.toml", "[app]\nlanguage = \"ja\"\n");
  answer("upload", "", "avrdude: ser_open(): can't open device: Port Busy\n", 1);
  auto a = args();
  a["verifyAfterUpload"] = true;
  const auto [ok, json] = wait(start("upload_sketch", a));
  // An upload that fails is still a successful command: the failure is told inside the reply. Only
  // faults ahead of the job, such as a missing argument, reject the command.
  ASSERT_TRUE(ok) << json;
  const auto reply = nlohmann::json::parse(json);
  EXPECT_EQ(reply["error"],
            "ポート '/dev/ttyACM7' にアクセスできません。シリアルモニタや他のプログラムがポートを使用していないか確認してください。");
  const auto upload = arguments("upload");
  EXPECT_EQ(upload.back(), "ARDUINO_LOCALE=ja");
  EXPECT_EQ(upload[2], "--verify");
}

// Two uploads, a build and a held port: each waits for the one before, and
// the tool runs never overlap.
TEST_F(UploadCommand, UploadsWaitForEachOtherForABuildAndForThePort) {
  pause("upload", "0.3");
  {
    // The test takes the port lock itself, standing in for an open serial connection.
    auto port = app.state<shell::SerialState>().port_lock.try_lock();
    ASSERT_TRUE(port);
    auto first = start("upload_sketch", args());
    std::this_thread::sleep_for(200ms);  // a chance to start, which it must not take
    EXPECT_FALSE(done(first));
    // No stage and no tool run: the upload waits for the port before it does any work, the
    // transpile included.
    EXPECT_TRUE(stage_events().empty());
    EXPECT_FALSE(fs::exists(root / "tool" / "runs.txt"));
    port->unlock();
    EXPECT_EQ(nlohmann::json::parse(wait(first).second)["success"], true);
  }
  // Drops the runs of the first part, so that the timeline checked below begins with the build.
  tools->forget_runs();
  pause("compile", "0.3");
  // The build holds the lock first: its compile has started before the
  // uploads are asked for.
  auto build = start("build_sketch", args());
  ASSERT_TRUE(eventually([&] { return !runs().empty(); }));
  auto one = start("upload_sketch", args());
  auto two = start("upload_sketch", args());
  for (const auto& c : {build, one, two}) {
    const auto [ok, json] = wait(c);
    ASSERT_TRUE(ok) << json;
    EXPECT_EQ(nlohmann::json::parse(json)["success"], true) << json;
  }
  const auto timeline = runs();
  ASSERT_EQ(timeline.size(), 10u);  // build: compile; each upload: compile and upload
  // The entries are read in pairs, a start at i and its end at i + 1. With ten entries i takes 0,
  // 2, 4, 6 and 8; at 8 there is no next pair and the inner check is skipped. Each end being no
  // later than the following start means that no two runs overlapped, whichever upload went first.
  for (std::size_t i = 0; i + 1 < timeline.size(); i += 2) {
    EXPECT_TRUE(timeline[i].first.starts_with("start ")) << i;
    EXPECT_TRUE(timeline[i + 1].first.starts_with("end ")) << i;
    EXPECT_LE(timeline[i].second, timeline[i + 1].second);
    if (i + 2 < timeline.size()) {
      EXPECT_LE(timeline[i + 1].second, timeline[i + 2].second);
    }
  }
}

// A cancel pressed while a second upload waits reaches the running one;
// the waiting one then starts with the flag cleared and succeeds.
TEST_F(UploadCommand, ACancelReachesTheRunningUploadNotTheWaitingOne) {
  // Only the first upload pauses, long enough to be cancelled while it runs.
  pause("upload", "5", true);
  auto first = start("upload_sketch", args());
  // Once this file exists the first upload is past its compile and inside the tool, holding the
  // locks the second one needs.
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "tool" / "upload.args"); }));
  auto second = start("upload_sketch", args());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done(second));
  // The cancel is answered while the first upload still holds its locks, so it must not wait for
  // them; otherwise that upload would finish normally and the check of its cancelled field would
  // fail.
  const auto cancel = wait(start("cancel_upload", nlohmann::json::object()));
  EXPECT_EQ(cancel.second, "null");
  const auto a = nlohmann::json::parse(wait(first).second);
  const auto b = nlohmann::json::parse(wait(second).second);
  EXPECT_EQ(a["cancelled"], true);
  EXPECT_EQ(b["cancelled"], false);
  EXPECT_EQ(b["success"], true) << b["log"];
}

// A board unplugged while the tool writes it (the terminal's node goes):
// the answer tells it in the settings' language, nothing is flashed, the
// tool's lines are kept; the next upload, to the board plugged in again,
// runs as ever.
TEST_F(UploadCommand, ABoardUnpluggedDuringTheWriteIsToldInTheUsersLanguage) {
  struct Case {
    const char* language;
    std::string before_port;
    std::string after_port;
  };
  // The port is known only once its terminal pair exists, so each text is kept as the part before
  // the port and the part after it.
  const std::vector<Case> cases = {
      {"ko", "업로드 중에 보드 연결이 끊어졌습니다 (포트: ",
       "). 보드에 쓴 내용은 완전하지 않을 수 있습니다. 보드를 다시 연결하고 포트 목록을 새로고침한 뒤 다시 시도하세요."},
      {"en", "The board was disconnected during the upload (port: ",
       "). What was written to the board may be incomplete. Reconnect the board, refresh the port list and try again."},
      {"ja", "アップロード中にボードの接続が切れました (ポート: ",
       ")。ボードへの書き込みは不完全な可能性があります。ボードを接続し直し、ポート一覧を更新してから再試行してください。"},
  };
  fs::create_directories(root / "config");
  // The answer stays in force for the whole test. Its exit code is 0, so a run that is left to
  // finish counts as a success, which the last upload relies on.
  answer("upload", "Writing | ####", "", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    write_file_text(root / "config" / "settings.toml", std::string("[app]\nlanguage = \"") + c.language + "\"\n");
    // Set again for each language, since one run uses it up. The 60 s keep the tool busy while its
    // terminal is taken away.
    pause("upload", "60", true);
    // Removes the file left by the previous language; otherwise the wait below would end at once
    // and the board would go before this upload had begun.
    fs::remove(root / "tool" / "upload.args");
    peers::SocatPair board(root / (std::string("board-") + c.language));
    ASSERT_TRUE(board.ready());
    auto a = args();
    a["port"] = board.studio.string();
    auto running = start("upload_sketch", a);
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "tool" / "upload.args"); }));
    // Takes the terminal away while the tool is still in its pause.
    board.stop();
    const auto [ok, json] = wait(running);
    // As with other upload failures, the command itself succeeds and the reply carries the error.
    ASSERT_TRUE(ok) << json;
    const auto reply = nlohmann::json::parse(json);
    const std::string text = c.before_port + board.studio.string() + c.after_port;
    EXPECT_EQ(reply["error"], text);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["flashed"], false);
    // A lost board is a failure of its own and must not be reported as a cancel, although the tool
    // is ended early in both cases.
    EXPECT_EQ(reply["cancelled"], false);
    EXPECT_TRUE(reply["log"].get<std::string>().ends_with("Writing | ####\n\n[arduino-cli upload exit 1]\n\n" + text +
                                                           "\n"))
        << reply["log"];
    EXPECT_EQ(stage_events().back(), "failed");
  }
  // A new terminal pair stands for the board plugged in again. No pause is left over from the
  // loop, so this upload runs straight to its end.
  peers::SocatPair again(root / "again");
  ASSERT_TRUE(again.ready());
  auto a = args();
  a["port"] = again.studio.string();
  const auto reply = nlohmann::json::parse(wait(start("upload_sketch", a)).second);
  EXPECT_EQ(reply["success"], true) << reply["log"];
}

}  // namespace
}  // namespace velka::build
