// Report upload (one folder as an HTTPS multipart post), the outbox flush
// and the upload schedule.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <velka/diagnostics/foundations.hpp>
#include <velka/diagnostics/report.hpp>
#include <velka/platform/runtime.hpp>

namespace velka::diagnostics {

struct UploadError {
  enum class Kind { Network, Status, MissingReport, InvalidReport };
  Kind kind;
  std::string detail;       // the client's or the reader's text
  std::uint16_t status = 0;  // Status
  [[nodiscard]] std::string text() const;
};

// Client settings that tests change: the time-outs and the certificate
// authorities trusted besides the system's.
struct UploadOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(300)};
  std::optional<std::filesystem::path> ca_file;
};
UploadOptions default_upload_options();
void set_default_upload_options(const UploadOptions& options);

// The endpoint and credential from table `reports` of settings.toml
// (keys `endpoint` and `token`), each empty when unset or unreadable.
UploaderConfig load_uploader_config(const std::filesystem::path& config_dir);

// Sends one report folder: the parts "token", "report" (report.json as
// read) and one "attachment[]" per listed plain-named file. Only https
// addresses are used; redirects are never followed.
std::expected<void, UploadError> upload_report(const UploaderConfig& config, const std::filesystem::path& folder,
                                               const UploadOptions& options = default_upload_options());

// The content type of an attachment part by the end of its name.
std::string_view attachment_content_type(std::string_view name);

// Removes outbox/<name> when `name` is a report id; a folder that is gone
// is no error.
std::expected<void, std::error_code> remove_report_dir(const std::filesystem::path& outbox, std::string_view name);

// Writes the report into data/outbox and, given a configuration, sends it
// at once (removing the folder when accepted). The id, or the write's
// error text.
std::expected<std::string, std::string> store_and_send_report(const std::filesystem::path& data_dir,
                                                              const Report& report,
                                                              const std::vector<AttachmentFile>& files,
                                                              const std::optional<UploaderConfig>& config,
                                                              const UploadOptions& options = default_upload_options());

struct OutboxFlushResult {
  std::uint64_t uploaded = 0;
  std::uint64_t kept = 0;
  friend bool operator==(const OutboxFlushResult&, const OutboxFlushResult&) = default;
};

// Sends every report folder of the outbox whose report.json reads and
// whose id is a report id equal to the folder's name.
OutboxFlushResult flush_outbox(const std::filesystem::path& outbox, const UploaderConfig& config, ReportMode mode,
                               const UploadOptions& options = default_upload_options());

// One scheduled pass: skipped (0, 0) when `auto_send` is false.
OutboxFlushResult outbox_tick(const std::filesystem::path& config_dir, const std::filesystem::path& outbox,
                              const UploaderConfig& config, ReportMode mode);

inline constexpr std::chrono::seconds kUploadPeriod{300};

// The clock of the uploader task; tests give their own.
struct UploaderClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Resumes at `deadline` (at once when it has passed).
  std::function<platform::Task<void>(std::chrono::steady_clock::time_point deadline)> sleep_until;
};
UploaderClock steady_uploader_clock(platform::Runtime& runtime);

// The uploader task: a pass at T0, T0 + 300 s, T0 + 600 s ...; a pass that
// overruns is followed at once by one pass per missed deadline. `pass`
// runs on the blocking pool; `keep_going` ends the loop (tests).
platform::Task<void> run_upload_schedule(platform::Runtime& runtime, UploaderClock clock, std::function<void()> pass,
                                         std::function<bool()> keep_going = {});

}  // namespace velka::diagnostics
