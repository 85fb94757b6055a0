// Fuzzes the parsing of requests: a head found and parsed from the bytes,
// and the same bytes as a chunked body, decoded whole and in pieces.
//
// The first byte chooses the limits and the size of the pieces; the rest is
// the request. Whatever the bytes, nothing may crash or read out of bounds,
// the end of a head must be found again from where a search of a shorter
// prefix stopped, and a body must decode the same whole and in pieces (while
// no line can reach the line limit: a line that arrives without its LF is
// refused once it passes the limit, before its CR is known to be its end).
#include "../http_parse.hpp"
#include "../tests/chunks_in_pieces.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using velka::platform::http::ChunkedBody;
using velka::platform::http::find_head_end;
using velka::platform::http::parse_head;
using velka::platform::http::test::feed_in_pieces;

constexpr std::size_t kAny = SIZE_MAX;

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzz_head(std::string_view text, std::size_t split) {
  const std::size_t end = find_head_end(text, 0);
  if (end == std::string_view::npos) {
    check(text.find("\r\n\r\n") == std::string_view::npos);
  } else {
    check(text.find("\r\n\r\n") == end);
    // A connection that has searched `split` bytes in vain searches on
    // from three bytes before them.
    if (split < end + 4) {
      const std::size_t from = split < 3 ? 0 : split - 3;
      check(find_head_end(text.substr(0, split), from) == std::string_view::npos);
      check(find_head_end(text, from) == end);
    }
  }
  const auto parsed = parse_head(end == std::string_view::npos ? text : text.substr(0, end));
  if (parsed) {
    const auto& req = parsed->request;
    check(!req.method.empty());
    check(req.path.starts_with('/'));
    check(req.path.find('\0') == std::string::npos);
    for (const auto& [name, value] : req.headers) {
      check(!name.empty());
      check(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    }
    check(!(parsed->chunked && req.header_count("content-length") > 0));
  } else {
    const int status = parsed.error().status;
    check(status == 400 || status == 501 || status == 505);
  }
}

void fuzz_chunks(std::string_view bytes, std::uint8_t choice) {
  const std::size_t piece = 1 + (choice & 0x0F);
  // Small limits, that the bytes reach; or limits that they cannot reach.
  const bool small = (choice & 0x10) != 0;
  const std::size_t max_line = small ? 16 : bytes.size() + 1;
  const std::size_t max_body = small ? 64 : std::size_t{1} << 20;
  const auto whole = feed_in_pieces(bytes, std::max<std::size_t>(bytes.size(), 1), max_line, max_body, kAny);
  const auto pieces = feed_in_pieces(bytes, piece, max_line, max_body, kAny);
  for (const auto& fed : {whole, pieces}) {
    check(fed.within);
    check(fed.reserved == fed.body.size());
    check(fed.body.size() <= max_body);
  }
  if (!small) {
    check(whole.status == pieces.status);
    check(whole.body == pieces.body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz_head(text, text.empty() ? 0 : (std::size_t{choice} * 131) % (text.size() + 1));
  fuzz_chunks(text, choice);
  return 0;
}
