// The panic hook and the crash detection in a real process: the harness
// boots diagnostics, then is killed, throws, aborts or faults.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <velka/diagnostics/report.hpp>
#include <velka/diagnostics/session.hpp>
#include <velka/platform/process.hpp>

#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Scratch;
using testing::slurp;

struct HarnessRun {
  platform::ExitStatus status;
  std::string out;
  std::string err;
  pid_t pid = -1;
};

// The sanitizers keep their hands off the fatal signals, so that the
// process dies of the signal as it would in a release build.
platform::SpawnRequest harness(const fs::path& root, const std::string& mode, bool data_ok = true,
                               bool config_ok = true) {
  platform::SpawnRequest request;
  request.argv = {VELKA_DIAGNOSTICS_HARNESS, data_ok ? (root / "data").string() : "-",
                  config_ok ? (root / "config").string() : "-", mode};
  request.environment = {{"VELKA_REPORT_IN_DEV", "1"},
                         {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0"}};
  return request;
}

HarnessRun run(const fs::path& root, const std::string& mode, bool data_ok = true, bool config_ok = true) {
  HarnessRun r;
  auto child = platform::spawn_in_new_group(harness(root, mode, data_ok, config_ok));
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return r;
  r.pid = child->pid;
  auto output = platform::read_to_end(*child);
  if (output) {
    r.out = output->out;
    r.err = output->err;
  }
  auto status = platform::wait_for_exit(child->pid);
  if (status) r.status = *status;
  return r;
}

std::vector<Report> reports(const fs::path& data) {
  std::vector<Report> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "outbox", ec)) {
    if (auto r = read_report_json(e.path())) out.push_back(*r);
  }
  return out;
}

TEST(Crash, KilledSessionGivesOneCrashReportAtTheNextStart) {
  Scratch scratch;
  auto child = platform::spawn_in_new_group(harness(scratch.path(), "wait"));
  ASSERT_TRUE(child);
  // Wait for "ready": its marker is written by then.
  std::string line;
  char c = 0;
  while (::read(child->out.get(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_TRUE(line.starts_with("ready ")) << line;
  const pid_t killed = child->pid;
  const auto marker = session_marker_path(scratch.path() / "data" / "sessions", static_cast<std::uint32_t>(killed));
  ASSERT_TRUE(fs::exists(marker));
  ::kill(killed, SIGKILL);
  auto status = platform::wait_for_exit(killed);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);

  const HarnessRun next = run(scratch.path(), "start");
  EXPECT_EQ(next.status.code, 0) << next.err;
  const auto found = reports(scratch.path() / "data");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, ReportKind::AutoCrash);
  EXPECT_TRUE(found[0].detail->starts_with("이전 세션 pid=" + std::to_string(killed) + " version=2.2.0 started_at="))
      << *found[0].detail;
  EXPECT_EQ(next.out, found[0].id + " 2.2.0 " + found[0].created_at + "\n");
  EXPECT_FALSE(fs::exists(marker));
  // A third start finds nothing more to report.
  const HarnessRun third = run(scratch.path(), "start");
  EXPECT_EQ(third.out, "none\n");
  EXPECT_EQ(reports(scratch.path() / "data").size(), 1u);
}

TEST(Crash, EachPanicLeavesReportBreadcrumbAndLogLine) {
  struct Case {
    const char* mode;
    std::optional<int> signal;  // how the process ends
    const char* message;        // in the summary and the log line
  };
  const Case cases[] = {
      {"job-throw", std::nullopt, "disk on fire"},
      {"terminate", SIGABRT, "broken invariant"},
      {"abort", SIGABRT, "fatal signal SIGABRT (6)"},
      {"segv", SIGSEGV, "fatal signal SIGSEGV (11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Scratch scratch;
    const fs::path data = scratch.path() / "data";
    const HarnessRun r = run(scratch.path(), c.mode);
    if (c.signal) {
      EXPECT_EQ(r.status.signal, *c.signal) << r.err;
    } else {
      EXPECT_EQ(r.status.code, 0) << r.err;
      EXPECT_NE(r.out.find("panicked with message \"disk on fire\""), std::string::npos) << r.out;
    }
    const auto found = reports(data);
    ASSERT_EQ(found.size(), 1u) << r.err;
    const Report& report = found[0];
    EXPECT_EQ(report.kind, ReportKind::Panic);
    EXPECT_EQ(report.summary, std::string("panic: ") + c.message);
    EXPECT_EQ(report.app.version, "2.2.0");
    EXPECT_EQ(report.install_id, slurp(data / "install_id"));
    EXPECT_TRUE(report.attachments.empty());
    EXPECT_FALSE(report.detail.value_or("").empty());
    // The record is what the writer would make of it.
    EXPECT_EQ(slurp(data / "outbox" / report.id / "report.json"), serialize_report(report));
    auto marker = parse_session_marker(slurp(session_marker_path(data / "sessions", static_cast<std::uint32_t>(r.pid))));
    ASSERT_TRUE(marker);
    ASSERT_TRUE(marker->last_panic);
    EXPECT_EQ(marker->last_panic->report_id, report.id);
    EXPECT_EQ(marker->last_panic->at, report.created_at);
    EXPECT_EQ(marker->last_panic->summary, report.summary);
    EXPECT_EQ(marker->last_panic->count, 1u);
    const std::string log = slurp(data / "logs" / "app.log");
    EXPECT_NE(log.find(std::string("thread panicked at <unknown>: ") + c.message + " (report_id=" + report.id + ")"),
              std::string::npos)
        << log;
    // Every line of the log keeps the layout the crash detection reads.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_GE(line.size(), 28u);
      EXPECT_EQ(line[10], 'T') << line;
      EXPECT_EQ(line[26], 'Z') << line;
    }
    // The next start takes the dead session for a crash that panicked
    // inside it, breadcrumb and log line both.
    const HarnessRun next = run(scratch.path(), "start");
    EXPECT_EQ(next.status.code, 0) << next.err;
    bool crash_found = false;
    for (const Report& later : reports(data)) {
      if (later.kind != ReportKind::AutoCrash) continue;
      crash_found = true;
      EXPECT_NE(later.detail->find("panic_report_id=" + report.id), std::string::npos) << *later.detail;
      EXPECT_NE(later.detail->find("로그 패닉 지문: 세션 구간 내 발견"), std::string::npos) << *later.detail;
    }
    EXPECT_TRUE(crash_found);
  }
}

TEST(Crash, BootstrapThatCannotResolveAFolder) {
  // No configuration folder: the marker and the panic hook are there, the
  // state is not.
  Scratch scratch;
  const HarnessRun start = run(scratch.path(), "start", true, false);
  EXPECT_EQ(start.out, "no state\n");
  EXPECT_NE(start.err.find("bootstrap: app_config_dir resolve 실패: no config folder"), std::string::npos) << start.err;
  const HarnessRun aborted = run(scratch.path(), "abort", true, false);
  EXPECT_EQ(aborted.status.signal, SIGABRT);
  int panics = 0;
  for (const Report& r : reports(scratch.path() / "data")) panics += r.kind == ReportKind::Panic;
  EXPECT_EQ(panics, 1);

  // No data folder: nothing of diagnostics runs; the process still dies of
  // its signal.
  Scratch empty;
  const HarnessRun bare = run(empty.path(), "abort", false, true);
  EXPECT_NE(bare.err.find("bootstrap: app_data_dir resolve 실패: no data folder"), std::string::npos) << bare.err;
  EXPECT_EQ(bare.status.signal, SIGABRT);
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
}  // namespace velka::diagnostics
