// The problem report record, its report.json form (writer and reader), the
// report folder and the log tails that crash and bug reports attach.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velka/diagnostics/foundations.hpp>

namespace velka::diagnostics {

enum class ReportKind { AutoCrash = 0, Manual = 1, JsError = 2, Panic = 3, Improvement = 4 };
enum class AttachmentKind { Log = 0, Project = 1, Screenshot = 2 };

std::string_view report_kind_text(ReportKind kind);
bool is_automatic(ReportKind kind);

struct Consent {
  bool diagnostics = false;
  bool project_vk2 = false;
  bool screenshot = false;
  bool contact = false;
  friend bool operator==(const Consent&, const Consent&) = default;
};

struct AttachmentMeta {
  std::string name;
  AttachmentKind kind = AttachmentKind::Log;
  std::uint64_t bytes = 0;
  friend bool operator==(const AttachmentMeta&, const AttachmentMeta&) = default;
};

struct AttachmentFile {
  std::string name;
  std::string data;
};

struct Report {
  std::uint32_t schema_version = 1;
  std::string id;
  ReportKind kind = ReportKind::Manual;
  std::string created_at;
  AppInfo app;
  std::string install_id;
  std::string summary;
  std::optional<std::string> detail;
  Consent consent;
  std::optional<std::string> contact;
  std::vector<AttachmentMeta> attachments;
  friend bool operator==(const Report&, const Report&) = default;
};

// A JSON string literal: `"` and `\` escaped, \b \t \n \f \r, other
// controls as \u00xx (lowercase), everything else as its UTF-8 bytes.
std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

// The pretty two-space layout, no final line feed.
std::string serialize_report(const Report& report);
// Reads one record; only blanks may follow it. The message names the
// problem with its line and column.
std::expected<Report, std::string> parse_report(std::string_view text);

struct WriteReportError {
  enum class Kind { Io, Serialize };
  Kind kind;
  std::string message;
};

// Writes the attachment files, then report.json, into parent/<id>; the
// report folder's path.
std::expected<std::filesystem::path, WriteReportError> write_report_json(const std::filesystem::path& parent,
                                                                         const Report& report,
                                                                         const std::vector<AttachmentFile>& files);

struct ReadReportError {
  enum class Kind { Unreadable, Invalid };
  Kind kind;
  std::string message;
};
std::expected<Report, ReadReportError> read_report_json(const std::filesystem::path& folder);

// The last 65,536 bytes of a file as lossy UTF-8; empty on any error.
std::string read_file_tail(const std::filesystem::path& file);
// The two headed tails of app.log and als-stderr.log in data/logs.
std::string build_log_tails(const std::filesystem::path& data_dir);

}  // namespace velka::diagnostics
