// The diagnostics commands through the dispatcher, with per-user folders
// of the test's own.
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include <velka/diagnostics/report.hpp>
#include <velka/diagnostics/session.hpp>
#include <velka/diagnostics/uploader.hpp>
#include <velka/diagnostics/user_reports.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/project_io/toml_writer.hpp>
#include <velka/shell/commands.hpp>
#include <velkac/project_reader/load.hpp>

#include "fake_host.hpp"
#include "https_server.hpp"
#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Scratch;
using testing::slurp;
using testing::spill;

// Automatic reports are made in this process whatever the build.
[[maybe_unused]] const bool kReportsInDev = ::setenv(kReportInDevVariable, "1", 1) == 0;

// Runs each command through the real dispatcher against a fake host, with the data and config
// folders inside a scratch folder. Tests prepare files there, send JSON with call, and then look
// at the answer and at what is on disk.
class Commands : public ::testing::Test {
 protected:
  Commands()
      : app(host, runtime,
            shell::FolderSource{[this]() -> std::expected<fs::path, std::string> { return config(); },
                                [this]() -> std::expected<fs::path, std::string> {
                                  // Looked up when a command asks for the folder, so a test can
                                  // set data_broken halfway and see the failure from then on.
                                  if (data_broken) return std::unexpected(std::string("no home"));
                                  return data();
                                }}) {}

  fs::path data() const { return scratch.path() / "data"; }
  fs::path config() const { return scratch.path() / "config"; }

