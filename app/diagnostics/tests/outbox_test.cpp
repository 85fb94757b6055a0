// The outbox flush against the loopback endpoint, the folders it must
// leave alone, the auto_send switch and the upload schedule.
#include <future>

#include <gtest/gtest.h>

#include <velka/diagnostics/report.hpp>
#include <velka/diagnostics/uploader.hpp>
#include <velka/shell/log.hpp>

#include "https_server.hpp"
#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Certificates;
using testing::HttpsServer;
using testing::Scratch;
using testing::slurp;
using testing::spill;

// Checks how stored reports leave the outbox: which folders a flush sends and deletes, which it
// keeps or passes over, and when the periodic pass runs. The fixture joins a scratch folder to a
// local HTTPS server, so a test stores reports, sets the server's answer, flushes, and then
// compares the result, the folders left and the requests received. A flush result holds the number
// sent, then the number failed. The schedule test runs on a simulated clock and needs no server.
Report of_kind(ReportKind kind) {
  Report r;
  r.id = new_report_id();
  r.kind = kind;
  r.created_at = "t";
  r.app = {"2.2.0", "linux", "x", "x86_64"};
  r.install_id = "i";
  r.summary = std::string(report_kind_text(kind));
  return r;
}

class Outbox : public ::testing::Test {
 protected:
  // The upload options are process-wide defaults, which is why the destructor puts
  // default-constructed ones back: the test CA and these time limits must not reach later tests.
  Outbox() {
    UploadOptions options;
    options.ca_file = Certificates::get().ca;
    options.connect_timeout = std::chrono::seconds(5);
    options.request_timeout = std::chrono::seconds(20);
    set_default_upload_options(options);
  }
  ~Outbox() override { set_default_upload_options({}); }
  fs::path store(const Report& r) {
    auto folder = write_report_json(outbox(), r, {});
    EXPECT_TRUE(folder);
    return *folder;
  }
  fs::path outbox() const { return scratch.path() / "outbox"; }
  UploaderConfig config() const { return {server.url(), "t"}; }

  Scratch scratch;
  HttpsServer server;
};

TEST_F(Outbox, SentRemovedFailedKept) {
  // The outbox folder has not been created yet; flushing a missing folder counts nothing and is no
  // error.
  EXPECT_EQ(flush_outbox(outbox(), config(), ReportMode::Release), (OutboxFlushResult{0, 0}));
  const Report a = of_kind(ReportKind::Manual), b = of_kind(ReportKind::Panic), c = of_kind(ReportKind::Improvement);
  for (const Report& r : {a, b, c}) store(r);
  server.answer_for(b.id, 500);
  // a and c are accepted and count as sent, b gets 500 and counts as failed. One refusal does not
  // stop the rest of the pass, whatever order the folders are read in.
  EXPECT_EQ(flush_outbox(outbox(), config(), ReportMode::Release), (OutboxFlushResult{2, 1}));
  EXPECT_FALSE(fs::exists(outbox() / a.id));
  EXPECT_TRUE(fs::exists(outbox() / b.id / "report.json"));
  EXPECT_FALSE(fs::exists(outbox() / c.id));
  // The kept one goes at the next flush.
  server.answer_for(b.id, 200);
  EXPECT_EQ(flush_outbox(outbox(), config(), ReportMode::Release), (OutboxFlushResult{1, 0}));
  EXPECT_FALSE(fs::exists(outbox() / b.id));
}

TEST_F(Outbox, FoldersThatAreNoReportStayUntouched) {
  spill(outbox() / "plain-file", "x");
  fs::create_directories(outbox() / new_report_id());  // no report.json
  const Report trailing = of_kind(ReportKind::Manual);
  // store() makes a proper folder first; the file is then overwritten with the same JSON plus one
  // stray character, which the parser rejects as trailing text.
  spill(store(trailing) / "report.json", serialize_report(trailing) + "x");
  const Report unknown_kind = of_kind(ReportKind::Manual);
  std::string text = serialize_report(unknown_kind);
  // The 8 is the length of the word manual with its two quotes, so the JSON stays well formed and
  // fails on the unknown kind alone.
  text.replace(text.find("\"manual\""), 8, "\"other\"");
  spill(store(unknown_kind) / "report.json", text);
  EXPECT_EQ(flush_outbox(outbox(), config(), ReportMode::Release), (OutboxFlushResult{0, 0}));
  EXPECT_TRUE(server.received().empty());
  // The plain file, the folder without a report and the two folders with unreadable ones.
  EXPECT_EQ(std::distance(fs::directory_iterator(outbox()), fs::directory_iterator()), 4);
}

