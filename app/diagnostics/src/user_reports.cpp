// Reports the user files (bug reports, improvement requests) and the
// interface's error reports: their payloads read from JSON and filed.
#include <velka/diagnostics/user_reports.hpp>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <velka/diagnostics/redact.hpp>
#include <velka/diagnostics/report.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/log.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;

namespace {

// Reads the keys of a payload object (or list) into the fields; `names`
// in declared order. Unknown keys are passed over. Not the JSON record kit
// (project_io/json_kit.hpp): these messages name the struct ("... in struct
// BugReportPayload"), a null required text counts as missing, the list form
// must be complete and the fields are read in declared order, where the
// kit differs in each.
template <class Reader>
std::expected<void, std::string> read_payload(const nlohmann::json& v, std::string_view record,
                                              std::span<const std::string_view> names, Reader read) {
  // In the list form the position names the field, so a shorter list cannot be matched up: three
  // elements for JsErrorPayload give "invalid length 3, expected struct JsErrorPayload with 4
  // elements".
  if (v.is_array()) {
    if (v.size() != names.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record,
                                         names.size()));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The first failure ends the reading. Fields read before it are already filled, so a caller
      // must drop its half-filled payload, as the three below do.
      if (auto r = read(i, &v[i]); !r) return r;
    }
    return {};
  }
  if (!v.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected struct {}", shell::describe_json(v), record));
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = v.find(std::string(names[i]));
    // A missing key reaches the reader as nullptr, while a key set to null reaches it as a JSON
    // null. The readers below tell the two apart. In the list form there is no nullptr.
    if (auto r = read(i, it == v.end() ? nullptr : &*it); !r) return r;
  }
  return {};
}

// A missing key keeps the value out already has, the default of the payload struct. A null is not
// a boolean and is refused, so the list form must spell out every flag.
std::expected<void, std::string> flag(const nlohmann::json* v, bool& out, std::string_view record) {
  if (v == nullptr) return {};
  if (!v->is_boolean()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a boolean in struct {}", shell::describe_json(*v), record));
  }
  out = v->get<bool>();
  return {};
}

// Missing and null both leave the field without a value, whereas an empty string is kept as a
// value of its own.
std::expected<void, std::string> optional_text(const nlohmann::json* v, std::optional<std::string>& out,
                                               std::string_view record) {
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string in struct {}", shell::describe_json(*v), record));
  }
  out = v->get<std::string>();
  return {};
}

// Only missing or null counts as absent. An empty string passes, so a report with a blank
// description can be filed.
std::expected<void, std::string> required_text(const nlohmann::json* v, std::string& out, std::string_view key,
                                               std::string_view record) {
  if (v == nullptr || v->is_null()) return std::unexpected(fmt::format("missing field `{}` in struct {}", key, record));
  if (!v->is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string in struct {}", shell::describe_json(*v), record));
  }
  out = v->get<std::string>();
  return {};
}

