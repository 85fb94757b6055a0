// Report upload as an HTTPS multipart post with libcurl, the outbox flush
// and its schedule.
#include <velka/diagnostics/uploader.hpp>

#include <cstdlib>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <support/toml.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/shell/log.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;

namespace {

// Guards g_options. Uploads may read the defaults on one thread while another replaces them, so
// reads and writes both go through the two functions that take this lock.
std::mutex g_options_mutex;

// The certificate authorities named by SSL_CERT_FILE (OpenSSL's variable
// for them) are trusted instead of the system's: a private report host,
// and the studio's browser tests.
UploadOptions initial_options() {
  // An unset or empty SSL_CERT_FILE leaves ca_file without a value, and upload_report then leaves
  // curl's own choice of authorities alone.
  UploadOptions options;
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') options.ca_file = fs::path(ca);
  return options;
}
// Filled once during static initialisation, so a change to SSL_CERT_FILE later in the process has
// no effect here. It must stand below initial_options and the mutex it is used with.
UploadOptions g_options = initial_options();

// libcurl wants its global setup done before handles are made. call_once runs it a single time and
// makes a second thread that arrives meanwhile wait until it has finished.
void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A file of the report folder, read without following a link.
std::optional<std::string> read_plain_file(const fs::path& path) {
  // O_NOFOLLOW makes open fail when the last component is a symbolic link, so a link planted under
  // a report's file name does not pull in a file from elsewhere. O_CLOEXEC keeps the descriptor
  // out of child programs.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so the loop appends what came and goes on
    // until 0 marks the end. A file of 70000 bytes takes at least two reads that carry data.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A failure halfway drops the bytes gathered so far: the caller gets the whole file or
    // nothing, never a cut report.
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool starts_with_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string scheme(url.substr(0, 8));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme == "https://";
}

// Swallows the response body. The returned count must equal the bytes offered, since curl takes
// any other number as a write error and fails the transfer. Without this callback curl would print
// the body to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

UploadError network(std::string text) { return UploadError{UploadError::Kind::Network, std::move(text), 0}; }

}  // namespace

// The text for the log. Only Network and InvalidReport carry a detail, and Status carries the
// number instead.
std::string UploadError::text() const {
  switch (kind) {
    case Kind::Network: return "네트워크 실패: " + detail;
    case Kind::Status: return "서버 비정상 상태: " + std::to_string(status);
    case Kind::MissingReport: return "report.json 없음";
    case Kind::InvalidReport: return "report.json 파싱 실패: " + detail;
  }
  // Reached only when kind holds a value the switch does not list.
  return detail;
}

// Returns a copy made under the lock, so an upload already running keeps the options it started
// with when the defaults change.
UploadOptions default_upload_options() {
  std::lock_guard lock(g_options_mutex);
  return g_options;
}

// Replaces the whole value, including a ca_file taken from SSL_CERT_FILE at start.
void set_default_upload_options(const UploadOptions& options) {
  std::lock_guard lock(g_options_mutex);
  g_options = options;
}

// Reads endpoint and token from the [reports] table. A missing file, bad UTF-8, broken TOML or a
// missing table all give the default config, not an error, and a key that is not a string leaves
// just its own field at the default.
UploaderConfig load_uploader_config(const fs::path& config_dir) {
  UploaderConfig config;
  auto bytes = support::read_file(settings::settings_path(config_dir));
  if (!bytes || !support::is_valid_utf8(*bytes)) return config;
  auto document = support::toml::parse(std::move(*bytes));
  if (!document) return config;  // the settings readers report a broken file
  const auto* table = document->root.find("reports");
  if (table == nullptr || !table->value.is_table_like()) return config;
  if (const auto* e = table->value.find("endpoint"); e != nullptr && e->value.kind == support::toml::Kind::String) {
    config.endpoint = e->value.string;
  }
  if (const auto* e = table->value.find("token"); e != nullptr && e->value.kind == support::toml::Kind::String) {
    config.token = e->value.string;
  }
  return config;
}

// Chooses by the exact ending, case included: "shot.png" gives image/png, while "shot.PNG" and
// "project.vk2" fall through to the general type.
std::string_view attachment_content_type(std::string_view name) {
  if (name.size() < 4) return "application/octet-stream";
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".txt")) return "text/plain";
  return "application/octet-stream";
}

