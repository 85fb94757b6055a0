// The problem report record: its report.json writer and strict reader, the
// report folder, and the log tails attached to it.
#include <velka/diagnostics/report.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/json.hpp>
#include <support/text.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

// Indexed by the numeric value of ReportKind when writing, and searched for that index when
// reading, so the order must match the enum. The texts stand in stored reports; changing one makes
// older files unreadable.
constexpr std::array<std::string_view, 5> kKindTexts = {"auto_crash", "manual", "js_error", "panic", "improvement"};
// Tied to AttachmentKind in the same way: position is the enum value.
constexpr std::array<std::string_view, 3> kAttachmentKindTexts = {"log", "project", "screenshot"};

// Two spaces per level, so level 3 starts at column 6.
void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Writes the indentation, the quoted key and the colon. The caller adds the value, the comma and
// the line break, which is why the last member of an object needs its own ending.
void member(std::string& out, int level, std::string_view key) {
  indent(out, level);
  append_json_quoted(out, key);
  out += ": ";
}

// An absent text becomes null, while an empty one becomes "", so the two stay distinct when read
// back.
void optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_quoted(out, *text);
  } else {
    out += "null";
  }
}

std::string at(const json::Value& value, std::string_view reason) {
  return fmt::format("{} at line {} column {}", reason, value.start.line, value.start.column);
}

// The members of a record given as an object or as a list in declared
// order: `fields` are the known keys; `minimum` the least number of list
// values. Each known key is read once by `read`.
using FieldReader = std::function<std::expected<void, std::string>(std::size_t field, const json::Value& value)>;

// Checks the shape of a record and leaves the values to `read`, whose first error ends the work.
// `required` must be as long as `fields`. It counts for the object form alone; in a list the
// position decides and `minimum` says how many values must be there.
std::expected<void, std::string> read_record(const json::Value& value, std::string_view record,
                                             std::span<const std::string_view> fields, std::size_t minimum,
                                             std::span<const bool> required, const FieldReader& read) {
  if (value.is_array()) {
    // For a Report the limits are 9 and 11 values. A list of 9 ends with "consent" at index 8, so
    // "contact" and "attachments" keep their defaults.
    if (value.items.size() < minimum) {
      return std::unexpected(at(value, fmt::format("invalid length {}, expected struct {} with {} elements",
                                                   value.items.size(), record, minimum)));
    }
    if (value.items.size() > fields.size()) {
      return std::unexpected(at(value, fmt::format("invalid length {}, expected fewer elements in struct {}",
                                                   value.items.size(), record)));
    }
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      if (auto r = read(i, value.items[i]); !r) return r;
    }
    return {};
  }
  if (!value.is_object()) return std::unexpected(at(value, fmt::format("invalid type, expected struct {}", record)));
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& m : value.members) {
    // fields.size() stands for "not found", as it is one past the last valid index.
    std::size_t field = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == m.key) field = i;
    }
    if (field == fields.size()) continue;  // unknown keys are passed over
    // A repeated key is an error, since otherwise the later value would silently replace the
    // earlier one, or add to it in the case of attachments.
    if (seen[field]) {
      return std::unexpected(fmt::format("duplicate field `{}` at line {} column {}", m.key, m.key_start.line,
                                         m.key_start.column));
    }
    seen[field] = true;
    if (auto r = read(field, m.value); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Checked after all members were read, because the keys may come in any order. The error
    // points to the end of the object, as a missing key has no place of its own.
    if (!seen[i] && required[i]) {
      return std::unexpected(
          fmt::format("missing field `{}` at line {} column {}", fields[i], value.last.line, value.last.column));
    }
  }
  return {};
}

std::expected<std::string, std::string> read_string(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(at(v, "invalid type, expected a string"));
  return v.string;
}

