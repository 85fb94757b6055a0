// Session markers of running processes, and the start-up pass that turns
// markers of processes that ended uncleanly into crash reports.
#include <velka/diagnostics/session.hpp>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/json.hpp>
#include <support/text.hpp>
#include <velka/diagnostics/redact.hpp>
#include <velka/diagnostics/report.hpp>
#include <velka/shell/log.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

// Keeps a small JSON marker for a running process and, at the next start, turns markers whose
// process is gone into crash reports. start_session_tracking drives the pass: it scans the
// markers, judges each dead session against the log text, writes reports to the outbox, and then
// writes this process's own marker. While the process runs, record_panic_breadcrumb and
// set_marker_project_path rewrite that marker in place, which is how details of a session outlive
// it. Outbox retention and the staging sweep close the pass, and they run even when automatic
// reporting is held back.
std::uint32_t self_pid() { return static_cast<std::uint32_t>(::getpid()); }

// A signed zero is accepted as 0, while other values held as signed are refused as negative.
// 4294967295 is the largest value that passes. The reasons carry no position, so callers wrap them
// with positioned().
std::expected<std::uint32_t, std::string> marker_u32(const json::Value& v) {
  if (!v.is_integer()) return std::unexpected("expected an unsigned 32-bit integer");
  if (v.number.kind == json::NumberKind::Signed && v.number.i != 0) return std::unexpected("negative integer");
  const std::uint64_t value = v.number.kind == json::NumberKind::Signed ? 0 : v.number.u;
  if (value > UINT32_MAX) return std::unexpected("integer out of range for u32");
  return static_cast<std::uint32_t>(value);
}

std::string positioned(const json::Value& v, std::string_view reason) {
  return fmt::format("{} at line {} column {}", reason, v.start.line, v.start.column);
}

// Members of an object by name (refusing a repeated known key) or of a
// list of exactly `count` values in order.
std::expected<std::vector<const json::Value*>, std::string> fields_of(const json::Value& v,
                                                                      std::span<const std::string_view> names) {
  // A slot stays null while its name has not been seen, which leaves it to the caller to decide
  // what is required. The pointers reach into `v`, so they are valid only while that value lives.
  std::vector<const json::Value*> out(names.size(), nullptr);
  if (v.is_array()) {
    // The list form has no names to match, so the length must be exact: a marker needs five
    // values, with null written out for an absent path or panic.
    if (v.items.size() != names.size()) {
      return std::unexpected(positioned(v, fmt::format("invalid length {}, expected {} elements", v.items.size(), names.size())));
    }
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = &v.items[i];
    return out;
  }
  if (!v.is_object()) return std::unexpected(positioned(v, "expected an object"));
  for (const json::Member& m : v.members) {
    // Keys that are not in `names` match nothing and are skipped, so extra members do not make a
    // marker unreadable.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != m.key) continue;
      // A first value of null fills the slot too, so null followed by a real value is still
      // refused as a repeat.
      if (out[i] != nullptr) return std::unexpected(positioned(m.value, fmt::format("duplicate field `{}`", m.key)));
      out[i] = &m.value;
    }
  }
  return out;
}

// A null pointer means the key was absent and there is no position to report. A JSON null is
// present but is not a string, so it fails with its line and column.
std::expected<std::string, std::string> text_of(const json::Value* v, std::string_view name) {
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", name));
  if (!v->is_string()) return std::unexpected(positioned(*v, fmt::format("expected a string for `{}`", name)));
  return v->string;
}