// Sends one report folder as a form and succeeds only on a 2xx answer. It leaves the folder
// untouched either way, so the caller decides on removal. The checks that need no network come
// first, before any curl object exists that would have to be freed.
std::expected<void, UploadError> upload_report(const UploaderConfig& config, const fs::path& folder,
                                               const UploadOptions& options) {
  auto bytes = read_plain_file(folder / "report.json");
  if (!bytes) return std::unexpected(UploadError{UploadError::Kind::MissingReport, {}, 0});
  // Parsed to learn the attachment names and to refuse a broken record. The bytes sent further
  // down are those of the file, not a new serialisation.
  auto report = parse_report(*bytes);
  if (!report) return std::unexpected(UploadError{UploadError::Kind::InvalidReport, report.error(), 0});

  std::string url = config.endpoint;
  while (!url.empty() && url.back() == '/') url.pop_back();
  // The credential goes to an https address only.
  if (!starts_with_https(url)) return std::unexpected(network("only https addresses are used for reports"));
  // A line break in the token would begin a new header line, and a U+0000 would cut the header
  // short where it is passed as a C string.
  if (config.token.find_first_of("\r\n") != std::string::npos || config.token.find('\0') != std::string::npos) {
    return std::unexpected(network("the credential cannot stand in a header"));
  }

  // From here to the cleanup below there is no early return, because the handle, the form and the
  // header list are freed by hand.
  global_curl_init();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(network("the HTTP client could not be made"));
  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(form);
  // The token travels twice, as the first form field and as the bearer header. The report is the
  // second part, and the test server's checks rely on that order.
  curl_mime_name(part, "token");
  curl_mime_data(part, config.token.data(), config.token.size());
  part = curl_mime_addpart(form);
  curl_mime_name(part, "report");
  curl_mime_data(part, bytes->data(), bytes->size());
  curl_mime_filename(part, "report.json");
  curl_mime_type(part, "application/json");
  for (const AttachmentMeta& meta : report->attachments) {
    // Only files of this folder: a name with a separator, "." or ".." is
    // passed over like a file that cannot be read.
    if (!is_plain_file_name(meta.name)) continue;
    // An attachment that cannot be read is left out and the report still goes. curl_mime_data
    // copies the bytes, so data may end with this round of the loop.
    auto data = read_plain_file(folder / meta.name);
    if (!data) continue;
    part = curl_mime_addpart(form);
    curl_mime_name(part, "attachment[]");
    curl_mime_data(part, data->data(), data->size());
    curl_mime_filename(part, meta.name.c_str());
    curl_mime_type(part, std::string(attachment_content_type(meta.name)).c_str());
  }
  const std::string authorization = "Authorization: Bearer " + config.token;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  // No "Expect: 100-continue" pause before the body.
  headers = curl_slist_append(headers, "Expect:");

  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so the token does not travel on to another address. A 302 comes
  // back as a Status error.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count()));
  // Keeps curl from using signals for its timeouts, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca;
  if (options.ca_file) {
    ca = options.ca_file->string();
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  }
  // Blocks the calling thread until the transfer ends or request_timeout runs out. The form, the
  // headers and error_text must all live until here, since curl holds only pointers to them.
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Must be read before the handle is cleaned up.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    // curl does not fill the error buffer for every failure, so an empty one falls back to the
    // general text for the code.
    return std::unexpected(network(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code)));
  }
  if (status < 200 || status > 299) {
    return std::unexpected(UploadError{UploadError::Kind::Status, {}, static_cast<std::uint16_t>(status)});
  }
  return {};
}

