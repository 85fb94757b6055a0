// The request's look-ups, the plain-text answer and the wire pieces of
// answers.
#include "http_message.hpp"

#include <algorithm>
#include <cstdio>

namespace velka::platform::http {

// Looks up a parsed request's fields and builds the wire text of answers. The look-ups scan in
// order of arrival and compare names exactly; the pointers they give point into the request and
// hold only while its lists stay unchanged. write_head takes its phrase from reason, and a body
// announced there as chunked is framed by fmt_chunk.
const std::string* Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

// Repeated fields stay separate, which lets parse_head refuse two Content-Length values that
// differ.
std::vector<const std::string*> Request::header_values(std::string_view name) const {
  std::vector<const std::string*> out;
  for (const auto& [n, v] : headers) {
    if (n == name) out.push_back(&v);
  }
  return out;
}

std::vector<const std::string*> Request::query_values(std::string_view name) const {
  std::vector<const std::string*> out;
  for (const auto& [n, v] : query) {
    if (n == name) out.push_back(&v);
  }
  return out;
}

Response text_response(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  r.body = std::string(text);
  return r;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

void write_head(std::string& out, int status, const std::vector<std::pair<std::string, std::string>>& headers,
                std::optional<std::size_t> content_length, Persistence persistence) {
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason(status);
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // Presence is tested, not the value: a length of 0 still writes "Content-Length: 0", so the
  // client knows that no body follows.
  if (content_length) {
    out += "Content-Length: ";
    out += std::to_string(*content_length);
    out += "\r\n";
  } else {
    out += "Transfer-Encoding: chunked\r\n";
  }
  switch (persistence) {
    case Persistence::Unsaid: break;
    case Persistence::Close: out += "Connection: close\r\n"; break;
    case Persistence::KeepAlive: out += "Connection: keep-alive\r\n"; break;
  }
  out += "\r\n";
}

std::string fmt_chunk(std::string_view data) {
  // Room enough: a 64-bit size takes at most 16 hex digits, then CR, LF and the closing NUL, 19
  // bytes in all.
  char size[32];
  // The size is in hex without a prefix: 26 bytes of data give "1a". Empty data gives "0\r\n\r\n",
  // the chunk that ends a body, which is why open_stream leaves an empty greeting unframed.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size);
  out += data;
  out += "\r\n";
  return out;
}

}  // namespace velka::platform::http