std::expected<PanicBreadcrumb, std::string> parse_breadcrumb(const json::Value& v) {
  static constexpr std::string_view kNames[] = {"report_id", "at", "summary", "count"};
  auto f = fields_of(v, kNames);
  if (!f) return std::unexpected(f.error());
  PanicBreadcrumb crumb;
  // The order here must follow kNames, because slot i of the fields is stored through entry i. The
  // count sits in slot 3 and is read separately as a number.
  std::string* texts[] = {&crumb.report_id, &crumb.at, &crumb.summary};
  for (int i = 0; i < 3; ++i) {
    auto t = text_of((*f)[i], kNames[i]);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  if ((*f)[3] == nullptr) return std::unexpected("missing field `count`");
  auto count = marker_u32(*(*f)[3]);
  if (!count) return std::unexpected(positioned(*(*f)[3], count.error()));
  crumb.count = *count;
  return crumb;
}

// Returns what follows the last dot and sets `stem` to what precedes it: "session-12.json" gives
// "json" and "session-12". A name without a dot, or with its only dot in front as in ".json",
// gives an empty result and leaves `stem` untouched. The stem is a view into `name`, so the caller
// must keep that string alive.
std::string with_extension_json(std::string_view name, std::string_view* stem) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  if (stem) *stem = name.substr(0, dot);
  return std::string(name.substr(dot + 1));
}

// Strict parse for pids taken from file names: one leading plus is allowed, then digits only up to
// the end. "+42" gives 42 and "007" gives 7, while "", "-1", "12a" and "4294967296" give nothing.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  // The characters are known to be digits by now, so the failure left for from_chars to catch is a
  // value too large for 32 bits.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Tests the shape YYYY-MM-DDTHH:MM:SS in the first 19 characters and ignores what follows, such as
// milliseconds. Only digits and separators are checked, not ranges, so a month of 99 still passes.
bool is_stamp_prefix(std::string_view t) {
  if (t.size() < 19) return false;
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!digit(i)) return false;
  }
  return t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':';
}

// Leading white space of the log walk, then the '[' characters.
std::string_view trim_line_start(std::string_view line) {
  // This order lets is_stamp_prefix find the stamp of a line such as "  [stamp" at position 0.
  // White space after a bracket is kept, so a stamp behind it is not recognised.
  line = support::trim_start(line);
  while (line.starts_with('[')) line.remove_prefix(1);
  return line;
}

// `info` describes the running build, while the version in the detail text comes from the dead
// session's marker, so the two can differ after an update. `log_bytes` must be the size of the
// text that is really attached, which is the redacted one.
Report crash_report(const SessionMarker& dead, const AppInfo& info, const std::string& install_id,
                    LogFingerprint verdict, std::uint64_t log_bytes) {
  Report report;
  report.id = new_report_id();
  report.kind = ReportKind::AutoCrash;
  report.created_at = format_iso_utc_ms(now_unix_ms());
  report.app = info;
  report.install_id = install_id;
  report.summary = "비정상 종료 감지 (unclean shutdown)";
  std::string detail =
      fmt::format("이전 세션 pid={} version={} started_at={}\n", dead.pid, dead.app_version, dead.started_at);
  if (dead.last_panic) {
    // The panic summary is masked here because the marker stores it as it was given, paths
    // included.
    detail += fmt::format("패닉 흔적: 있음 (panic_report_id={} at={} count={})\n  {}", dead.last_panic->report_id,
                          dead.last_panic->at, dead.last_panic->count, redact_paths(dead.last_panic->summary));
  } else {
    detail += "패닉 흔적: 없음 (강제 종료·전원차단이면 이게 정상)";
  }
  detail += "\n";
  detail += fingerprint_line(verdict);
  report.detail = std::move(detail);
  report.consent = Consent{true, false, false, false};
  report.attachments.push_back({"logs.txt", AttachmentKind::Log, log_bytes});
  return report;
}

// Clean-up is best effort: errors are dropped, and what could not be removed stays on disk. If
// `path` is itself a link, only the link goes, not its target.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // links inside are removed as links
}

}  // namespace