  // The answer of a call: resolved or not, and its JSON.
  std::pair<bool, nlohmann::ordered_json> call(const std::string& name, const std::string& arguments = "{}") {
    // Shared with the reply callback, because the answer may come from another thread and even
    // after call has given up waiting.
    auto captured = std::make_shared<shell::testing::Captured>();
    platform::Request request{name, "main", nlohmann::json::parse(arguments), shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    // 3000 rounds of 5 ms give a command at least 15 seconds before the test fails.
    for (int i = 0; i < 3000; ++i) {
      {
        // The lock ends with this block, before the sleep, so the answering thread can take it.
        std::lock_guard lock(captured->mutex);
        if (captured->done) return {captured->ok, nlohmann::ordered_json::parse(captured->json)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << name << " did not answer";
    // Reached only after a timeout, which has already been recorded as a failure.
    return {false, nullptr};
  }

  // A missing outbox gives an empty list through the error code, and folders without a readable
  // report are passed over. The order is that of the directory, so tests with several reports must
  // not rely on it.
  std::vector<Report> reports() {
    std::vector<Report> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "outbox", ec)) {
      if (auto r = read_report_json(e.path())) out.push_back(*r);
    }
    return out;
  }

  // The order of the members matters: app refers to host and runtime and reads the folders through
  // this fixture, so it is declared last, built last and destroyed first.
  Scratch scratch;
  bool data_broken = false;
  shell::testing::FakeHost host;
  platform::Runtime runtime{1, 2};
  shell::App app;
};

TEST_F(Commands, AllAreRegistered) {
  for (const char* name : {"record_js_error", "submit_bug_report", "submit_improvement_request", "trigger_upload",
                           "get_pending_crash", "clear_session_marker", "capture_screenshot", "stage_project_snapshot"}) {
    // A missing body names its command and the loop goes on, so one run lists all that are absent.
    EXPECT_TRUE(shell::has_body(name)) << name;
  }
}

TEST_F(Commands, JsErrorReports) {
  // The payload as sent, then the summary and the detail expected in the stored report.
  struct Row {
    const char* payload;
    const char* summary;
    const char* detail;
  };
  // Covers both kinds, path masking in message, source and stack, empty against absent texts, the
  // object form of kind with an unknown key, and the list form. The row with a stack uses the
  // delimiter x because its text contains a bracket followed by a quote, which would end a plain
  // raw string.
  const Row rows[] = {
      {R"({"message":"boom","kind":"error"})", "boom", "kind: js-error"},
      {R"({"message":"x","kind":"unhandled_rejection"})", "x", "kind: unhandled-rejection"},
      {R"({"message":"cannot open C:\\work\\demo.vk2","kind":"error"})", "cannot open <path>", "kind: js-error"},
      {R"x({"message":"x","kind":"error","source":"C:\\app\\main.js:3:7","stack":"Error: x\n at f (C:\\app\\main.js:3:7)"})x",
       "x", "kind: js-error\nsource: <path>\nError: x\n at f (<path>)"},
      {R"({"message":"x","kind":"error","source":""})", "x", "kind: js-error\nsource: "},
      {R"({"message":"x","kind":"error","stack":""})", "x", "kind: js-error\n"},
      {R"({"message":"at /home/eve/app.js","kind":{"error":null},"stack":null,"extra":1})", "at <path>", "kind: js-error"},
      {R"(["m",null,null,"error"])", "m", "kind: js-error"},
  };
  for (const Row& row : rows) {
    // Cleared for each row so that exactly one report is there to compare.
    fs::remove_all(data() / "outbox");
    auto [ok, answer] = call("record_js_error", std::string(R"({"payload":)") + row.payload + "}");
    ASSERT_TRUE(ok) << row.payload << answer;
    // The command answers null although the function beneath it returns the report id.
    EXPECT_EQ(answer, nullptr);
    const auto written = reports();
    ASSERT_EQ(written.size(), 1u) << row.payload;
    EXPECT_EQ(written[0].kind, ReportKind::JsError);
    EXPECT_EQ(written[0].summary, row.summary);
    EXPECT_EQ(written[0].detail, row.detail);
    EXPECT_TRUE(written[0].attachments.empty());
    EXPECT_TRUE(written[0].consent.diagnostics);
  }
  // In order: a kind in the wrong case, a kind with a hyphen, no message, a null message, a list
  // one element short, and no payload at all.
  for (const char* bad : {R"({"payload":{"message":"x","kind":"Error"}})", R"({"payload":{"message":"x","kind":"unhandled-rejection"}})",
                          R"({"payload":{"kind":"error"}})", R"({"payload":{"message":null,"kind":"error"}})",
                          R"({"payload":["m",null,null]})", R"({})"}) {
    EXPECT_FALSE(call("record_js_error", bad).first) << bad;
  }
  // Held back in a development build without the variable.
  Scratch other;
  // Called directly, because the variable set at the top of this file turns reporting on for the
  // commands of this process.
  auto held = record_js_error_report(other.path(), {"m", std::nullopt, std::nullopt, JsErrorKind::Error},
                                     ReportMode::DevSuppressed);
  // Holding back is a success without an id, and the outbox is not even created.
  ASSERT_TRUE(held);
  EXPECT_FALSE(*held);
  EXPECT_FALSE(fs::exists(other.path() / "outbox"));
  // An outbox that cannot be made.
  fs::remove_all(data() / "outbox");
  // A plain file stands where the outbox folder should be, so the folder cannot be made and the
  // error gets the IO prefix.
  spill(data() / "outbox", "a file");
  auto [ok, text] = call("record_js_error", R"({"payload":{"message":"x","kind":"error"}})");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(text.get<std::string>().starts_with("아웃박스 IO 실패: ")) << text;
}

TEST_F(Commands, BugReportWithStagedFiles) {
  // Staged files live in a folder named after the process id. Only files in there may be removed
  // by the command.
  const fs::path staging = data() / "outbox-staging" / std::to_string(::getpid());
  spill(staging / "shot-a.png", "PNGDATA");
  spill(staging / "project-a.vk2", "PROJECT");
  spill(scratch.path() / "outside.png", "OUTSIDE");
  // A log line with a home path, to show further down that the attached log is masked.
  spill(data() / "logs" / "app.log", "2026-12-16T07:00:00.000000Z  INFO x: opened /home/frank/p.vk2\n");
  nlohmann::json payload = {{"description", "\n  Save fails  \nsteps"},
                            {"include_project", true},
                            {"include_screenshot", true},
                            {"include_contact", true},
                            {"contact", "me@example.org"},
                            {"project_path", (staging / "project-a.vk2").string()},
                            {"screenshot_path", (staging / "shot-a.png").string()}};
  auto [ok, id] = call("submit_bug_report", nlohmann::json{{"payload", payload}}.dump());
  ASSERT_TRUE(ok) << id;
  // Nothing configures an endpoint in this test, so the report stays in the outbox and can be read
  // back.
  const fs::path folder = data() / "outbox" / id.get<std::string>();
  auto report = read_report_json(folder);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, ReportKind::Manual);
  EXPECT_EQ(report->summary, "Save fails");
  // The detail keeps the blank lines and spaces that the summary drops.
  EXPECT_EQ(report->detail, "\n  Save fails  \nsteps");
  EXPECT_EQ(report->contact, "me@example.org");
  EXPECT_EQ(report->consent, (Consent{true, true, true, true}));
  ASSERT_EQ(report->attachments.size(), 3u);
  EXPECT_EQ(report->attachments[0].name, "logs.txt");
  // "PROJECT" and "PNGDATA" are seven bytes each. The log is compared by name alone, as its size
  // depends on the tail and the masking.
  EXPECT_EQ(report->attachments[1], (AttachmentMeta{"project.vk2", AttachmentKind::Project, 7}));
  EXPECT_EQ(report->attachments[2], (AttachmentMeta{"shot.png", AttachmentKind::Screenshot, 7}));
  EXPECT_EQ(slurp(folder / "shot.png"), "PNGDATA");
  EXPECT_NE(slurp(folder / "logs.txt").find("opened <path>"), std::string::npos);
  // The staged files are gone once the report is stored.
  EXPECT_FALSE(fs::exists(staging / "shot-a.png"));
  EXPECT_FALSE(fs::exists(staging / "project-a.vk2"));

  // Description alone: logs only; a file outside staging is read, not deleted.
  auto [ok2, id2] = call("submit_bug_report",
                         nlohmann::json{{"payload", {{"description", " \n "}, {"include_screenshot", true},
                                                     {"include_contact", false}, {"contact", "hidden"},
                                                     {"screenshot_path", (scratch.path() / "outside.png").string()}}}}
                             .dump());
  // No include_project key was sent, which is allowed because a missing flag keeps its default.
  ASSERT_TRUE(ok2);
  auto second = read_report_json(data() / "outbox" / id2.get<std::string>());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->summary, "");
  // A contact was sent, but with include_contact false it must not be stored.
  EXPECT_FALSE(second->contact);
  // The two are the logs and the screenshot, so the file outside staging was read.
  ASSERT_EQ(second->attachments.size(), 2u);
  EXPECT_TRUE(fs::exists(scratch.path() / "outside.png"));

