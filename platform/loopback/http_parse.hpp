// The parsing of the loopback server's requests: the head, its target's
// percent-encoding and a chunked body. Pure functions of the bytes that have
// arrived, without a socket or a server, so that they are tested and fuzzed
// on their own (tests/http_parse_test.cpp, fuzz/).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_message.hpp"

namespace velka::platform::http {

// `s` with its %XX escapes (and, with `plus_is_space`, its '+') decoded;
// none when an escape is cut or not hexadecimal, or the result holds a NUL.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space);

// Where the first "\r\n\r\n" of `text` at or after `from` starts, or npos.
std::size_t find_head_end(std::string_view text, std::size_t from);

// Why a request is refused, and with which status.
struct Problem {
  int status;
  std::string text;
};

struct Head {
  Request request;
  bool http10 = false;
  bool close = false;
  bool expect_continue = false;
  bool chunked = false;
};

// The head of a request without its final empty line: the request line and
// the header fields, checked and decoded.
std::expected<Head, Problem> parse_head(std::string_view text);

// A chunked request body, decoded as it arrives: the data of its chunks is
// added to the body, its trailer fields are read past. A size or trailer
// line, and the trailer as a whole, may have at most `max_line_bytes`; the
// body at most `max_body_bytes`.
class ChunkedBody {
 public:
  enum class Status { More, Done, Bad, TooLarge, TrailerTooLarge, Busy };
  struct Step {
    Status status = Status::More;
    // Of the bytes given, those used up: the next call is given what follows
    // them.
    std::size_t taken = 0;
    // The bytes that the searches for line ends have examined.
    std::size_t searched = 0;
  };

  // A new body begins.
  void reset();
  // Decodes what has arrived and is not yet taken (`in`), adding the chunks'
  // data to `body`; `reserve` is asked for each run of data before it is
  // added, and a refusal is Busy.
  Step decode(std::string_view in, std::string& body, std::size_t max_line_bytes, std::size_t max_body_bytes,
              const std::function<bool(std::size_t)>& reserve);

 private:
  // The bytes left of the chunk being read, whether its line end is still
  // to come, whether the trailer lines are being read; how much of the size
  // or trailer line under way has been searched for its end, and the
  // trailer's bytes so far.
  std::size_t chunk_left_ = 0;
  bool chunk_end_ = false;
  bool trailers_ = false;
  std::size_t line_searched_ = 0;
  std::size_t trailer_bytes_ = 0;
};

}  // namespace velka::platform::http
