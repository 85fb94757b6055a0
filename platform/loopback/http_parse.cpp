// The parsing of requests: heads, percent-decoding and chunked bodies.
#include "http_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <support/text.hpp>

namespace velka::platform::http {
namespace {

using support::ascii_lower;
using support::trim_blanks;

// Control characters: never in a request target, and in a field value or a
// chunk line only the tab.
bool control_char(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
bool has_control(std::string_view s, bool tab_allowed) {
  return std::any_of(s.begin(), s.end(), [&](char c) { return control_char(c) && !(tab_allowed && c == '\t'); });
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// It looks for the LFs (memchr) and checks around each: a head of CRs or
// of any other byte costs the same, one quick pass; only LFs are looked at
// one by one.
std::size_t find_head_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from + 1; i + 2 < text.size(); ++i) {
    const void* lf = std::memchr(text.data() + i, '\n', text.size() - 2 - i);
    if (lf == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    if (text[i - 1] == '\r' && text[i + 1] == '\r' && text[i + 2] == '\n') return i - 1;
  }
  return std::string_view::npos;
}

std::expected<Head, Problem> parse_head(std::string_view text) {
  const Problem bad{400, "the request is malformed"};
  Head head;
  Request& req = head.request;
  std::size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 2);
  if (line.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(bad);

  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::unexpected(bad);
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), token_char)) return std::unexpected(bad);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    if (version.starts_with("HTTP/")) return std::unexpected(Problem{505, "only HTTP/1.1 is served here"});
    return std::unexpected(bad);
  }
  if (!target.starts_with('/') || target.find('#') != std::string_view::npos || has_control(target, false)) {
    return std::unexpected(bad);
  }
  req.method = std::string(method);
  const std::size_t question = target.find('?');
  auto path = percent_decode(target.substr(0, question), false);
  if (!path) return std::unexpected(bad);
  req.path = std::move(*path);
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      if (item.empty()) continue;
      const std::size_t eq = item.find('=');
      auto key = percent_decode(item.substr(0, eq), true);
      auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1), true);
      if (!key || !value) return std::unexpected(bad);
      req.query.emplace_back(std::move(*key), std::move(*value));
    }
  }

  while (!rest.empty()) {
    line_end = rest.find("\r\n");
    line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 2);
    // No folded lines, no stray line ends, no NUL or other control
    // character but the tab.
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || has_control(line, true)) {
      return std::unexpected(bad);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(bad);
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), token_char)) return std::unexpected(bad);
    req.headers.emplace_back(ascii_lower(name), std::string(trim_blanks(line.substr(colon + 1))));
  }

  const auto codings = req.header_values("transfer-encoding");
  if (!codings.empty()) {
    // A length beside a coding is how requests are smuggled; no coding but
    // chunked is taken.
    if (codings.size() != 1 || ascii_lower(*codings.front()) != "chunked") {
      return std::unexpected(Problem{501, "only the chunked transfer coding is taken"});
    }
    if (req.header_count("content-length") > 0) return std::unexpected(bad);
    head.chunked = true;
  }
  std::optional<std::size_t> length;
  for (const std::string* value : req.header_values("content-length")) {
    // Any number of digits, as long as the value fits.
    std::uint64_t n = 0;
    const char* end = value->data() + value->size();
    const auto read = std::from_chars(value->data(), end, n);
    if (value->empty() || read.ec != std::errc() || read.ptr != end) {
      return std::unexpected(bad);
    }
    if (length && *length != n) return std::unexpected(bad);
    length = n;
  }
  req.content_length = length.value_or(0);

  head.http10 = version == "HTTP/1.0";
  head.close = head.http10;
  for (const std::string* value : req.header_values("connection")) {
    std::string_view items = *value;
    while (!items.empty()) {
      const std::size_t comma = items.find(',');
      const std::string item = ascii_lower(trim_blanks(items.substr(0, comma)));
      items = comma == std::string_view::npos ? std::string_view{} : items.substr(comma + 1);
      if (item == "close") head.close = true;
      if (item == "keep-alive" && version == "HTTP/1.0") head.close = false;
    }
  }
  // HTTP/1.0 has no interim answers.
  if (const std::string* expect = req.header("expect")) {
    head.expect_continue = !head.http10 && ascii_lower(*expect) == "100-continue";
  }
  return head;
}

