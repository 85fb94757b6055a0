// The report and the breadcrumb of one panic, outside a real crash.
#include <gtest/gtest.h>

#include <velka/diagnostics/panic_hook.hpp>
#include <velka/diagnostics/report.hpp>
#include <velka/diagnostics/session.hpp>

#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Scratch;
using testing::slurp;

// Drives the panic reporter directly and checks what it leaves on disk. A panic becomes a masked
// report in the outbox and a breadcrumb in the session marker of the current process, so the
// marker has to be written before the first panic is reported. The remaining tests cover a
// suppressed build and the text taken from an exception in flight.
TEST(PanicReport, SummaryAndStackMaskedBreadcrumbOfTheFirstPanic) {
  Scratch scratch;
  const PanicHookContext context{{"2.2.0", "linux", "x", "x86_64"}, "install", scratch.path() / "outbox",
                                 scratch.path() / "sessions", ReportMode::Release};
  const auto pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(write_session_marker(context.sessions, {pid, "2.2.0", "s", std::nullopt, std::nullopt}));
  const std::string long_message = "cannot open /home/alice/" + std::string(300, 'x');
  auto first = report_panic(context, {long_message, "src/a.cpp:10:5"}, "0: /home/alice/bin/velka-studio(+0x10)");
  ASSERT_TRUE(first);
  auto second = report_panic(context, {"again", std::nullopt}, capture_backtrace());
  ASSERT_TRUE(second);
  auto report = read_report_json(context.outbox / *first);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, ReportKind::Panic);
  EXPECT_EQ(report->summary, "panic at src/a.cpp:10:5: cannot open <path>");
  // Masking takes the path up to the closing parenthesis, so the offset inside the brackets goes
  // with it.
  EXPECT_EQ(report->detail, "0: <path>)");
  EXPECT_TRUE(report->attachments.empty());
  EXPECT_EQ(read_report_json(context.outbox / *second)->summary, "panic: again");
  EXPECT_FALSE(read_report_json(context.outbox / *second)->detail.value_or("").empty());
  auto marker = parse_session_marker(slurp(session_marker_path(context.sessions, pid)));
  ASSERT_TRUE(marker);
  // The breadcrumb keeps the id, time and summary of the first panic; the second one just raises
  // the count to 2.
  EXPECT_EQ(marker->last_panic, (PanicBreadcrumb{*first, report->created_at, report->summary, 2}));
}

TEST(PanicReport, HeldBackInADevelopmentBuild) {
  Scratch scratch;
  const PanicHookContext context{{"2.2.0", "linux", "x", "x86_64"}, "install", scratch.path() / "outbox",
                                 scratch.path() / "sessions", ReportMode::DevSuppressed};
  EXPECT_FALSE(report_panic(context, {"boom", std::nullopt}, "stack"));
  // Suppression happens before anything is written: not even the outbox folder appears.
  EXPECT_FALSE(fs::exists(context.outbox));
}

TEST(PanicReport, MessageOfTheErrorInFlight) {
  try {
    throw std::runtime_error("broken invariant");
  } catch (...) {
    EXPECT_EQ(current_exception_message(), "broken invariant");
  }
  try {
    throw 7;
  } catch (...) {
    EXPECT_EQ(current_exception_message(), "unknown panic payload");
  }
  // With no exception in flight the result is the same fallback as for a thrown int, so the call
  // is usable outside a handler.
  EXPECT_EQ(current_exception_message(), "unknown panic payload");
}

}  // namespace
}  // namespace velka::diagnostics