// A report whose id differs from its folder's name is passed over. If it were sent and then
// deleted by id, the deletion could hit the original instead of the copy, or a folder outside the
// outbox.
TEST_F(Outbox, ARecordNamesOnlyItsOwnFolder) {
  // The original report and a copy of it under another name; ids that
  // would name the outbox itself, its parent or a path below it.
  const Report original = of_kind(ReportKind::Manual);
  store(original);
  const fs::path copy = outbox() / new_report_id();
  fs::create_directories(copy);
  fs::copy_file(outbox() / original.id / "report.json", copy / "report.json");
  spill(scratch.path() / "precious.txt", "user data");
  std::vector<fs::path> hostile;
  for (const char* id : {"..", "", "../x", ".", "0123456789ABCDEF0123456789ABCDEF"}) {
    Report r = of_kind(ReportKind::Manual);
    const fs::path folder = outbox() / new_report_id();
    r.id = id;
    spill(folder / "report.json", serialize_report(r));
    hostile.push_back(folder);
  }
  server.answer(500);  // nothing is accepted: the original must stay
  const auto first = flush_outbox(outbox(), config(), ReportMode::Release);
  // The original is the one upload tried; the copy and the five hostile records do not count as
  // failures either.
  EXPECT_EQ(first, (OutboxFlushResult{0, 1}));
  server.answer(200);
  const auto second = flush_outbox(outbox(), config(), ReportMode::Release);
  EXPECT_EQ(second, (OutboxFlushResult{1, 0}));
  EXPECT_FALSE(fs::exists(outbox() / original.id));
  EXPECT_TRUE(fs::exists(copy / "report.json"));
  for (const fs::path& folder : hostile) EXPECT_TRUE(fs::exists(folder / "report.json")) << folder;
  EXPECT_EQ(slurp(scratch.path() / "precious.txt"), "user data");
  // One request per flush, both for the original: first the 500, then the 200.
  EXPECT_EQ(server.received().size(), 2u);
}

// DevSuppressed sends the Manual and Improvement reports and leaves the other three on disk
// without counting them as failed. A later flush under DevEnabled sends those three, so holding
// back loses nothing.
TEST_F(Outbox, DevelopmentBuildHoldsAutomaticReportsBack) {
  std::map<ReportKind, std::string> ids;
  for (ReportKind kind : {ReportKind::AutoCrash, ReportKind::Manual, ReportKind::JsError, ReportKind::Panic,
                          ReportKind::Improvement}) {
    const Report r = of_kind(kind);
    store(r);
    ids[kind] = r.id;
  }
  EXPECT_EQ(flush_outbox(outbox(), config(), ReportMode::DevSuppressed), (OutboxFlushResult{2, 0}));
  for (ReportKind kind : {ReportKind::AutoCrash, ReportKind::JsError, ReportKind::Panic}) {
    EXPECT_TRUE(fs::exists(outbox() / ids[kind])) << report_kind_text(kind);
  }
  EXPECT_EQ(flush_outbox(outbox(), config(), ReportMode::DevEnabled), (OutboxFlushResult{3, 0}));
  EXPECT_TRUE(fs::is_empty(outbox()));
}