  // No description, a flag given as text, and a payload that is neither object nor list.
  for (const char* bad : {R"({"payload":{"include_project":true}})", R"({"payload":{"description":"x","include_project":"yes"}})",
                          R"({"payload":"text"})"}) {
    EXPECT_FALSE(call("submit_bug_report", bad).first) << bad;
  }
}

TEST_F(Commands, ImprovementRequestSentAtOnceToTheConfiguredEndpoint) {
  testing::HttpsServer server;
  UploadOptions options;
  // The test server's certificate comes from a test authority, so the upload passes curl's checks
  // only when that authority is named.
  options.ca_file = testing::Certificates::get().ca;
  set_default_upload_options(options);
  // auto_send is off on purpose: it governs outbox_tick, while a report the user submits is sent
  // directly by store_and_send_report.
  spill(config() / "settings.toml", "[diagnostics]\nauto_send = false\n[reports]\nendpoint = \"" + server.url() +
                                        "\"\ntoken = \"client-id\"\n");
  auto [ok, id] = call("submit_improvement_request", R"({"payload":{"description":"More colours","include_screenshot":false}})");
  // The defaults belong to the whole process. They are put back before the first ASSERT, which
  // would leave the test on failure and pass the changed options on to the next one.
  set_default_upload_options({});
  ASSERT_TRUE(ok) << id;
  // Accepted, so removed; auto_send does not hold a user's report back.
  EXPECT_FALSE(fs::exists(data() / "outbox" / id.get<std::string>()));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].authorization, "Bearer client-id");
  // Part 0 is the token field and part 1 the report, in the order upload_report adds them.
  auto sent = parse_report(got[0].parts.at(1).content);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, ReportKind::Improvement);
  // No flag was ticked, and an improvement request does not set diagnostics itself.
  EXPECT_EQ(sent->consent, (Consent{false, false, false, false}));
  EXPECT_TRUE(sent->attachments.empty());
}

