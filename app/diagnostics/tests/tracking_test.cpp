// Start-up tracking: dead sessions become crash reports, this process gets
// its marker, the outbox and staging are pruned; the log fingerprint.
#include <map>

#include <gtest/gtest.h>

#include <velka/diagnostics/report.hpp>
#include <velka/diagnostics/session.hpp>

#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Scratch;
using testing::slurp;
using testing::spill;

constexpr std::uint32_t kSelf = 1000;
constexpr std::uint32_t kAlive = 1001;  // every other id is a dead process

// Answers false for kSelf too, so what survives under kSelf in these tests is kept because the id
// is this process's own, not because the lookup finds it alive.
bool fake_exists(std::uint32_t pid) { return pid == kAlive; }

const AppInfo kInfo{"2.2.0", "linux", "Test OS 1 [64-bit]", "x86_64"};

std::vector<Report> outbox_reports(const fs::path& data) {
  std::vector<Report> out;
  std::error_code ec;
  // With the error_code overload a folder that cannot be opened gives the end iterator instead of
  // an exception, so a missing outbox reads as no reports.
  for (const auto& entry : fs::directory_iterator(data / "outbox", ec)) {
    if (auto r = read_report_json(entry.path())) out.push_back(*r);
  }
  return out;
}

// A panic counts by its time against the session start of 09:00:00: 10:15:02 lies inside, 08:59:59
// before it. In the third row the first panic is too early, but the unstamped fatal runtime error
// line takes the 09:00:00 stamp of the line above and falls inside, the start itself included.
TEST(LogFingerprint, Table) {
  const std::string start = "2025-03-01T09:00:00.000Z";
  struct Row {
    std::string log;
    bool substitute;
    LogFingerprint verdict;
  };
  // A panic without a stamp is Weak, and so is a stamped one once substitute is set. The panic
  // text is matched with its case, so PANICKED AT finds nothing.
  const std::vector<Row> rows = {
      {"2025-03-01T10:15:02.1Z ERROR x: thread panicked at a.rs:1:2: boom\n", false, LogFingerprint::InSession},
      {"2025-03-01T08:59:59.1Z ERROR x: thread panicked at a.rs:1:2: boom\n", false, LogFingerprint::Absent},
      {"2025-03-01T08:59:59.1Z panicked at\n2025-03-01T09:00:00.0Z later\n  fatal runtime error: x\n", false,
       LogFingerprint::InSession},
      {"no stamp: panicked at x\n", false, LogFingerprint::Weak},
      {"[2025-03-01T09:30:00.000Z pid=7] panicked at x\r\n", false, LogFingerprint::InSession},
      {"2025-03-01T10:00:00.0Z panicked at x", true, LogFingerprint::Weak},
      {"2025-03-01T10:00:00.0Z PANICKED AT x\n", false, LogFingerprint::Absent},
      {"", false, LogFingerprint::Absent},
  };
  for (const Row& row : rows) EXPECT_EQ(log_fingerprint(start, row.substitute, row.log), row.verdict) << row.log;
  // A start that cannot be parsed leaves nothing to compare the stamp with, so the panic is kept
  // as a weak sign instead of being dropped.
  EXPECT_EQ(log_fingerprint("garbage", false, "2025-03-01T10:00:00.0Z panicked at\n"), LogFingerprint::Weak);
}

TEST(Tracking, FirstStartWritesTheMarkerOnly) {
  Scratch scratch;
  auto result = start_session_tracking(scratch.path(), kInfo, kSelf, ReportMode::Release, fake_exists);
  EXPECT_TRUE(result.crashes.empty());
  EXPECT_TRUE(is_report_id(result.install_id));
  auto marker = parse_session_marker(slurp(session_marker_path(scratch.path() / "sessions", kSelf)));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->app_version, "2.2.0");
  EXPECT_FALSE(marker->project_path);
  EXPECT_TRUE(outbox_reports(scratch.path()).empty());
}