// A staged attachment; what is not a regular file of a sane size (or a
// path the system would cut at a U+0000) is left out.
std::optional<std::string> read_whole(const std::optional<std::string>& path) {
  // 64 shifted left by 20 bits is 64 × 1048576 = 67108864 bytes, or 64 MiB.
  constexpr std::uint64_t kMaxAttachmentBytes = 64ull << 20;
  // No path, a refused path and an unreadable file all give nullopt, so the callers send the
  // report without that attachment and do not fail.
  if (!path || support::nul_in_path_error(*path)) return std::nullopt;
  auto bytes = support::read_regular_file(*path, kMaxAttachmentBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Turns the payload JSON into a struct, or into the message of the first field that does not fit.
std::expected<BugReportPayload, std::string> bug_report_payload_from_json(const nlohmann::json& value) {
  // The order here is the order of the list form and of the case numbers below. A new name needs
  // its case at the same index, and the last one is taken by default.
  static constexpr std::string_view kNames[] = {"description", "include_project", "include_screenshot", "include_contact",
                                                "contact", "project_path", "screenshot_path"};
  constexpr std::string_view kRecord = "BugReportPayload";
  BugReportPayload p;
  // read_payload takes this lambda by value, but it captures p by reference, so the fields land in
  // the p returned below.
  auto r = read_payload(value, kRecord, kNames, [&](std::size_t i, const nlohmann::json* v) -> std::expected<void, std::string> {
    switch (i) {
      case 0: return required_text(v, p.description, kNames[0], kRecord);
      case 1: return flag(v, p.include_project, kRecord);
      case 2: return flag(v, p.include_screenshot, kRecord);
      case 3: return flag(v, p.include_contact, kRecord);
      case 4: return optional_text(v, p.contact, kRecord);
      case 5: return optional_text(v, p.project_path, kRecord);
      default: return optional_text(v, p.screenshot_path, kRecord);
    }
  });
  if (!r) return std::unexpected(r.error());
  return p;
}

std::expected<ImprovementRequestPayload, std::string> improvement_payload_from_json(const nlohmann::json& value) {
  // The same pairing of index and case as for bug reports, without the project fields: here
  // contact is 3, and screenshot_path takes the default branch.
  static constexpr std::string_view kNames[] = {"description", "include_screenshot", "include_contact", "contact",
                                                "screenshot_path"};
  constexpr std::string_view kRecord = "ImprovementRequestPayload";
  ImprovementRequestPayload p;
  auto r = read_payload(value, kRecord, kNames, [&](std::size_t i, const nlohmann::json* v) -> std::expected<void, std::string> {
    switch (i) {
      case 0: return required_text(v, p.description, kNames[0], kRecord);
      case 1: return flag(v, p.include_screenshot, kRecord);
      case 2: return flag(v, p.include_contact, kRecord);
      case 3: return optional_text(v, p.contact, kRecord);
      default: return optional_text(v, p.screenshot_path, kRecord);
    }
  });
  if (!r) return std::unexpected(r.error());
  return p;
}

// Reads message, stack and source as plain texts and kind as an enum, whose two spellings are
// sorted out in the last branch.
std::expected<JsErrorPayload, std::string> js_error_payload_from_json(const nlohmann::json& value) {
  static constexpr std::string_view kNames[] = {"message", "stack", "source", "kind"};
  constexpr std::string_view kRecord = "JsErrorPayload";
  JsErrorPayload p;
  auto r = read_payload(value, kRecord, kNames, [&](std::size_t i, const nlohmann::json* v) -> std::expected<void, std::string> {
    switch (i) {
      case 0: return required_text(v, p.message, kNames[0], kRecord);
      case 1: return optional_text(v, p.stack, kRecord);
      case 2: return optional_text(v, p.source, kRecord);
      default: {
        if (v == nullptr || v->is_null()) return std::unexpected(std::string("missing field `kind` in struct JsErrorPayload"));
        std::string text;
        // An enum value may come as the string "error" or as an object with that single key and a
        // null value, {"error":null}. Both lead to the same text. An object with two keys or a
        // value that is not null is refused.
        if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
          text = v->begin().key();
        } else if (v->is_string()) {
          text = v->get<std::string>();
        } else {
          return std::unexpected(fmt::format("invalid type: {}, expected enum JsErrorKind", shell::describe_json(*v)));
        }
        // The match is exact, so "Error" and "unhandled-rejection" are unknown variants.
        if (text == "error") {
          p.kind = JsErrorKind::Error;
        } else if (text == "unhandled_rejection") {
          p.kind = JsErrorKind::UnhandledRejection;
        } else {
          return std::unexpected(
              fmt::format("unknown variant `{}`, expected `error` or `unhandled_rejection`", text));
        }
        return {};
      }
    }
  });
  if (!r) return std::unexpected(r.error());
  return p;
}

// Gathers the files, fills in the report, stores it and tries to send it, all on the calling
// thread, which may wait for the disk and the network. Returns the report id once the report is
// stored.
std::expected<std::string, std::string> send_bug_report_blocking(const fs::path& data_dir,
                                                                 const BugReportPayload& payload,
                                                                 const std::optional<UploaderConfig>& config) {
  const AppInfo info = current_app_info();
  const std::string install_id = load_or_create_install_id(data_dir);
  Report report;
  std::vector<AttachmentFile> files;
  // The logs go out with home folders and drive paths masked.
  std::string logs = redact_paths(build_log_tails(data_dir));
  // The size is taken after masking, so it matches the bytes stored, and before the next line
  // moves the text away. Each attachment needs both entries: this one for report.json and one in
  // files for the content.
  report.attachments.push_back({"logs.txt", AttachmentKind::Log, logs.size()});
  files.push_back({"logs.txt", std::move(logs)});
  if (payload.include_project) {
    // A file that cannot be read is left out, and the user's choice still stands in the consent
    // below. A true include_project therefore does not promise that project.vk2 is attached.
    if (auto data = read_whole(payload.project_path)) {
      report.attachments.push_back({"project.vk2", AttachmentKind::Project, data->size()});
      files.push_back({"project.vk2", std::move(*data)});
    }
  }
  if (payload.include_screenshot) {
    if (auto data = read_whole(payload.screenshot_path)) {
      report.attachments.push_back({"shot.png", AttachmentKind::Screenshot, data->size()});
      files.push_back({"shot.png", std::move(*data)});
    }
  }
  report.id = new_report_id();
  report.created_at = format_iso_utc_ms(now_unix_ms());
  report.kind = ReportKind::Manual;
  report.app = info;
  report.install_id = install_id;
  // For "\n  Save fails  \nsteps" the summary is "Save fails", and for a blank description it is
  // empty.
  report.summary = first_nonblank_line(payload.description);
  // The user's own words are stored as written, unlike the logs, which pass through redact_paths.
  report.detail = payload.description;
  // Needs both the tick and a value. A contact typed in and then unticked does not enter the
  // report.
  if (payload.include_contact && payload.contact) report.contact = payload.contact;
  // The first flag, for diagnostics, is true because the logs are attached whatever the user
  // ticked. The others repeat the user's choices.
  report.consent = Consent{true, payload.include_project, payload.include_screenshot, payload.include_contact};
  auto stored = store_and_send_report(data_dir, report, files, config);
  // Only a failure to store ends up here. The staged files are then still in place, so the user
  // can try again with the same paths.
  if (!stored) return std::unexpected(stored.error());
  // Done after storing, because the outbox now holds its own copies. The paths come from the
  // payload and may point outside staging; such a file is read but stays where it is.
  remove_staged_file(data_dir, payload.project_path);
  remove_staged_file(data_dir, payload.screenshot_path);
  return *stored;
}

// Follows the same steps as a bug report, but takes no logs and no project.
std::expected<std::string, std::string> send_report_blocking(const fs::path& data_dir,
                                                             const ImprovementRequestPayload& payload,
                                                             const std::optional<UploaderConfig>& config) {
  const AppInfo info = current_app_info();
  const std::string install_id = load_or_create_install_id(data_dir);
  Report report;
  std::vector<AttachmentFile> files;
  // Without a screenshot the report has no attachments at all.
  if (payload.include_screenshot) {
    if (auto data = read_whole(payload.screenshot_path)) {
      report.attachments.push_back({"shot.png", AttachmentKind::Screenshot, data->size()});
      files.push_back({"shot.png", std::move(*data)});
    }
  }
  report.id = new_report_id();
  report.created_at = format_iso_utc_ms(now_unix_ms());
  report.kind = ReportKind::Improvement;
  report.app = info;
  report.install_id = install_id;
  report.summary = first_nonblank_line(payload.description);
  report.detail = payload.description;
  if (payload.include_contact && payload.contact) report.contact = payload.contact;
  // Diagnostics and project are false because neither is gathered here.
  report.consent = Consent{false, false, payload.include_screenshot, payload.include_contact};
  auto stored = store_and_send_report(data_dir, report, files, config);
  if (!stored) return std::unexpected(stored.error());
  // Only the screenshot can have been staged for this kind of report.
  remove_staged_file(data_dir, payload.screenshot_path);
  return *stored;
}

// Files an interface error without sending it: the report waits in the outbox for a later
// flush_outbox. Success holds the id, or no value when the report was held back.
std::expected<std::optional<std::string>, std::string> record_js_error_report(const fs::path& data_dir,
                                                                              const JsErrorPayload& payload,
                                                                              ReportMode mode) {
  // Returns before the install id is loaded or created, so a held-back report leaves nothing on
  // disk.
  if (mode == ReportMode::DevSuppressed) {
    log::debug(kCommandsTarget, "{} — js_error kind={}", kDevHeldBack,
               payload.kind == JsErrorKind::Error ? "Error" : "UnhandledRejection");
    return std::optional<std::string>();
  }
  Report report;
  report.app = current_app_info();
  report.install_id = load_or_create_install_id(data_dir);
  // The detail is built line by line: the kind, then "source: ..." if given, then the stack if
  // given. An empty source still adds its line, since only an absent one is skipped. Source and
  // stack are masked before they are joined on.
  std::string detail = payload.kind == JsErrorKind::Error ? "kind: js-error" : "kind: unhandled-rejection";
  if (payload.source) detail += "\nsource: " + redact_paths(*payload.source);
  if (payload.stack) detail += "\n" + redact_paths(*payload.stack);
  report.detail = std::move(detail);
  report.id = new_report_id();
  report.created_at = format_iso_utc_ms(now_unix_ms());
  report.kind = ReportKind::JsError;
  // An error message often quotes a file path, so it is masked as well: "cannot open
  // C:\\work\\demo.vk2" becomes "cannot open <path>".
  report.summary = redact_paths(payload.message);
  // Only diagnostics is set, as nothing else is attached and no contact is asked for.
  report.consent = Consent{true, false, false, false};
  auto written = write_report_json(outbox_dir(data_dir), report, {});
  if (!written) {
    // The same two prefixes as in store_and_send_report, so a storage failure reads alike for
    // every kind of report.
    return std::unexpected((written.error().kind == WriteReportError::Kind::Io ? "아웃박스 IO 실패: "
                                                                               : "report.json 직렬화 실패: ") +
                           written.error().message);
  }
  return std::optional<std::string>(report.id);
}

}  // namespace velka::diagnostics