// Null is a success that holds an empty optional; anything else but a string is an error. Callers
// have to test the outer result before they look at the inner one.
std::expected<std::optional<std::string>, std::string> read_optional_string(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Takes true and false alone; a 0 or 1 is refused and not converted.
std::expected<bool, std::string> read_bool(const json::Value& v) {
  if (!v.is_bool()) return std::unexpected(at(v, "invalid type, expected a boolean"));
  return v.boolean;
}

// Reads a whole number from 0 to `max`; `type` is just the name used in the error text. Values the
// parser has classed as Float are refused and not rounded.
std::expected<std::uint64_t, std::string> read_unsigned(const json::Value& v, std::uint64_t max, std::string_view type) {
  if (!v.is_number() || v.number.kind == json::NumberKind::Float) {
    return std::unexpected(at(v, fmt::format("invalid type, expected {}", type)));
  }
  // Has to come before the cast below, which would turn -1 into the largest 64-bit value.
  if (v.number.kind == json::NumberKind::Signed && v.number.i < 0) {
    return std::unexpected(at(v, fmt::format("invalid value: integer `{}`, expected {}", v.number.i, type)));
  }
  // The parser keeps signed and unsigned numbers in separate members, and a value that is not
  // negative is accepted from either.
  const std::uint64_t value = v.number.kind == json::NumberKind::Signed ? static_cast<std::uint64_t>(v.number.i) : v.number.u;
  // With the u32 limit of 4294967295, the value 4294967296 is refused here and not cut to 0 by the
  // caller's cast.
  if (value > max) return std::unexpected(at(v, fmt::format("invalid value: integer `{}`, expected {}", value, type)));
  return value;
}

// Returns the position of the text in `texts`, which the callers cast to their enum. For
// kKindTexts both "panic" and {"panic": null} give 3. The comparison is exact, so a different case
// is an unknown variant.
template <std::size_t N>
std::expected<std::size_t, std::string> read_enum(const json::Value& v, const std::array<std::string_view, N>& texts) {
  const json::Value* text = &v;
  // An object with several members, or with a value other than null, does not match here and ends
  // in the type error below.
  if (v.is_object() && v.members.size() == 1 && v.members[0].value.is_null()) {
    // { "text": null } names the variant as well.
    for (std::size_t i = 0; i < N; ++i) {
      if (v.members[0].key == texts[i]) return i;
    }
    return std::unexpected(at(v, fmt::format("unknown variant `{}`, expected one of {}", v.members[0].key,
                                             fmt::join(texts, ", "))));
  }
  if (!text->is_string()) return std::unexpected(at(v, "invalid type, expected an enumeration text"));
  for (std::size_t i = 0; i < N; ++i) {
    if (text->string == texts[i]) return i;
  }
  return std::unexpected(
      at(v, fmt::format("unknown variant `{}`, expected one of {}", text->string, fmt::join(texts, ", "))));
}

// Reads the four texts of the "app" object. They are all required, and the first bad one gives the
// error for the whole record.
std::expected<AppInfo, std::string> read_app(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> kFields = {"version", "os", "os_version", "arch"};
  static constexpr std::array<bool, 4> kRequired = {true, true, true, true};
  AppInfo app;
  // Must stay in the order of kFields, since read_record hands over just the index: 2 is
  // "os_version" in both.
  std::string* slots[] = {&app.version, &app.os, &app.os_version, &app.arch};
  auto r = read_record(v, "AppInfo", kFields, 4, kRequired, [&](std::size_t f, const json::Value& value) -> std::expected<void, std::string> {
    auto s = read_string(value);
    if (!s) return std::unexpected(s.error());
    *slots[f] = std::move(*s);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return app;
}

// Every flag has to be written out in the file; a missing one is an error and is not taken as a
// yes or a no.
std::expected<Consent, std::string> read_consent(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> kFields = {"diagnostics", "project_vk2", "screenshot", "contact"};
  static constexpr std::array<bool, 4> kRequired = {true, true, true, true};
  Consent consent;
  // Same order as kFields, because the index alone picks the flag to set.
  bool* slots[] = {&consent.diagnostics, &consent.project_vk2, &consent.screenshot, &consent.contact};
  auto r = read_record(v, "Consent", kFields, 4, kRequired, [&](std::size_t f, const json::Value& value) -> std::expected<void, std::string> {
    auto b = read_bool(value);
    if (!b) return std::unexpected(b.error());
    *slots[f] = *b;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return consent;
}

// Reads the description of one attachment. The file it names is not opened or measured here, so
// `bytes` is what the record says.
std::expected<AttachmentMeta, std::string> read_attachment(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kFields = {"name", "kind", "bytes"};
  static constexpr std::array<bool, 3> kRequired = {true, true, true};
  AttachmentMeta meta;
  auto r = read_record(v, "AttachmentMeta", kFields, 3, kRequired, [&](std::size_t f, const json::Value& value) -> std::expected<void, std::string> {
    if (f == 0) {
      auto s = read_string(value);
      if (!s) return std::unexpected(s.error());
      meta.name = std::move(*s);
    } else if (f == 1) {
      auto k = read_enum(value, kAttachmentKindTexts);
      if (!k) return std::unexpected(k.error());
      // The cast stays in range, as read_enum returns a position within kAttachmentKindTexts or an
      // error.
      meta.kind = static_cast<AttachmentKind>(*k);
    } else {
      auto n = read_unsigned(value, UINT64_MAX, "u64");
      if (!n) return std::unexpected(n.error());
      meta.bytes = *n;
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return meta;
}

// Every file of a report folder goes through support::write_file_atomic,
// which flushes the data to disk before the rename.
std::string io_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

// Uses the enum value as an index without a check, so each ReportKind needs its entry in
// kKindTexts.
std::string_view report_kind_text(ReportKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

// Crashes, panics and script errors count as automatic; a manual or improvement report does not. A
// new kind is not automatic until it is added here.
bool is_automatic(ReportKind kind) {
  return kind == ReportKind::AutoCrash || kind == ReportKind::Panic || kind == ReportKind::JsError;
}

void append_json_quoted(std::string& out, std::string_view text) { support::json::append_quoted(out, text); }

// Returns the text with its quotes and escapes. install_panic_hook uses it to prepare pieces of
// JSON that the signal handler can copy without further work.
std::string json_quote(std::string_view text) {
  std::string out;
  append_json_quoted(out, text);
  return out;
}

// Writes the record with its members in the order of parse_report's kFields, indented by two
// spaces and without a newline at the end. The layout is spelled out by hand, and signal_report
// builds the same one from fixed texts, so both have to change together.
std::string serialize_report(const Report& r) {
  std::string out = "{\n";
  member(out, 1, "schema_version");
  out += std::to_string(r.schema_version) + ",\n";
  member(out, 1, "id");
  append_json_quoted(out, r.id);
  out += ",\n";
  member(out, 1, "kind");
  append_json_quoted(out, report_kind_text(r.kind));
  out += ",\n";
  member(out, 1, "created_at");
  append_json_quoted(out, r.created_at);
  out += ",\n";
  member(out, 1, "app");
  out += "{\n";
  const std::pair<std::string_view, const std::string*> app[] = {
      {"version", &r.app.version}, {"os", &r.app.os}, {"os_version", &r.app.os_version}, {"arch", &r.app.arch}};
  for (std::size_t i = 0; i < 4; ++i) {
    member(out, 2, app[i].first);
    append_json_quoted(out, *app[i].second);
    // The comma goes after the first three members, as JSON allows none after the last.
    out += i < 3 ? ",\n" : "\n";
  }
  indent(out, 1);
  out += "},\n";
  member(out, 1, "install_id");
  append_json_quoted(out, r.install_id);
  out += ",\n";
  member(out, 1, "summary");
  append_json_quoted(out, r.summary);
  out += ",\n";
  member(out, 1, "detail");
  // Written as null when absent, and not left out, so the key is there in every file.
  optional_text(out, r.detail);
  out += ",\n";
  member(out, 1, "consent");
  out += "{\n";
  const std::pair<std::string_view, bool> consent[] = {{"diagnostics", r.consent.diagnostics},
                                                       {"project_vk2", r.consent.project_vk2},
                                                       {"screenshot", r.consent.screenshot},
                                                       {"contact", r.consent.contact}};
  for (std::size_t i = 0; i < 4; ++i) {
    member(out, 2, consent[i].first);
    out += consent[i].second ? "true" : "false";
    out += i < 3 ? ",\n" : "\n";
  }
  indent(out, 1);
  out += "},\n";
  member(out, 1, "contact");
  optional_text(out, r.contact);
  out += ",\n";
  member(out, 1, "attachments");
  // An empty list stays on one line, the same form signal_report writes.
  if (r.attachments.empty()) {
    out += "[]\n";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < r.attachments.size(); ++i) {
      const AttachmentMeta& a = r.attachments[i];
      indent(out, 2);
      out += "{\n";
      member(out, 3, "name");
      append_json_quoted(out, a.name);
      out += ",\n";
      member(out, 3, "kind");
      // The enum value is the index here too, so it must have an entry in the table.
      append_json_quoted(out, kAttachmentKindTexts[static_cast<std::size_t>(a.kind)]);
      out += ",\n";
      member(out, 3, "bytes");
      out += std::to_string(a.bytes) + "\n";
      indent(out, 2);
      // The comma depends on whether another attachment follows: with two of them, i = 0 gives
      // "},", and i = 1 gives "}".
      out += i + 1 < r.attachments.size() ? "},\n" : "}\n";
    }
    indent(out, 1);
    out += "]\n";
  }
  out += "}";
  return out;
}

// Parses the text as JSON and then fills a Report field by field through read_record. On any error
// the half-filled report is dropped and the message returned. The schema version is stored but not
// compared with a known one, so that is left to the caller.
std::expected<Report, std::string> parse_report(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error().message);
  static constexpr std::array<std::string_view, 11> kFields = {
      "schema_version", "id", "kind", "created_at", "app", "install_id", "summary", "detail", "consent", "contact",
      "attachments"};
  // The false entries are at 7, 9 and 10: "detail", "contact" and "attachments" may be missing
  // from an object and then keep the defaults of Report.
  static constexpr std::array<bool, 11> kRequired = {true, true, true, true, true, true, true, false, true, false, false};
  Report report;
  auto r = read_record(*document, "Report", kFields, 9, kRequired,
                       [&](std::size_t f, const json::Value& v) -> std::expected<void, std::string> {
    // The case numbers are positions in kFields, so moving a key there means renumbering the cases
    // here.
    switch (f) {
      case 0: {
        auto n = read_unsigned(v, UINT32_MAX, "u32");
        if (!n) return std::unexpected(n.error());
        report.schema_version = static_cast<std::uint32_t>(*n);
        return {};
      }
      case 2: {
        auto k = read_enum(v, kKindTexts);
        if (!k) return std::unexpected(k.error());
        report.kind = static_cast<ReportKind>(*k);
        return {};
      }
      case 4: {
        auto app = read_app(v);
        if (!app) return std::unexpected(app.error());
        report.app = std::move(*app);
        return {};
      }
      // "detail" and "contact" are the two texts that may be null.
      case 7:
      case 9: {
        auto s = read_optional_string(v);
        if (!s) return std::unexpected(s.error());
        (f == 7 ? report.detail : report.contact) = std::move(*s);
        return {};
      }
      case 8: {
        auto consent = read_consent(v);
        if (!consent) return std::unexpected(consent.error());
        report.consent = *consent;
        return {};
      }
      case 10: {
        // Missing attachments are fine, but a null in their place is an error.
        if (!v.is_array()) return std::unexpected(at(v, "invalid type, expected a sequence"));
        for (const json::Value& item : v.items) {
          auto meta = read_attachment(item);
          if (!meta) return std::unexpected(meta.error());
          report.attachments.push_back(std::move(*meta));
        }
        return {};
      }
      // Takes the four plain texts, at positions 1, 3, 5 and 6.
      default: {
        auto s = read_string(v);
        if (!s) return std::unexpected(s.error());
        // The last branch stands for position 6, so a new plain text field needs a test of its own
        // or it would land in the summary.
        std::string* slot = f == 1 ? &report.id : f == 3 ? &report.created_at : f == 5 ? &report.install_id : &report.summary;
        *slot = std::move(*s);
        return {};
      }
    }
  });
  if (!r) return std::unexpected(r.error());
  return report;
}

// Makes the folder parent/id and writes the attachments first and report.json last. A failed
// attachment therefore returns before this call has written a report.json. The list in
// report.attachments is not compared with `files`; the caller keeps them in step.
std::expected<fs::path, WriteReportError> write_report_json(const fs::path& parent, const Report& report,
                                                            const std::vector<AttachmentFile>& files) {
  using K = WriteReportError::Kind;
  // The id names one folder inside the parent, nothing else.
  if (!is_plain_file_name(report.id)) return std::unexpected(WriteReportError{K::Io, "invalid report id"});
  const fs::path folder = parent / report.id;
  std::error_code ec;
  // A folder that exists already is not an error, so writing the same id again replaces the files
  // of the same names.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(WriteReportError{K::Io, io_text(ec)});
  for (const AttachmentFile& file : files) {
    // The name must not lead out of the folder, and "report.json" is reserved, since the record
    // written at the end would replace such an attachment.
    if (!is_plain_file_name(file.name) || file.name == "report.json") {
      return std::unexpected(WriteReportError{K::Io, fmt::format("invalid attachment name {}", json_quote(file.name))});
    }
    if (auto w = support::write_file_atomic(folder / file.name, file.data); !w) {
      return std::unexpected(WriteReportError{K::Io, io_text(w.error())});
    }
  }
  const std::string text = serialize_report(report);
  if (auto w = support::write_file_atomic(folder / "report.json", text); !w) {
    return std::unexpected(WriteReportError{K::Io, io_text(w.error())});
  }
  return folder;
}

// Keeps two failures apart: Unreadable when the file could not be read, Invalid when its content
// is not a proper report. The second carries the parser's message, with the place where it has
// one.
std::expected<Report, ReadReportError> read_report_json(const fs::path& folder) {
  auto bytes = support::read_file(folder / "report.json");
  if (!bytes) return std::unexpected(ReadReportError{ReadReportError::Kind::Unreadable, io_text(bytes.error())});
  auto report = parse_report(*bytes);
  if (!report) return std::unexpected(ReadReportError{ReadReportError::Kind::Invalid, report.error()});
  return std::move(*report);
}

// Returns up to about the last 64 KiB of a file as text, or an empty string if it is missing or
// cannot be read. Callers cannot tell that from an empty file.
std::string read_file_tail(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // A file of 100000 bytes is read from offset 34464. One shorter than 65536 bytes is read from
  // the start, which also keeps the unsigned subtraction from wrapping.
  const off_t start = size >= 65536 ? static_cast<off_t>(size - 65536) : 0;
  std::string bytes;
  if (::lseek(fd, start, SEEK_SET) == start) {
    char buffer[16384];
    // Reads to the end of the file and not to the size taken before, so lines added to the log in
    // the meantime come along and the result can be a little longer than 64 KiB.
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        // After a read error the part already read is dropped, so a tail is not silently cut
        // short.
        bytes.clear();
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // The start offset is counted in bytes and can fall inside a multi-byte character, so the text
  // may begin with invalid UTF-8.
  return support::utf8_lossy(bytes);
}

// Joins the tails of both logs into one text, each under its own heading. A log that does not
// exist leaves its heading with nothing below it, and the text is still returned.
std::string build_log_tails(const fs::path& data_dir) {
  const fs::path logs = data_dir / "logs";
  std::string out = "=== app.log (tail) ===\n";
  out += read_file_tail(logs / "app.log");
  out += "\n\n=== als-stderr.log (tail) ===\n";
  out += read_file_tail(logs / "als-stderr.log");
  return out;
}

}  // namespace velka::diagnostics