TEST(Tracking, DeadSessionsBecomeCrashReports) {
  Scratch scratch;
  const auto sessions = scratch.path() / "sessions";
  // Three markers, three outcomes: kAlive is left alone, kSelf is overwritten without a report
  // although the lookup calls it dead, and 3003 becomes a report.
  ASSERT_TRUE(write_session_marker(sessions, {kAlive, "2.1.0", "s", std::nullopt, std::nullopt}));
  ASSERT_TRUE(write_session_marker(sessions, {kSelf, "2.1.0", "s", std::nullopt, std::nullopt}));
  ASSERT_TRUE(write_session_marker(
      sessions, {3003, "2.1.9", "2025-03-01T09:00:00.000Z", "/home/alice/a.vk2",
                 PanicBreadcrumb{"abc", "2025-03-01T09:10:00.000Z", "panic: cannot open /home/alice/secret.vk2", 2}}));
  // Unreadable, but its name still gives the process id 4242, so it becomes a report with version
  // and start unknown.
  spill(sessions / "session-4242.json", "{broken");
  // This name and the next three are not session-, an id and a lower-case .json, so they add no
  // report whatever they hold.
  spill(sessions / "notes.json", "{broken");
  spill(sessions / "session-12.json.tmp", "{}");
  spill(sessions / ".json", "{}");
  spill(sessions / "session-12.JSON", "{}");
  // The panic at 09:10 lies inside session 3003, which began at 09:00; 4242 has no known start, so
  // the same line is only a weak sign there.
  spill(scratch.path() / "logs" / "app.log",
        "2025-03-01T09:10:00.000001Z ERROR velka_studio_lib::diagnostics::panic_hook: thread panicked at <unknown>: "
        "x /home/alice/work (report_id=abc)\n");

  auto result = start_session_tracking(scratch.path(), kInfo, kSelf, ReportMode::Release, fake_exists);
  ASSERT_EQ(result.crashes.size(), 2u);
  const auto reports = outbox_reports(scratch.path());
  ASSERT_EQ(reports.size(), 2u);
  // The live marker and the files of other names stay; the dead ones go.
  EXPECT_TRUE(fs::exists(session_marker_path(sessions, kAlive)));
  EXPECT_TRUE(fs::exists(sessions / "notes.json"));
  EXPECT_TRUE(fs::exists(sessions / "session-12.json.tmp"));
  // A dead marker left in place would be reported again at the next start.
  EXPECT_FALSE(fs::exists(session_marker_path(sessions, 3003)));
  EXPECT_FALSE(fs::exists(sessions / "session-4242.json"));
  // Our own id's marker is replaced by this process's.
  EXPECT_EQ(parse_session_marker(slurp(session_marker_path(sessions, kSelf)))->app_version, "2.2.0");

  for (const Report& r : reports) {
    EXPECT_EQ(r.kind, ReportKind::AutoCrash);
    EXPECT_EQ(r.summary, "비정상 종료 감지 (unclean shutdown)");
    EXPECT_EQ(r.app, kInfo);
    EXPECT_EQ(r.install_id, result.install_id);
    EXPECT_EQ(r.consent, (Consent{true, false, false, false}));
    ASSERT_EQ(r.attachments.size(), 1u);
    // The recorded size is checked against the stored copy, since masking changes the log's
    // length.
    const std::string logs = slurp(scratch.path() / "outbox" / r.id / "logs.txt");
    EXPECT_EQ(r.attachments[0], (AttachmentMeta{"logs.txt", AttachmentKind::Log, logs.size()}));
    // The home folder in the log is masked in the attached copy.
    EXPECT_EQ(logs.find("/home/alice"), std::string::npos);
    EXPECT_NE(logs.find("x <path> (report_id=abc)"), std::string::npos);
    // The listing order is not fixed, so the process id in the detail tells which report this is.
    if (r.detail->starts_with("이전 세션 pid=3003")) {
      EXPECT_EQ(*r.detail,
                "이전 세션 pid=3003 version=2.1.9 started_at=2025-03-01T09:00:00.000Z\n"
                "패닉 흔적: 있음 (panic_report_id=abc at=2025-03-01T09:10:00.000Z count=2)\n"
                "  panic: cannot open <path>\n"
                "로그 패닉 지문: 세션 구간 내 발견");
    } else {
      EXPECT_EQ(*r.detail,
                "이전 세션 pid=4242 version=unknown started_at=unknown\n"
                "패닉 흔적: 없음 (강제 종료·전원차단이면 이게 정상)\n"
                "로그 패닉 지문: 발견(세션 구간 미확정 — 약한 신호)");
    }
  }
  // The version is that of the running app, not the 2.1.9 of the dead session, which the report's
  // detail carries.
  for (const PendingCrash& crash : result.crashes) {
    EXPECT_EQ(crash.app_version, "2.2.0");
    EXPECT_TRUE(fs::exists(scratch.path() / "outbox" / crash.report_id / "report.json"));
    if (crash.project_path) {
      // Unlike the texts in the report, this path is not masked.
      EXPECT_EQ(*crash.project_path, "/home/alice/a.vk2");
    }
  }
  EXPECT_EQ(pending_crash_json(std::nullopt), nullptr);
  EXPECT_EQ(pending_crash_json(PendingCrash{"i", "v", "c", std::nullopt}).dump(),
            R"({"report_id":"i","app_version":"v","created_at":"c","project_path":null})");
}

// In this mode a dead session is neither reported nor cleared and no own marker is written, but a
// dead process's staging folder still goes.
TEST(Tracking, DevSuppressedTouchesNoMarkerButPrunes) {
  Scratch scratch;
  const auto sessions = scratch.path() / "sessions";
  ASSERT_TRUE(write_session_marker(sessions, {3003, "2.1.9", "s", std::nullopt, std::nullopt}));
  spill(scratch.path() / "outbox-staging" / "3003" / "shot-x.png", "x");
  auto result = start_session_tracking(scratch.path(), kInfo, kSelf, ReportMode::DevSuppressed, fake_exists);
  EXPECT_TRUE(result.crashes.empty());
  EXPECT_TRUE(fs::exists(session_marker_path(sessions, 3003)));
  EXPECT_FALSE(fs::exists(session_marker_path(sessions, kSelf)));
  EXPECT_FALSE(fs::exists(scratch.path() / "outbox-staging" / "3003"));
}