// Keeps the 200 newest report folders and removes those beyond that or older than 14 days. Folders
// are collected first and deleted afterwards, so the directory does not change while it is being
// read.
void apply_outbox_retention(const fs::path& outbox, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(outbox, ec);
  if (ec) return;
  struct Candidate {
    fs::path folder;
    fs::file_time_type time;
  };
  std::vector<Candidate> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e1, e2, e3;
    const fs::path folder = it->path();
    if (!fs::is_directory(fs::status(folder, e1)) || e1) continue;
    const fs::path record = folder / "report.json";
    // A folder without a regular report.json is not counted towards the limit and is not removed
    // either.
    if (!fs::is_regular_file(fs::status(record, e2)) || e2) continue;
    auto time = fs::last_write_time(record, e3);
    // A record whose time cannot be read counts as written now, so it is not removed for its age.
    candidates.push_back({folder, e3 ? now : time});
  }
  // Newest first, so that the index in the loop below is the number of folders placed ahead in the
  // ranking.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
  constexpr auto kMaxAge = std::chrono::seconds(14 * 24 * 3600);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A time in the future, for instance after the clock was set back, counts as fresh. Exactly 14
    // days is still kept.
    const bool too_old = now > candidates[i].time && now - candidates[i].time > kMaxAge;
    if (i >= 200 || too_old) remove_tree(candidates[i].folder);
  }
}

// Removes staging entries nobody will use any more. An entry named by a pid is judged only by
// whether that process exists, and other names only by age. `exists` answers whether a pid is
// running.
void sweep_staging(const fs::path& staging, std::uint32_t pid, ProcessExists exists, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    if (auto owner = parse_u32_decimal(name)) {
      // The current process's folder is spared here; start_session_tracking deals with it
      // separately. The age of a pid folder does not matter, so a long-running process keeps its
      // staged files.
      if (*owner != pid && !exists(*owner)) doomed.push_back(entry);
      continue;
    }
    std::error_code e;
    const auto time = fs::last_write_time(entry, e);
    if (e) {
      // A dangling link has no time of its own target; its own entry stays.
      continue;
    }
    // Without an owner to ask about, six hours since the last change decides.
    if (now > time && now - time > std::chrono::seconds(6 * 3600)) doomed.push_back(entry);
  }
  for (const fs::path& entry : doomed) remove_tree(entry);
}

std::string SessionMarkerError::text() const {
  return (kind == Kind::Io ? "세션 마커 IO 실패: " : "세션 마커 직렬화 실패: ") + detail;
}

fs::path session_marker_path(const fs::path& sessions, std::uint32_t pid) {
  return sessions / fmt::format("session-{}.json", pid);
}

// Reads what serialize_session_marker writes, and also a plain list of the five values in kNames
// order. The first three fields are required. The error text names the first problem met, and no
// partly filled marker is returned.
std::expected<SessionMarker, std::string> parse_session_marker(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error().message);
  static constexpr std::string_view kNames[] = {"pid", "app_version", "started_at", "project_path", "last_panic"};
  auto f = fields_of(*document, kNames);
  if (!f) return std::unexpected(f.error());
  SessionMarker marker;
  if ((*f)[0] == nullptr) return std::unexpected("missing field `pid`");
  auto pid = marker_u32(*(*f)[0]);
  if (!pid) return std::unexpected(positioned(*(*f)[0], pid.error()));
  marker.pid = *pid;
  auto version = text_of((*f)[1], "app_version");
  if (!version) return std::unexpected(version.error());
  marker.app_version = std::move(*version);
  auto started = text_of((*f)[2], "started_at");
  if (!started) return std::unexpected(started.error());
  marker.started_at = std::move(*started);
  // An absent key and an explicit null both leave the path unset; another type is an error rather
  // than being ignored. The panic field below follows the same rule.
  if (const json::Value* v = (*f)[3]; v != nullptr && !v->is_null()) {
    auto path = text_of(v, "project_path");
    if (!path) return std::unexpected(path.error());
    marker.project_path = std::move(*path);
  }
  if (const json::Value* v = (*f)[4]; v != nullptr && !v->is_null()) {
    auto crumb = parse_breadcrumb(*v);
    if (!crumb) return std::unexpected(crumb.error());
    marker.last_panic = std::move(*crumb);
  }
  return marker;
}

