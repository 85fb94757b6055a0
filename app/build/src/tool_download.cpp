// The download of the Arduino command-line tool into the per-user cache.
#include <velka/build/tool_download.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <support/language.hpp>
#include <velka/build/tool_location.hpp>

namespace velka::build {

namespace fs = std::filesystem;

namespace {

// Downloads of this process run one after the other.
std::mutex& download_mutex() {
  // A function-local static is initialised exactly once, on first use, even when several threads
  // arrive together. download_arduino_cli holds the lock to its end, so a second caller waits
  // through the network transfer as well.
  static std::mutex mutex;
  return mutex;
}

// The order is that of the rows in the table of pattern, which is indexed by the enumerator's
// value: EntryAccess is 5 and takes the row at index 5. A new text needs its row at the same
// position.
enum class Text { CacheFolder, Request, Body, Digest, Archive, EntryAccess, EntryRead, TempFile, Rename, MissingEntry };

// The columns are Korean, English and Japanese. Within a row they hold the same number of
// placeholders, because fail passes the same arguments whatever the language.
std::string_view pattern(Text text, int language) {
  static constexpr std::string_view table[][3] = {
      {"캐시 디렉토리 생성 실패 ({}): {}", "Failed to create cache directory ({}): {}",
       "キャッシュディレクトリの作成に失敗しました ({}): {}"},
      {"HTTP 요청 실패: {}", "HTTP request failed: {}", "HTTP リクエストに失敗しました: {}"},
      {"응답 본문 읽기 실패: {}", "Failed to read response body: {}", "レスポンス本文の読み取りに失敗しました: {}"},
      {"SHA256 불일치: expected {}, actual {}", "SHA256 mismatch: expected {}, actual {}",
       "SHA256 が一致しません: expected {}, actual {}"},
      {"tar.gz 열기 실패: {}", "Failed to open tar.gz: {}", "tar.gz を開けませんでした: {}"},
      {"tar.gz 엔트리 {} 접근 실패: {}", "Failed to access tar.gz entry {}: {}",
       "tar.gz エントリ {} へのアクセスに失敗しました: {}"},
      {"tar.gz 엔트리 읽기 실패: {}", "Failed to read tar.gz entry: {}", "tar.gz エントリの読み取りに失敗しました: {}"},
      {"tmp 파일 쓰기 실패 ({}): {}", "Failed to write temp file ({}): {}", "一時ファイルの書き込みに失敗しました ({}): {}"},
      {"tmp → 최종 rename 실패 ({} → {}): {}", "Failed to rename temp to final ({} → {}): {}",
       "一時ファイルから最終ファイルへのリネームに失敗しました ({} → {}): {}"},
      {"tar.gz 안에 {}이 없습니다 (tar.gz 구조 변경 의심)",
       "{} not found inside tar.gz (tar.gz structure may have changed)",
       "tar.gz 内に {} がありません (tar.gz 構造が変更された可能性があります)"},
  };
  return support::pick(table[static_cast<int>(text)], support::job_language(language));
}

// The pattern is chosen at run time, so fmt cannot check it while compiling. The arguments must
// cover the placeholders of the text, in order: EntryAccess needs an index and a reason, Rename
// two paths and a reason. Too few make fmt throw instead of returning the error.
template <class... A>
std::unexpected<std::string> fail(Text text, int language, const A&... args) {
  return std::unexpected(fmt::format(fmt::runtime(pattern(text, language)), args...));
}

// Serves only the error text of fetch: status 404 gives "HTTP 404 Not Found: " and the URL. An
// unlisted status still yields a phrase, so the message keeps its shape.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// One GET into memory.
struct Transfer {
  // The whole archive stays in memory, because its digest is compared before a byte of it is
  // unpacked.
  std::string body;
  bool head_done = false;      // a complete response head arrived
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point body_start;
  // Counts for each phase on its own, first the wait for the head, then the body. With 300
  // seconds, a head after 290 and a body that takes 290 more both pass.
  std::chrono::seconds request_timeout{300};
  // Set just before on_progress stops the transfer. Fetch prefers it to curl's message, which
  // could only say that a callback aborted.
  std::optional<std::string> timed_out;  // why the transfer was stopped
};

// libcurl calls this once per header line, the status line and the closing blank line included.
// The blank line marks the head as complete and starts the clock of the body. Any return value
// other than the size received would make curl fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    transfer->head_done = true;
    transfer->body_start = std::chrono::steady_clock::now();
  } else if (line.starts_with("HTTP/")) {
    // The start time is not reset here, so the wait for a head covers all the redirects together,
    // while the body's clock starts anew after each head.
    transfer->head_done = false;  // the head of a followed redirect
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// libcurl also calls this while no data arrives, which is how a silent server is noticed. A
// non-zero return makes curl_easy_perform stop with an error; the reason is left in timed_out. At
// most one of the two limits applies at a time, chosen by head_done.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (!transfer->head_done && now - transfer->start > transfer->request_timeout) {
    transfer->timed_out = "no response within " + std::to_string(transfer->request_timeout.count()) + " seconds";
    return 1;
  }
  if (transfer->head_done && now - transfer->body_start > transfer->request_timeout) {
    transfer->timed_out = "body not read within " + std::to_string(transfer->request_timeout.count()) + " seconds";
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The body of a 2xx answer, or the error text.
std::expected<std::string, std::string> fetch(const std::string& url, const ToolDownloadSettings& settings,
                                              int language) {
  static std::once_flag global;
  // The global set-up must not run in two threads at once, and once per process is enough.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(Text::Request, language, "cannot create the HTTP client");

  Transfer transfer;
  transfer.request_timeout = settings.request_timeout;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default; without this line on_progress would not run and neither
  // time limit would take effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Taken right before the transfer, so that the set-up above does not count against the limit.
  transfer.start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Picks the most telling reason: our own time-out, then the detail in curl's error buffer, then
  // the general text of the result code.
  auto why = [&] {
    if (transfer.timed_out) return *transfer.timed_out;
    return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
  };
  // The order of the checks decides which error is told. A refused connection has no complete head
  // and counts as a failed request; a 404 is told by its status even if its body broke off; a 200
  // cut off half-way is a body error.
  if (!transfer.head_done || status == 0) {
    if (rc != CURLE_OK) return fail(Text::Request, language, why());
  }
  if (status < 200 || status > 299) {
    return std::unexpected(fmt::format("HTTP {} {}: {}", status, reason_phrase(status), url));
  }
  if (rc != CURLE_OK) return fail(Text::Body, language, why());
  // The move is written out because a member of a local is not moved on return by itself; without
  // it the whole archive would be copied.
  return std::move(transfer.body);
}

// Two digits for each byte, padded with a zero: the byte 10 gives "0a". The 32 bytes of SHA-256
// thus make 64 digits, the length is_tool_digest demands.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// A configured digest may use upper-case digits, while sha256_hex writes lower-case ones. Only
// ASCII letters are folded, independent of the locale.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Why a name may not be extracted, or nothing: it must stay inside the
// folder it would be unpacked into.
std::optional<std::string> unsafe_name(std::string_view name) {
  if (name.empty()) return "empty entry name";
  if (name.front() == '/') return "absolute entry name " + std::string(name);
  std::string_view rest = name;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    // Compares whole path components, so "a/../b" is refused while "a..b" passes. Without a
    // further slash, substr takes all that is left, which checks the last component too.
    if (rest.substr(0, slash) == "..") return "entry name leaves the folder: " + std::string(name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

// A reader of a gzip-compressed tar archive in memory, and nothing else:
// no other compression, no other archive format.
struct ArchiveReader {
  // Each step runs only if the one before it succeeded, and ready records whether all did. The
  // archive is read from the caller's bytes without a copy, so they must outlive the reader.
  explicit ArchiveReader(std::string_view bytes) : handle(archive_read_new()) {
    ready = handle != nullptr && archive_read_support_filter_gzip(handle) == ARCHIVE_OK &&
            archive_read_support_format_tar(handle) == ARCHIVE_OK &&
            archive_read_open_memory(handle, bytes.data(), bytes.size()) == ARCHIVE_OK;
  }
  ~ArchiveReader() {
    if (handle != nullptr) archive_read_free(handle);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  std::string error() const {
    const char* text = handle != nullptr ? archive_error_string(handle) : nullptr;
    return text != nullptr ? std::string(text) : std::string("cannot read the archive");
  }

  // Owned: the destructor frees it, also after a failed opening. Copying is deleted because two
  // readers would free the same handle.
  archive* handle;
  bool ready = false;
};

// Finds the first regular entry whose name ends with `sought` and returns
// its content; the error text (in the language) otherwise. Every entry
// before it is checked: an unsafe name or a link ends the search. Nothing
// is extracted to disk here; only the sought entry's bytes are read.
std::expected<std::string, std::string> tool_from_tar_gz(std::string_view archive_bytes, std::string_view sought,
                                                        int language) {
  // libarchive also accepts unfiltered input, so without this look at the two leading gzip bytes a
  // plain tar would pass. The size test comes first, as a shorter input has no such bytes to read.
  if (archive_bytes.size() < 2 || static_cast<unsigned char>(archive_bytes[0]) != 0x1f ||
      static_cast<unsigned char>(archive_bytes[1]) != 0x8b) {
    return fail(Text::Archive, language, "not in gzip format");
  }
  ArchiveReader reader(archive_bytes);
  if (!reader.ready) return fail(Text::Archive, language, reader.error());
  // The index counts entries from 0 and serves the error texts only.
  for (std::uint64_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.handle, &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning (such as a name in another character set) still gives the
    // entry; its name is checked below as it stands in the archive.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(Text::Archive, language, reader.error());
    const char* raw_name = archive_entry_pathname(entry);
    // The plain name can be null when it cannot be converted to the current locale; then the UTF-8
    // form is tried. If both are null the name is empty, which unsafe_name refuses.
    if (raw_name == nullptr) raw_name = archive_entry_pathname_utf8(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";

    // These checks come before the match, so the sought entry has to pass them as well.
    if (auto why = unsafe_name(name)) return fail(Text::EntryAccess, language, index, *why);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK) {
      return fail(Text::EntryAccess, language, index, "link entry " + name);
    }
    if (archive_entry_filetype(entry) == AE_IFREG && name.ends_with(sought)) {
      std::string content;
      char buffer[65536];
      for (;;) {
        // Zero marks the end of this entry's data, not of the archive; a negative value is an
        // error, and the part read so far is dropped.
        const la_ssize_t n = archive_read_data(reader.handle, buffer, sizeof buffer);
        if (n < 0) return fail(Text::EntryRead, language, reader.error());
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
      }
      return content;
    }
  }
  return fail(Text::MissingEntry, language, sought);
}

// Writes the bytes to a fresh file, flushed to disk, executable.
std::expected<void, std::string> write_executable(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is cut by the umask: with 077 the file would get 0700. The flush comes
  // before the rename in download_arduino_cli, so that the final name is not given to a file whose
  // data has yet to reach the disk.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(e)));
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// Returns the content of the file as it now stands, for the comparison with the extracted bytes.
// An empty file gives an empty string, not an error.
std::expected<std::string, std::string> read_back(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(e)));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// A temporary name no other download (of this or another process) uses.
fs::path temporary_path(const fs::path& target) {
  // The process id separates processes and the counter separates calls within one: process 4242
  // appends ".4242.0.tmp", then ".4242.1.tmp". The file sits beside the target, so the later
  // rename stays within one file system.
  static std::atomic<unsigned> counter{0};
  fs::path temp = target;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
  return temp;
}

}  // namespace

// A value that is absent leaves the default of ToolDownloadSettings in place. Nothing is checked
// here; the digest's form is tested when the download starts.
ToolDownloadSettings tool_download_settings(const std::optional<std::string>& url,
                                            const std::optional<std::string>& sha256) {
  ToolDownloadSettings settings;
  if (url) settings.url = *url;
  if (sha256) settings.sha256 = *sha256;
  return settings;
}

std::string tool_download_url(const ToolDownloadSettings& settings) { return settings.url; }

// Tests the form only: 64 hexadecimal digits in either case, without spaces or a prefix.
bool is_tool_digest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// 1 is English and 2 Japanese; every other number gets the Korean text.
std::string digest_missing_text(int language) {
  switch (language) {
    case 1:
      return "arduino-cli not found, and it cannot be downloaded until its SHA-256 digest is configured "
             "(key sha256 of the [tool_download] table in settings.toml, 64 hexadecimal digits).";
    case 2:
      return "arduino-cli が見つかりません。SHA-256 ダイジェストを設定するまでダウンロードできません "
             "(settings.toml の [tool_download] テーブルのキー sha256、16 進数 64 桁)。";
    default:
      return "arduino-cli을 찾지 못했습니다. SHA-256 다이제스트를 설정하기 전에는 다운로드할 수 없습니다 "
             "(settings.toml 의 [tool_download] 테이블 키 sha256, 16진수 64자리).";
  }
}

// The steps run in a fixed order: fetch, compare the digest, unpack, write a temporary file, read
// it back, rename. Each failure returns before the next step, so an existing target is untouched
// until the rename. Returns the path of the installed tool.
std::expected<fs::path, std::string> download_arduino_cli(const fs::path& cache_root, int language,
                                                          const ToolDownloadSettings& settings) {
  // Without a digest nothing downloaded could be proven.
  if (!is_tool_digest(settings.sha256)) return std::unexpected(digest_missing_text(language));
  std::lock_guard serial(download_mutex());

  const fs::path folder = cache_root / kCacheToolFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Text::CacheFolder, language, folder.string(), ec.message());

  const std::string url = tool_download_url(settings);
  auto body = fetch(url, settings, language);
  if (!body) return std::unexpected(body.error());

  const std::string actual = sha256_hex(*body);
  // Compared before the archive is opened, so libarchive never parses bytes that do not match the
  // configured digest.
  if (!same_ignoring_case(actual, settings.sha256)) return fail(Text::Digest, language, settings.sha256, actual);

  auto content = tool_from_tar_gz(*body, kToolFileName, language);
  if (!content) return std::unexpected(std::move(content.error()));
  // The extracted tool is a copy of its own, so the archive's memory can go before the file is
  // written; clear alone would keep the capacity.
  body->clear();
  body->shrink_to_fit();

  const fs::path target = folder / kToolFileName;
  const fs::path temp = temporary_path(target);
  // Uses the error-code form so that a failed removal neither throws nor replaces the error about
  // to be returned.
  auto remove_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  if (auto written = write_executable(temp, *content); !written) {
    remove_temp();
    return fail(Text::TempFile, language, temp.string(), written.error());
  }
  // What is renamed into place is what came out of the proven archive.
  auto on_disk = read_back(temp);
  if (!on_disk || *on_disk != *content) {
    remove_temp();
    return fail(Text::TempFile, language, temp.string(),
                on_disk ? std::string("written bytes differ from the extracted ones") : on_disk.error());
  }
  // On POSIX this replaces an existing target in one step: others see the old tool or the new one,
  // not a half-written file. A copy that is already running keeps its old file.
  fs::rename(temp, target, ec);
  if (ec) {
    remove_temp();
    return fail(Text::Rename, language, temp.string(), target.string(), ec.message());
  }
  return target;
}

}  // namespace velka::build