// A folder that is not there counts as removed, so a repeated call succeeds.
std::expected<void, std::error_code> remove_report_dir(const fs::path& outbox, std::string_view name) {
  // Only a report id names a report folder: never "", "..", or a path.
  if (!is_report_id(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const fs::path folder = outbox / std::string(name);
  std::error_code ec;
  // Looks at the entry itself, not at a link's target, so a dangling link still counts as present
  // and is removed.
  const auto status = fs::symlink_status(folder, ec);
  if (ec || status.type() == fs::file_type::not_found) return {};
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// Stores first and sends second, so a report outlives a failed or interrupted upload.
std::expected<std::string, std::string> store_and_send_report(const fs::path& data_dir, const Report& report,
                                                              const std::vector<AttachmentFile>& files,
                                                              const std::optional<UploaderConfig>& config,
                                                              const UploadOptions& options) {
  const fs::path outbox = outbox_dir(data_dir);
  auto folder = write_report_json(outbox, report, files);
  if (!folder) {
    return std::unexpected((folder.error().kind == WriteReportError::Kind::Io ? "아웃박스 IO 실패: "
                                                                              : "report.json 직렬화 실패: ") +
                           folder.error().message);
  }
  if (config) {
    // A failed upload is not reported to the caller: the folder stays in the outbox for
    // flush_outbox, and the id is returned as after a success.
    if (upload_report(*config, *folder, options)) (void)remove_report_dir(outbox, report.id);
  }
  return report.id;
}

// Works in two steps, first listing the valid reports and then sending them. Sending removes
// folders from the outbox, and a directory that changes under its iterator gives no firm listing.
OutboxFlushResult flush_outbox(const fs::path& outbox, const UploaderConfig& config, ReportMode mode,
                               const UploadOptions& options) {
  struct Entry {
    fs::path folder;
    Report report;
  };
  std::vector<Entry> list;
  std::error_code ec;
  fs::directory_iterator it(outbox, ec);
  // An outbox that cannot be opened, such as one not made yet, gives an empty list and zero
  // counts.
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path folder = it->path();
      std::error_code e;
      if (!fs::is_directory(fs::status(folder, e)) || e) continue;
      auto bytes = support::read_file(folder / "report.json");
      if (!bytes || !support::is_valid_utf8(*bytes)) continue;
      auto report = parse_report(*bytes);
      if (!report) continue;
      // A folder is the report its record names, and only that one: a copy
      // under another name, or an id that is no report id, is not sent.
      if (!is_report_id(report->id) || folder.filename().string() != report->id) continue;
      list.push_back({folder, std::move(*report)});
    }
  }
  OutboxFlushResult result;
  std::uint64_t skipped = 0;
  for (const Entry& entry : list) {
    // Automatic reports held back in a development build stay on disk and count neither as
    // uploaded nor as kept. With one such report, one accepted and one refused, the result is
    // uploaded 1, kept 1.
    if (mode == ReportMode::DevSuppressed && is_automatic(entry.report.kind)) {
      ++skipped;
      continue;
    }
    // upload_report reads the record from disk again. The parsed copy in the entry serves only the
    // kind check and the log line.
    auto sent = upload_report(config, entry.folder, options);
    if (sent) {
      (void)remove_report_dir(outbox, entry.folder.filename().string());
      ++result.uploaded;
    } else {
      log::warn(kUploaderTarget, "diagnostics 업로드 실패 — 보존 후 다음 기회 재시도 report_id={} error={}",
                entry.report.id, sent.error().text());
      ++result.kept;
    }
  }
  if (skipped > 0) log::debug(kUploaderTarget, "{} — 아웃박스의 자동 신고 전송 안 함(보존) skipped={}", kDevHeldBack, skipped);
  return result;
}

// The settings are asked for on each call, so switching auto_send off stops the next tick without
// a restart. Reports filed meanwhile wait in the outbox.
OutboxFlushResult outbox_tick(const fs::path& config_dir, const fs::path& outbox, const UploaderConfig& config,
                              ReportMode mode) {
  const auto settings = settings::load_diagnostics_settings(config_dir);
  if (settings.auto_send == false) return {};
  return flush_outbox(outbox, config, mode);
}

UploaderClock steady_uploader_clock(platform::Runtime& runtime) {
  UploaderClock clock;
  clock.now = [] { return std::chrono::steady_clock::now(); };
  // Holds the runtime by reference, so the runtime must outlive the clock. As the lambda is a
  // coroutine, its capture lives in the lambda object, and the clock must outlive the tasks it
  // hands out. A deadline already past returns without sleeping.
  clock.sleep_until = [&runtime](std::chrono::steady_clock::time_point deadline) -> platform::Task<void> {
    const auto now = std::chrono::steady_clock::now();
    if (deadline > now) co_await runtime.sleep(deadline - now);
  };
  return clock;
}

// The clock and both functions are taken by value, so they live in the coroutine's frame for as
// long as the schedule runs.
platform::Task<void> run_upload_schedule(platform::Runtime& runtime, UploaderClock clock, std::function<void()> pass,
                                         std::function<bool()> keep_going) {
  // The first deadline is the present moment, so the first pass runs without waiting a period.
  auto deadline = clock.now();
  for (;;) {
    // Asked once a round, before the sleep. An empty keep_going means the schedule runs on without
    // end.
    if (keep_going && !keep_going()) co_return;
    co_await clock.sleep_until(deadline);
    // A pass that failed was reported by the panic hook; the schedule goes on.
    // The job is a named value: g++ 12 destroys a temporary argument of a
    // co_await'ed call twice.
    const auto job = [pass] { pass(); };
    // The pass does blocking file and network work, so it is handed to the runtime's blocking
    // side. Awaiting it keeps two passes of one schedule from overlapping.
    auto joined = co_await runtime.blocking(job);
    (void)joined;
    // Counted from the last deadline, not from the end of the pass, so the times do not drift.
    // After a first pass lasting 2.5 periods, the passes due at 1 and 2 run back to back, and the
    // next waits for 3.
    deadline += kUploadPeriod;
  }
}

}  // namespace velka::diagnostics
