// What every part of diagnostics stands on: the per-user folders, the
// installation id, report ids, UTC time stamps, the application
// information, the report mode of the process, the uploader configuration
// and the managed state that the bootstrap registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <velka/shell/utc_stamp.hpp>

namespace velka::diagnostics {

inline constexpr std::string_view kTarget = "velka_studio_lib::diagnostics";
inline constexpr std::string_view kSessionTarget = "velka_studio_lib::diagnostics::session";
inline constexpr std::string_view kUploaderTarget = "velka_studio_lib::diagnostics::uploader";
inline constexpr std::string_view kCommandsTarget = "velka_studio_lib::diagnostics::commands";
inline constexpr std::string_view kPanicTarget = "velka_studio_lib::diagnostics::panic_hook";

// Logged wherever an automatic report is held back in a development build.
inline constexpr std::string_view kDevHeldBack = "개발 빌드라 자동 신고 생략";
inline constexpr const char* kReportInDevVariable = "VELKA_REPORT_IN_DEV";

std::filesystem::path sessions_dir(const std::filesystem::path& data_dir);
std::filesystem::path outbox_dir(const std::filesystem::path& data_dir);
std::filesystem::path staging_dir(const std::filesystem::path& data_dir);

struct AppInfo {
  std::string version;
  std::string os;
  std::string os_version;
  std::string arch;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

enum class ReportMode { Release = 0, DevEnabled = 1, DevSuppressed = 2 };

// Report endpoint and credential. The credential is a public client id
// that tells the endpoint which program posts; it is never logged or shown
// all the same, and never kept in the repository (both are settings).
struct UploaderConfig {
  std::string endpoint;
  std::string token;
};

// One stored crash report as the interface sees it.
struct PendingCrash {
  std::string report_id;
  std::string app_version;
  std::string created_at;
  std::optional<std::string> project_path;
  friend bool operator==(const PendingCrash&, const PendingCrash&) = default;
};

// Registered once by the bootstrap; `data_dir` and `uploader` never change.
struct DiagnosticsState {
  std::filesystem::path data_dir;
  std::optional<UploaderConfig> uploader;
  std::mutex pending_mutex;
  std::optional<PendingCrash> pending_crash;
};

// The stored id (trimmed), or a new one written to `install_id`.
std::string load_or_create_install_id(const std::filesystem::path& data_dir);

// 32 lowercase hexadecimal characters: the first half of SHA-256 over the
// time in nanoseconds, the process id and a fresh random value.
std::string new_report_id();
bool is_report_id(std::string_view text);

std::uint64_t now_unix_ms();

using shell::format_iso_utc_ms;
using shell::format_iso_utc_ms_to;

AppInfo current_app_info();

// The mode of this process, fixed at the first call.
ReportMode report_mode();
// The rule itself: a release build is always Release; a development build
// is DevEnabled only when the variable holds exactly "1".
ReportMode compute_report_mode(bool development_build, const char* variable_value);

// The first line that is not blank, trimmed; empty when there is none.
std::string first_nonblank_line(std::string_view text);

// Deletes `path` only when it lies, component by component, under the
// staging folder of `data_dir` and has no ".." component.
void remove_staged_file(const std::filesystem::path& data_dir, const std::optional<std::string>& path);

// A name that may stand for a file inside a report folder: not empty, not
// "." or "..", without "/", "\" or U+0000.
bool is_plain_file_name(std::string_view name);

}  // namespace velka::diagnostics