TEST_F(Outbox, FailuresAreLoggedWithoutTheCredential) {
  // This test program's own log, in the scratch folder.
  log::Plan plan;
  plan.log_folder = scratch.path() / "logs";
  // A false value means the log was installed without error. This must come before the flushes,
  // whose messages are read back from app.log.
  ASSERT_FALSE(log::install(plan));
  const std::string token = "feedc0de0123456789abcdef0123456789abcdef01234567";
  const Report refused = of_kind(ReportKind::Manual), unreachable = of_kind(ReportKind::Panic);
  store(refused);
  server.answer(500);
  EXPECT_EQ(flush_outbox(outbox(), {server.url(), token}, ReportMode::Release), (OutboxFlushResult{0, 1}));
  store(unreachable);
  // Nothing is expected to listen on port 1, so this fails before any HTTP status. The count is 2
  // because the report refused earlier is still in the outbox and is tried again.
  EXPECT_EQ(flush_outbox(outbox(), {"https://127.0.0.1:1/VELKA/ingest.php", token}, ReportMode::Release),
            (OutboxFlushResult{0, 2}));
  const std::string text = slurp(scratch.path() / "logs" / "app.log");
  EXPECT_NE(text.find("diagnostics 업로드 실패 — 보존 후 다음 기회 재시도 report_id=" + refused.id + " error=서버 비정상 상태: 500"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("report_id=" + unreachable.id + " error=네트워크 실패: "), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos) << text;
}

TEST_F(Outbox, AutoSendFalseSkipsTheScheduledPass) {
  const fs::path config_dir = scratch.path() / "config";
  store(of_kind(ReportKind::Manual));
  spill(config_dir / "settings.toml", "[diagnostics]\nauto_send = false\n");
  // The stored report is ready to go, so the zeros come from the switch. The second tick finds the
  // section without auto_send and sends, so a missing key means true and the settings are read
  // again at each tick.
  EXPECT_EQ(outbox_tick(config_dir, outbox(), config(), ReportMode::Release), (OutboxFlushResult{0, 0}));
  EXPECT_TRUE(server.received().empty());
  spill(config_dir / "settings.toml", "[diagnostics]\nnotice_seen = true\n");
  EXPECT_EQ(outbox_tick(config_dir, outbox(), config(), ReportMode::Release), (OutboxFlushResult{1, 0}));
}

TEST(UploaderSettings, EndpointAndCredentialFromSettings) {
  Scratch scratch;
  EXPECT_EQ(load_uploader_config(scratch.path()).endpoint, "");
  EXPECT_EQ(load_uploader_config(scratch.path()).token, "");
  spill(scratch.path() / "settings.toml",
        "[diagnostics]\nauto_send = true\n[reports]\nendpoint = \"https://example.org/VELKA/ingest.php\"\ntoken = \"abc\"\n");
  const UploaderConfig config = load_uploader_config(scratch.path());
  EXPECT_EQ(config.endpoint, "https://example.org/VELKA/ingest.php");
  EXPECT_EQ(config.token, "abc");
  // A value of the wrong type reads as an empty endpoint, the same as a missing file.
  spill(scratch.path() / "settings.toml", "[reports]\nendpoint = 5\n");
  EXPECT_EQ(load_uploader_config(scratch.path()).endpoint, "");
}

// The schedule with a clock of the test's own: passes start at T0, T0+300,
// T0+600 ...; a pass of 11 minutes is followed by two at once.
TEST(UploadSchedule, DeadlinesFromTheStartNotFromThePassEnd) {
  using namespace std::chrono;
  platform::Runtime runtime(1, 2);
  std::mutex mutex;
  steady_clock::time_point now{};  // the test's clock, starting at 0
  std::vector<seconds> starts;
  // One length per pass; more() ends the schedule after five starts, which keeps the index in pass
  // within range.
  const std::vector<seconds> lengths = {seconds(10), seconds(660), seconds(5), seconds(5), seconds(5)};
  UploaderClock clock;
  clock.now = [&] {
    std::lock_guard lock(mutex);
    return now;
  };
  clock.sleep_until = [&](steady_clock::time_point deadline) -> platform::Task<void> {
    std::lock_guard lock(mutex);
    // Simulated time never moves back. The second pass ends at 300 + 660 = 960, so the deadlines
    // 600 and 900 are already past and return at once, giving starts at 960 and 960 + 5 = 965.
    // That pass ends at 970, and the sleep until 1200 moves the clock again.
    if (deadline > now) now = deadline;
    co_return;
  };
  std::promise<void> done;
  auto pass = [&] {
    std::lock_guard lock(mutex);
    starts.push_back(duration_cast<seconds>(now.time_since_epoch()));
    now += lengths[starts.size() - 1];
  };
  auto more = [&] {
    std::lock_guard lock(mutex);
    return starts.size() < lengths.size();
  };
  runtime.spawn([&]() -> platform::Task<void> {
    co_await run_upload_schedule(runtime, clock, pass, more);
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(seconds(20)), std::future_status::ready);
  // 0; 300; the 11-minute pass ends at 960: 600 and 900 at once; then 1200.
  EXPECT_EQ(starts, (std::vector<seconds>{seconds(0), seconds(300), seconds(960), seconds(965), seconds(1200)}));
}

}  // namespace
}  // namespace velka::diagnostics