// Unset optional fields are written as null, not left out. Strings go through append_json_quoted,
// so quotes or line breaks in a path or panic summary cannot break the document.
std::string serialize_session_marker(const SessionMarker& m) {
  std::string out = "{\n  \"pid\": " + std::to_string(m.pid) + ",\n  \"app_version\": ";
  append_json_quoted(out, m.app_version);
  out += ",\n  \"started_at\": ";
  append_json_quoted(out, m.started_at);
  out += ",\n  \"project_path\": ";
  if (m.project_path) {
    append_json_quoted(out, *m.project_path);
  } else {
    out += "null";
  }
  out += ",\n  \"last_panic\": ";
  if (m.last_panic) {
    out += "{\n    \"report_id\": ";
    append_json_quoted(out, m.last_panic->report_id);
    out += ",\n    \"at\": ";
    append_json_quoted(out, m.last_panic->at);
    out += ",\n    \"summary\": ";
    append_json_quoted(out, m.last_panic->summary);
    out += ",\n    \"count\": " + std::to_string(m.last_panic->count) + "\n  }";
  } else {
    out += "null";
  }
  out += "\n}";
  return out;
}

// Creates the sessions folder when needed and replaces an existing marker of the same pid. The
// atomic write keeps a scan by another starting process from reading half a marker.
std::expected<void, SessionMarkerError> write_session_marker(const fs::path& sessions, const SessionMarker& marker) {
  std::error_code ec;
  fs::create_directories(sessions, ec);
  if (ec) return std::unexpected(SessionMarkerError{SessionMarkerError::Kind::Io, ec.message()});
  if (auto w = support::write_file_atomic(session_marker_path(sessions, marker.pid), serialize_session_marker(marker)); !w) {
    return std::unexpected(SessionMarkerError{SessionMarkerError::Kind::Io, w.error().message()});
  }
  return {};
}

// Limits the text by characters, not bytes, so a multi-byte character is not cut in half. 240
// characters pass unchanged; 300 become the first 240 plus an ellipsis.
std::string breadcrumb_summary(std::string_view summary) {
  if (support::char_count(summary) <= 240) return std::string(summary);
  std::size_t pos = 0;
  // The count above proved that more than 240 characters exist, so the loop cannot run past the
  // end. `pos` ends as the byte offset just after character 240.
  for (int i = 0; i < 240; ++i) {
    std::size_t length = 0;
    support::decode_utf8(summary, pos, length);
    pos += length;
  }
  return std::string(summary.substr(0, pos)) + "…";
}

namespace {

// Reads a marker, lets `change` edit it and writes the whole file back. Only known fields survive,
// since the file is rebuilt from the parsed marker.
template <class Change>
std::expected<void, SessionMarkerError> change_marker(const fs::path& sessions, std::uint32_t pid, Change change) {
  const fs::path path = session_marker_path(sessions, pid);
  auto bytes = support::read_file(path);
  // No readable marker counts as success with nothing done. That is the normal state when
  // reporting is held back in a development build, because no marker was written then.
  if (!bytes || !support::is_valid_utf8(*bytes)) return {};
  auto marker = parse_session_marker(*bytes);
  // A marker that is readable but does not parse is reported and left as it is; overwriting it
  // would lose the evidence the next start looks for.
  if (!marker) return std::unexpected(SessionMarkerError{SessionMarkerError::Kind::Json, marker.error()});
  change(*marker);
  if (auto w = support::write_file_atomic(path, serialize_session_marker(*marker)); !w) {
    return std::unexpected(SessionMarkerError{SessionMarkerError::Kind::Io, w.error().message()});
  }
  return {};
}

}  // namespace

std::expected<void, SessionMarkerError> record_panic_breadcrumb(const fs::path& sessions, const std::string& report_id,
                                                                const std::string& at, const std::string& summary,
                                                                std::optional<std::uint32_t> pid) {
  return change_marker(sessions, pid.value_or(self_pid()), [&](SessionMarker& m) {
    // The first panic keeps its id, time and summary, and later ones only raise the count: three
    // panics leave the first one's details with count 3. The count stops at its maximum instead of
    // wrapping to 0.
    if (!m.last_panic) {
      m.last_panic = PanicBreadcrumb{report_id, at, breadcrumb_summary(summary), 1};
    } else if (m.last_panic->count < UINT32_MAX) {
      ++m.last_panic->count;
    }
  });
}

