// Reports the user files (bug reports, improvement requests) and the
// interface's error reports.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <velka/diagnostics/foundations.hpp>
#include <velka/diagnostics/uploader.hpp>

namespace velka::diagnostics {

struct BugReportPayload {
  std::string description;
  bool include_project = false;
  bool include_screenshot = false;
  bool include_contact = false;
  std::optional<std::string> contact;
  std::optional<std::string> project_path;
  std::optional<std::string> screenshot_path;
};

struct ImprovementRequestPayload {
  std::string description;
  bool include_screenshot = false;
  bool include_contact = false;
  std::optional<std::string> contact;
  std::optional<std::string> screenshot_path;
};

enum class JsErrorKind { Error, UnhandledRejection };

struct JsErrorPayload {
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> source;
  JsErrorKind kind = JsErrorKind::Error;
};

std::expected<BugReportPayload, std::string> bug_report_payload_from_json(const nlohmann::json& value);
std::expected<ImprovementRequestPayload, std::string> improvement_payload_from_json(const nlohmann::json& value);
std::expected<JsErrorPayload, std::string> js_error_payload_from_json(const nlohmann::json& value);

// The blocking bodies: the new report's id, or the store's error text.
std::expected<std::string, std::string> send_bug_report_blocking(const std::filesystem::path& data_dir,
                                                                 const BugReportPayload& payload,
                                                                 const std::optional<UploaderConfig>& config);
std::expected<std::string, std::string> send_report_blocking(const std::filesystem::path& data_dir,
                                                             const ImprovementRequestPayload& payload,
                                                             const std::optional<UploaderConfig>& config);

// The js_error report: nothing is written under DevSuppressed. The
// report id (or nothing when held back), or the rejection text.
std::expected<std::optional<std::string>, std::string> record_js_error_report(const std::filesystem::path& data_dir,
                                                                              const JsErrorPayload& payload,
                                                                              ReportMode mode);

}  // namespace velka::diagnostics