TEST_F(Commands, PendingCrashTriggerUploadAndMarker) {
  // Before any DiagnosticsState is managed, the commands still answer: null for the crash and zero
  // counts for the upload.
  EXPECT_EQ(call("get_pending_crash").second, nullptr);
  EXPECT_EQ(call("trigger_upload").second.dump(), R"({"uploaded":0,"kept":0})");
  auto state = std::make_shared<DiagnosticsState>();
  state->data_dir = data();
  state->pending_crash = PendingCrash{"r", "2.2.0", "t", std::nullopt};
  testing::HttpsServer server;
  state->uploader = UploaderConfig{server.url(), "t"};
  app.manage(state);
  // Asked twice, because reading the pending crash must not use it up.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("get_pending_crash").second.dump(),
              R"({"report_id":"r","app_version":"2.2.0","created_at":"t","project_path":null})");
  }
  UploadOptions options;
  options.ca_file = testing::Certificates::get().ca;
  set_default_upload_options(options);
  // Release is passed outright, so the report is written whatever the build. It gives the upload
  // below exactly one folder to send.
  ASSERT_TRUE(record_js_error_report(data(), {"m", std::nullopt, std::nullopt, JsErrorKind::Error}, ReportMode::Release));
  EXPECT_EQ(call("trigger_upload").second.dump(), R"({"uploaded":1,"kept":0})");
  spill(config() / "settings.toml", "[diagnostics]\nauto_send = false\n");
  ASSERT_TRUE(record_js_error_report(data(), {"m", std::nullopt, std::nullopt, JsErrorKind::Error}, ReportMode::Release));
  // With auto_send off the tick returns before looking at the outbox, so the waiting report is not
  // counted as kept either.
  EXPECT_EQ(call("trigger_upload").second.dump(), R"({"uploaded":0,"kept":0})");
  set_default_upload_options({});

  // The marker is tied to the process id, so the command clears the one written here for this very
  // process.
  const fs::path marker = session_marker_path(data() / "sessions", static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(write_session_marker(data() / "sessions", {static_cast<std::uint32_t>(::getpid()), "v", "s", std::nullopt, std::nullopt}));
  EXPECT_EQ(call("clear_session_marker").second, nullptr);
  EXPECT_FALSE(fs::exists(marker));
  // By now the marker is gone, and clearing again must still succeed.
  EXPECT_TRUE(call("clear_session_marker").first);
  // From here the data folder cannot be resolved. The error must carry the cause given by the
  // folder source, "no home", behind its prefix.
  data_broken = true;
  auto [ok, text] = call("clear_session_marker");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "app_data_dir resolve 실패: no home");
  EXPECT_FALSE(call("capture_screenshot").first);
}

TEST_F(Commands, ProjectSnapshotIsTheSavedTomlOfTheProject) {
  const std::string file = slurp(fs::path(VELKA_SOURCE_DIR) / "tests" / "projects" / "code_tabs_globals.vk2");
  auto project = velkac::load_project_toml(file);
  ASSERT_TRUE(project);
  // Set to a value of its own so that a snapshot which stamped the running version instead would
  // be noticed.
  project->project.saved_with = "1.0.0";  // an older program's: kept as it is
  const std::string json = project_io::project_to_json(*project);
  auto [ok, path] = call("stage_project_snapshot", R"({"project":)" + json + "}");
  ASSERT_TRUE(ok) << path;
  const fs::path snapshot = path.get<std::string>();
  // The snapshot lands in the staging folder of this process, the place where the bug report test
  // puts its staged project.
  EXPECT_EQ(snapshot.parent_path(), data() / "outbox-staging" / std::to_string(::getpid()));
  EXPECT_TRUE(snapshot.filename().string().starts_with("project-"));
  const std::string text = slurp(snapshot);
  // The snapshot must equal byte for byte what the writer makes of the project directly, so the
  // trip through JSON loses nothing that is saved.
  EXPECT_EQ(text, *project_io::project_to_toml_string(*project));
  auto reread = velkac::load_project_toml(text);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->project.saved_with, "1.0.0");
  // Read back and written again, it is the same text (the writer puts the
  // code tabs in its own order, so the JSON of the two may differ there).
  EXPECT_EQ(*project_io::project_to_toml_string(*reread), text);
  // A project that is not an object is refused.
  EXPECT_FALSE(call("stage_project_snapshot", R"({"project":5})").first);
}

}  // namespace
}  // namespace velka::diagnostics
