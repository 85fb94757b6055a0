// HTTPS downloads of the updater with libcurl, within size, time and speed
// limits.
#include <velka/updater/fetch.hpp>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velka::updater {

namespace {

// call_once makes concurrent first downloads wait until libcurl's global set-up is done, and later
// ones skip it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What `take` needs during one transfer. The pointers borrow from the running fetch call and hold
// only until it returns.
struct Transfer {
  CURL* curl = nullptr;
  const FetchLimits* limits = nullptr;
  const FetchEvents* events = nullptr;
  std::string body;
  bool started = false;
  bool too_large = false;
};

// libcurl calls this for each piece of the body. The first call reports the declared length, which
// libcurl gives as -1 when the server sent none. Any return value other than `n` makes libcurl
// abort the transfer.
std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->started) {
    t->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t->events->started) {
      t->events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
  }
  // Tested before appending, so the body never grows past the limit: with a limit of 10 and 8
  // bytes held, a piece of 3 is dropped whole. This also covers answers that declare no length.
  if (t->body.size() + n > t->limits->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  if (t->events->chunk) t->events->chunk(n);
  return n;
}

}  // namespace

std::expected<std::string, std::string> fetch(const std::string& url, const FetchLimits& limits,
                                              const FetchEvents& events) {
  if (!url.starts_with("https://")) return std::unexpected("only https addresses are used for updates: " + url);
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client could not be made"));
  Transfer t;
  t.curl = curl.get();
  t.limits = &limits;
  t.events = &events;
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca;
  if (limits.ca_file) {
    ca = limits.ca_file->string();
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  }
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  // Lets libcurl refuse a declared length over the limit before the body arrives.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Tested before the general failure: when `take` stops the transfer, libcurl reports only a
  // write error, and `too_large` tells the real cause.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected("the download is larger than " + std::to_string(limits.max_bytes) + " bytes: " + url);
  }
  if (code != CURLE_OK) {
    return std::unexpected("the download failed: " +
                           std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  // An error page is a complete transfer for libcurl, so a 404 arrives here with CURLE_OK and its
  // body is discarded.
  if (status < 200 || status > 299) {
    return std::unexpected("the update server answered with status " + std::to_string(status) + ": " + url);
  }
  // With an empty body `take` is never called, so the start is reported here with length 0.
  if (!t.started && events.started) events.started(0);
  // A member is not moved implicitly on return; without std::move the whole download would be
  // copied.
  return std::move(t.body);
}

}  // namespace velka::updater
