// The request and the answer of the loopback HTTP/1.1 server as values, and
// the pieces of their wire form that the parser, the connection and the
// server share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::platform::http {

struct Request {
  std::string method;
  std::string path;  // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;    // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::size_t content_length = 0;
  std::string body;

  // The first value of a header (name in lower case), if any.
  [[nodiscard]] const std::string* header(std::string_view name) const;
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
  [[nodiscard]] std::vector<const std::string*> header_values(std::string_view name) const;
  [[nodiscard]] std::vector<const std::string*> query_values(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  // Bytes that outlive the server (the embedded asset table), sent instead
  // of `body` when not empty.
  std::span<const std::uint8_t> static_body;
};

Response text_response(int status, std::string_view text);

// The reason phrase sent with `status`.
const char* reason(int status);

// How the head of an answer ends the connection's say.
enum class Persistence : std::uint8_t {
  Unsaid,     // no Connection header
  Close,      // "Connection: close"
  KeepAlive,  // "Connection: keep-alive" (an HTTP/1.0 client keeps the connection only when told)
};

// Appends the head of an answer to `out`: the status line with its reason
// phrase, `headers` as given, then "Content-Length: n" for a body of
// `content_length` bytes or, without one, "Transfer-Encoding: chunked"
// for a stream, the Connection header `persistence` asks for, and the
// empty line that ends the head.
void write_head(std::string& out, int status, const std::vector<std::pair<std::string, std::string>>& headers,
                std::optional<std::size_t> content_length, Persistence persistence);

// `data` as one chunk of a chunked body.
std::string fmt_chunk(std::string_view data);

}  // namespace velka::platform::http
