// Session markers (one small JSON file per running process in `sessions`)
// and the start-up tracking that turns the markers of processes that ended
// without a clean exit into crash reports and prunes outbox and staging.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/diagnostics/foundations.hpp>

namespace velka::diagnostics {

struct PanicBreadcrumb {
  std::string report_id;
  std::string at;
  std::string summary;
  std::uint32_t count = 1;
  friend bool operator==(const PanicBreadcrumb&, const PanicBreadcrumb&) = default;
};

struct SessionMarker {
  std::uint32_t pid = 0;
  std::string app_version;
  std::string started_at;
  std::optional<std::string> project_path;
  std::optional<PanicBreadcrumb> last_panic;
  friend bool operator==(const SessionMarker&, const SessionMarker&) = default;
};

struct SessionMarkerError {
  enum class Kind { Io, Json };
  Kind kind;
  std::string detail;
  // "세션 마커 IO 실패: …" or "세션 마커 직렬화 실패: …".
  [[nodiscard]] std::string text() const;
};

std::filesystem::path session_marker_path(const std::filesystem::path& sessions, std::uint32_t pid);
std::expected<SessionMarker, std::string> parse_session_marker(std::string_view text);
std::string serialize_session_marker(const SessionMarker& marker);
std::expected<void, SessionMarkerError> write_session_marker(const std::filesystem::path& sessions,
                                                             const SessionMarker& marker);

// A summary of at most 240 code points stays; a longer one becomes its
// first 240 and "…".
std::string breadcrumb_summary(std::string_view summary);

// Change the marker of process `pid` (this process when not given); a
// missing marker is not created.
std::expected<void, SessionMarkerError> record_panic_breadcrumb(const std::filesystem::path& sessions,
                                                                const std::string& report_id, const std::string& at,
                                                                const std::string& summary,
                                                                std::optional<std::uint32_t> pid = std::nullopt);
std::expected<void, SessionMarkerError> set_marker_project_path(const std::filesystem::path& data_dir,
                                                                const std::string& path,
                                                                std::optional<std::uint32_t> pid = std::nullopt);

enum class LogFingerprint { Absent = 0, InSession = 1, Weak = 2 };
std::string_view fingerprint_line(LogFingerprint verdict);
// Looks for a panic text in the log at or after the session start
// (`started_at`, of which the first 19 bytes must be a time stamp).
LogFingerprint log_fingerprint(std::string_view started_at, bool substitute, std::string_view log);

struct DiagnosticsBootstrap {
  std::string install_id;
  std::vector<PendingCrash> crashes;
};

// Process liveness as the tracking asks it (tests give their own).
using ProcessExists = bool (*)(std::uint32_t);

DiagnosticsBootstrap start_session_tracking(const std::filesystem::path& data_dir, const AppInfo& info,
                                            std::uint32_t pid, ReportMode mode, ProcessExists exists);

// The retention rules of start-up at the instant `now`: the 200 newest
// report folders stay, none older than 14 days; per-process staging
// folders of dead processes go, other staging entries after 6 hours.
void apply_outbox_retention(const std::filesystem::path& outbox, std::filesystem::file_time_type now);
void sweep_staging(const std::filesystem::path& staging, std::uint32_t pid, ProcessExists exists,
                   std::filesystem::file_time_type now);

// The JSON answer of get_pending_crash.
nlohmann::ordered_json pending_crash_json(const std::optional<PendingCrash>& crash);

}  // namespace velka::diagnostics