std::expected<void, SessionMarkerError> set_marker_project_path(const fs::path& data_dir, const std::string& path,
                                                                std::optional<std::uint32_t> pid) {
  return change_marker(sessions_dir(data_dir), pid.value_or(self_pid()),
                       [&](SessionMarker& m) { m.project_path = path; });
}

// Absent leaves the switch and shares the final return, so a value outside the enum would also
// give a defined line.
std::string_view fingerprint_line(LogFingerprint verdict) {
  switch (verdict) {
    case LogFingerprint::InSession: return "로그 패닉 지문: 세션 구간 내 발견";
    case LogFingerprint::Weak: return "로그 패닉 지문: 발견(세션 구간 미확정 — 약한 신호)";
    case LogFingerprint::Absent: break;
  }
  return "로그 패닉 지문: 없음";
}

// Looks for panic text in the log and decides whether it belongs to the session that began at
// `started_at`. A panic line without its own stamp takes the stamp of the nearest stamped line
// above it. `substitute` says that the start time is a placeholder, which rules out a firm
// verdict.
LogFingerprint log_fingerprint(std::string_view started_at, bool substitute, std::string_view log) {
  std::optional<std::string_view> start;
  // Cutting to whole seconds gives both sides the same fixed width, so comparing the strings
  // compares the times.
  if (!substitute && is_stamp_prefix(started_at)) start = started_at.substr(0, 19);
  std::optional<std::string_view> last;
  bool weak = false;
  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t end = log.find('\n', pos);
    std::string_view line = log.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? log.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = trim_line_start(line);
    // This runs before the panic test so that a panic line with its own stamp is judged by that
    // stamp.
    if (is_stamp_prefix(t)) last = t.substr(0, 19);
    if (line.find("panicked at") != std::string_view::npos || line.find("fatal runtime error") != std::string_view::npos) {
      if (start && last) {
        // With a start of 10:00:00 on the same day, a panic under a 10:00:05 or 10:00:00 stamp is
        // in the session and ends the search. One under 09:59:59 belongs to earlier output and
        // does not even count as weak.
        if (*last >= *start) return LogFingerprint::InSession;
      } else {
        // Either the start is unknown or no stamp has come up yet, so the panic cannot be placed.
        // The search goes on, as a later line may still give a firm match.
        weak = true;
      }
    }
  }
  return weak ? LogFingerprint::Weak : LogFingerprint::Absent;
}