// Sets files' times with touch, as a user's clock would have left them:
// one touch per time, one shell for all of them.
class Touches {
 public:
  // Only collects; the disk changes in run. Two files at time 5 become one touch -d @5 'a' 'b'.
  void add(const fs::path& file, long long epoch) { files_[epoch] += " '" + file.string() + "'"; }
  void run() {
    std::string script;
    // The closing true completes the last && and makes an empty list a valid script; a failing
    // touch breaks the chain and gives a non-zero status.
    for (const auto& [epoch, files] : files_) script += "touch -d @" + std::to_string(epoch) + files + " && ";
    ASSERT_EQ(std::system((script + "true").c_str()), 0);
    files_.clear();
  }

 private:
  std::map<long long, std::string> files_;
};

// The two limits are tested apart: by count first, with the reports only about an hour old, then
// by age, with three folders far below two hundred.
TEST(Retention, TwoHundredNewestAndFourteenDays) {
  Scratch scratch;
  const auto outbox = scratch.path() / "outbox";
  const long long base = 1'760'000'000;
  // 201 folders: folder 0 a minute older than the other 200, which share
  // one time.
  std::vector<fs::path> folders;
  Touches touch;
  for (int i = 0; i < 201; ++i) {
    const auto folder = outbox / new_report_id();
    spill(folder / "report.json", "{}");
    // 201 folders are one over the limit and only folder 0 is older, so which one goes is certain
    // although the rest tie.
    touch.add(folder / "report.json", i == 0 ? base : base + 60);
    folders.push_back(folder);
  }
  spill(outbox / "no-record" / "logs.txt", "x");
  // Ages the folder itself, as it has no report.json. At 100 days it still stays, so the age limit
  // does not reach a folder without a record.
  touch.add(outbox / "no-record", base - 100 * 86400);
  touch.run();
  // Derived from a file's own time, so the epoch need not be converted to the filesystem clock.
  const auto now = fs::last_write_time(folders[200] / "report.json") + std::chrono::hours(1);
  apply_outbox_retention(outbox, now);
  EXPECT_FALSE(fs::exists(folders[0]));
  for (int i = 1; i < 201; ++i) EXPECT_TRUE(fs::exists(folders[i])) << i;
  EXPECT_TRUE(fs::exists(outbox / "no-record"));

  // Exactly fourteen days stays; a second more goes; the future stays.
  Scratch second;
  const auto box = second.path() / "outbox";
  const auto exact = box / new_report_id(), older = box / new_report_id(), future = box / new_report_id();
  for (const auto& f : {exact, older, future}) spill(f / "report.json", "{}");
  touch.add(exact / "report.json", base);
  touch.add(older / "report.json", base - 1);
  touch.add(future / "report.json", base + 365LL * 86400);
  touch.run();
  // At this moment exact is 1,209,600 seconds old and older is 1,209,601.
  const auto at = fs::last_write_time(exact / "report.json") + std::chrono::seconds(14 * 86400);
  apply_outbox_retention(box, at);
  EXPECT_TRUE(fs::exists(exact));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(future));
}

TEST(Retention, StagingSweep) {
  Scratch scratch;
  const auto staging = scratch.path() / "outbox-staging";
  const long long base = 1'760'000'000;
  // Folders named by a process id are judged by the process: this one is freshly written and still
  // goes, because 3003 is dead.
  spill(staging / "3003" / "a.png", "dead process");
  spill(staging / std::to_string(kAlive) / "a.png", "live process");
  spill(staging / std::to_string(kSelf) / "a.png", "this process");
  spill(staging / "stray-exact.txt", "x");
  spill(staging / "stray-old.txt", "x");
  spill(staging / "stray-dir" / "x", "x");
  Touches touch;
  touch.add(staging / "stray-exact.txt", base);
  touch.add(staging / "stray-old.txt", base - 1);
  // Run must come after the file inside is written, since creating an entry renews the folder's
  // time.
  touch.add(staging / "stray-dir", base - 1);
  touch.run();
  // stray-exact.txt is now 21,600 seconds old and stays; the other two strays are one second older
  // and go.
  const auto now = fs::last_write_time(staging / "stray-exact.txt") + std::chrono::hours(6);
  sweep_staging(staging, kSelf, fake_exists, now);
  EXPECT_FALSE(fs::exists(staging / "3003"));
  EXPECT_TRUE(fs::exists(staging / std::to_string(kAlive)));
  EXPECT_TRUE(fs::exists(staging / std::to_string(kSelf)));
  EXPECT_TRUE(fs::exists(staging / "stray-exact.txt"));
  EXPECT_FALSE(fs::exists(staging / "stray-old.txt"));
  EXPECT_FALSE(fs::exists(staging / "stray-dir"));
  // The full start removes this process id's leftover folder as its last step.
  start_session_tracking(scratch.path(), kInfo, kSelf, ReportMode::Release, fake_exists);
  EXPECT_FALSE(fs::exists(staging / std::to_string(kSelf)));
}

}  // namespace
}  // namespace velka::diagnostics
