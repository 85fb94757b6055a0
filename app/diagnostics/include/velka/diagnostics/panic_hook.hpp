// The panic hook of the process: a std::terminate handler, the observer of
// blocking jobs and tasks whose body threw, and handlers of the fatal
// signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL). Each panic leaves a
// report of kind `panic` in the outbox, a breadcrumb in this process's
// session marker and one error line in the log, then goes on to the
// handler that was there before; a fatal signal is raised again so that
// the process still dies of it.
//
// The signal path runs in signal context: it allocates nothing and uses
// only async-signal-safe calls (the texts, paths and the report id it
// needs are made at installation; the log file is opened then).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <velka/diagnostics/foundations.hpp>

namespace velka::diagnostics {

struct PanicHookContext {
  AppInfo app;
  std::string install_id;
  std::filesystem::path outbox;
  std::filesystem::path sessions;
  ReportMode mode = ReportMode::Release;
};

struct PanicInfo {
  std::string message;
  std::optional<std::string> location;  // file:line:column
};

// The readable call stack of the calling thread.
std::string capture_backtrace();

// The report, the breadcrumb and the log line of one panic; the report id,
// or nothing when the mode holds automatic reports back.
std::optional<std::string> report_panic(const PanicHookContext& context, const PanicInfo& panic,
                                        const std::string& backtrace);

// The message of the exception in flight ("unknown panic payload" when it
// is no std::exception).
std::string current_exception_message();

// Installs the hook once per process; `log_file` is the app.log that the
// signal path appends its line to. False when it was installed already.
bool install_panic_hook(PanicHookContext context, const std::optional<std::filesystem::path>& log_file);

}  // namespace velka::diagnostics