// Call it once at start-up, before files are staged, because it clears this process's staging
// folder. Failures to write a report or the marker do not stop the pass.
DiagnosticsBootstrap start_session_tracking(const fs::path& data_dir, const AppInfo& info, std::uint32_t pid,
                                            ReportMode mode, ProcessExists exists) {
  DiagnosticsBootstrap result;
  result.install_id = load_or_create_install_id(data_dir);
  const fs::path sessions = sessions_dir(data_dir);
  const fs::path outbox = outbox_dir(data_dir);
  const fs::path staging = staging_dir(data_dir);

  // Existing markers are not even read in this mode, so they stay for a later start that does
  // report.
  if (mode == ReportMode::DevSuppressed) {
    log::info(kTarget, "{} — auto_crash·panic·js_error 를 만들지도 보내지도 않는다(세션 마커 미기록, 수동 신고는 그대로). 켜려면 {}=1",
              kDevHeldBack, kReportInDevVariable);
  } else {
    if (mode == ReportMode::DevEnabled) {
      log::info(kTarget, "개발 빌드지만 {}=1 — 자동 신고를 release 와 같이 만들고 보낸다", kReportInDevVariable);
    }
    // Scan the markers.
    struct Dead {
      SessionMarker marker;
      bool substitute;
    };
    std::vector<Dead> dead;
    std::error_code ec;
    fs::directory_iterator it(sessions, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path file = it->path();
        const std::string name = file.filename().string();
        std::string_view stem;
        // The check is case-sensitive and looks at the extension only; a readable marker may have
        // any stem, since its pid is taken from the content.
        if (with_extension_json(name, &stem) != "json") continue;
        auto bytes = support::read_file(file);
        if (!bytes || !support::is_valid_utf8(*bytes)) continue;
        auto marker = parse_session_marker(*bytes);
        if (marker) {
          // A leftover marker with our own pid comes from an earlier process whose number was
          // reused. It gets no report, and the write further down replaces it if it has the usual
          // name.
          if (marker->pid == pid || exists(marker->pid)) continue;
          std::error_code e;
          // The marker is removed so that the next start does not report the same session again.
          fs::remove(file, e);
          dead.push_back({std::move(*marker), false});
          continue;
        }
        std::optional<std::uint32_t> owner;
        // The content is unusable, so the file name is the only source left for the pid:
        // "session-4321.json" yields 4321.
        if (support::is_valid_utf8(stem) && stem.starts_with("session-")) owner = parse_u32_decimal(stem.substr(8));
        if (!owner) {
          log::warn(kSessionTarget, "손상된 세션 마커(pid 복구 불가) 보존: {}", file.string());
        } else if (*owner == pid || exists(*owner)) {
          log::warn(kSessionTarget, "손상된 세션 마커(pid={}, 생존/현재) 보존: {}", *owner, file.string());
        } else {
          log::warn(kSessionTarget, "손상된 세션 마커(pid={}, 사망) — 크래시 후보로 승격: {}", *owner, file.string());
          std::error_code e;
          fs::remove(file, e);
          // Only the pid is known. The true flag keeps the "unknown" start time out of the log
          // comparison, so the verdict can be Weak at most.
          dead.push_back({SessionMarker{*owner, "unknown", "unknown", std::nullopt, std::nullopt}, true});
        }
      }
    }
    // One crash report each.
    for (const Dead& entry : dead) {
      const std::string log_text = build_log_tails(data_dir);
      // The verdict is taken from the unmasked text, so masking cannot affect the stamps or panic
      // phrases it looks for.
      const LogFingerprint verdict = log_fingerprint(entry.marker.started_at, entry.substitute, log_text);
      // Home folders and drive paths in the logs are masked before they go.
      const std::string attached = redact_paths(log_text);
      Report report = crash_report(entry.marker, info, result.install_id, verdict, attached.size());
      // Only crashes whose report was written are handed back, so each pending id refers to a
      // report in the outbox.
      if (write_report_json(outbox, report, {{"logs.txt", attached}})) {
        result.crashes.push_back({report.id, report.app.version, report.created_at, entry.marker.project_path});
      }
    }
    // This process's marker.
    SessionMarker mine{pid, info.version, format_iso_utc_ms(now_unix_ms()), std::nullopt, std::nullopt};
    // Written after the scan, and atomically. Without it the next start has nothing to find, so a
    // failure is logged but the session carries on.
    if (auto w = write_session_marker(sessions, mine); !w) {
      log::warn(kTarget, "세션 마커 쓰기 실패 — 이번 세션은 크래시 감지에서 누락될 수 있음 error={}", w.error().text());
    }
  }
  // Runs after the new reports are written, so they count towards the limit and, being the newest,
  // push out older ones.
  apply_outbox_retention(outbox, fs::file_time_type::clock::now());
  sweep_staging(staging, pid, exists, fs::file_time_type::clock::now());
  std::error_code ec;
  // A folder under our pid at this point was left by an earlier process with the same number.
  // symlink_status looks at the entry itself, so a dangling link is found and removed too.
  const fs::path own = staging / std::to_string(pid);
  if (fs::symlink_status(own, ec).type() != fs::file_type::not_found && !ec) remove_tree(own);
  return result;
}

// No crash becomes JSON null rather than an empty object, and the ordered type keeps the keys as
// inserted.
nlohmann::ordered_json pending_crash_json(const std::optional<PendingCrash>& crash) {
  if (!crash) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["report_id"] = crash->report_id;
  out["app_version"] = crash->app_version;
  out["created_at"] = crash->created_at;
  // Both branches are wrapped in the JSON type because the conditional needs one common type.
  out["project_path"] = crash->project_path ? nlohmann::ordered_json(*crash->project_path) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace velka::diagnostics