void ChunkedBody::reset() {
  chunk_left_ = 0;
  chunk_end_ = false;
  trailers_ = false;
  line_searched_ = 0;
}

ChunkedBody::Step ChunkedBody::decode(std::string_view in, std::string& body, std::size_t max_line_bytes,
                                      std::size_t max_body_bytes, const std::function<bool(std::size_t)>& reserve) {
  Step step;
  const auto pending = [&] { return in.substr(step.taken); };
  const auto take = [&](std::size_t n) { step.taken += n; };
  const auto ends = [&](Status status) {
    step.status = status;
    return step;
  };
  for (;;) {
    if (chunk_left_ > 0) {
      const std::size_t k = std::min(chunk_left_, pending().size());
      if (!reserve(k)) return ends(Status::Busy);
      body.append(pending().substr(0, k));
      take(k);
      chunk_left_ -= k;
      if (chunk_left_ > 0) return ends(Status::More);
      chunk_end_ = true;
    }
    if (chunk_end_) {
      if (pending().size() < 2) return ends(Status::More);
      if (pending().substr(0, 2) != "\r\n") return ends(Status::Bad);
      take(2);
      chunk_end_ = false;
    }
    // A size or trailer line ends at its first LF, which a CR must come
    // before. The search goes on where the last one stopped, so that a line
    // costs its length however it arrives.
    const std::string_view rest = pending();
    const auto* lf = static_cast<const char*>(
        std::memchr(rest.data() + line_searched_, '\n', rest.size() - line_searched_));
    if (lf == nullptr) {
      step.searched += rest.size() - line_searched_;
      line_searched_ = rest.size();
      if (trailers_) return ends(trailer_bytes_ + rest.size() > max_line_bytes ? Status::TrailerTooLarge : Status::More);
      return ends(rest.size() > max_line_bytes ? Status::Bad : Status::More);
    }
    const auto eol = static_cast<std::size_t>(lf - rest.data());
    step.searched += eol + 1 - line_searched_;
    line_searched_ = 0;
    if (eol == 0 || rest[eol - 1] != '\r') return ends(Status::Bad);
    const std::string line(rest.substr(0, eol - 1));
    take(eol + 1);
    // No bare CR, NUL or other control character but the tab, in a size
    // line or a trailer field.
    if (has_control(line, true)) return ends(Status::Bad);
    if (trailers_) {
      // Trailer fields are read past, within the size a head may have; the
      // empty line ends the body.
      trailer_bytes_ += eol + 1;
      if (trailer_bytes_ > max_line_bytes) return ends(Status::TrailerTooLarge);
      if (line.empty()) return ends(Status::Done);
      const std::size_t colon = line.find(':');
      if (colon == 0 || colon == std::string::npos ||
          !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), token_char)) {
        return ends(Status::Bad);
      }
      continue;
    }
    if (line.size() > max_line_bytes) return ends(Status::Bad);
    // The size's digits from the first byte; white space only before an
    // extension.
    std::size_t digits = 0;
    while (digits < line.size() && hex_value(line[digits]) >= 0) ++digits;
    const std::string_view after = trim_blanks(std::string_view(line).substr(digits));
    if (digits == 0 || digits > 15 || (digits < line.size() && !after.starts_with(';'))) return ends(Status::Bad);
    const std::size_t size = std::stoull(line.substr(0, digits), nullptr, 16);
    if (size == 0) {
      trailers_ = true;
      trailer_bytes_ = 0;
      continue;
    }
    if (body.size() + size > max_body_bytes) return ends(Status::TooLarge);
    chunk_left_ = size;
  }
}

}  // namespace velka::platform::http
