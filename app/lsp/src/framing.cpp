// Language-server message framing: Content-Length headers written, and a
// decoder that cuts a byte stream into message bodies.
#include <velka/lsp/framing.hpp>

#include <algorithm>
#include <limits>

#include <support/numbers.hpp>
#include <support/text.hpp>

namespace velka::lsp {

namespace {

constexpr std::string_view kLengthName = "content-length";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether `bytes` from `at` on begins with "content-length" in any case,
// or, cut off by the end, with the beginning of it.
bool length_name_at(std::string_view bytes, std::size_t at, bool partial_too) {
  const std::size_t n = std::min(kLengthName.size(), bytes.size() - at);
  if (n < kLengthName.size() && !partial_too) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (ascii_lower(bytes[at + i]) != kLengthName[i]) return false;
  }
  return true;
}

}  // namespace

std::string encode_frame(std::string_view message) {
  std::string frame = "Content-Length: " + std::to_string(message.size()) + "\r\n\r\n";
  frame.append(message);
  return frame;
}

std::optional<std::uint64_t> content_length(std::string_view header) {
  if (!support::is_valid_utf8(header)) return std::nullopt;
  // The last Content-Length line decides, as the servers read it; when its
  // value is no length the header gives none, whatever came before.
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find("\r\n", start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(start, end - start);
    start = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_iequals(support::trim(line.substr(0, colon)), "Content-Length")) last = line.substr(colon + 1);
  }
  if (!last) return std::nullopt;
  if (auto length = support::parse_u64(support::trim(*last))) return *length;
  return std::nullopt;
}

FrameStart frame_start(std::string_view bytes, std::uint64_t max_message) {
  FrameStart start;
  // Line by line up to the first empty one. Lines end with CR LF; a line
  // feed alone still ends a line, so that a header written with bare line
  // feeds ends where its writer meant it to, and is refused there.
  bool bare_line_feed = false;
  std::size_t line = 0;
  for (;;) {
    const std::size_t feed = bytes.find('\n', line);
    if (feed == std::string_view::npos) return start;
    const bool carriage_return = feed > line && bytes[feed - 1] == '\r';
    if (!carriage_return) bare_line_feed = true;
    if (feed - line == (carriage_return ? 1u : 0u)) {
      start.body = feed + 1;
      break;
    }
    line = feed + 1;
  }
  const std::string_view header = bytes.substr(0, line >= 2 ? line - 2 : 0);
  const auto length = bare_line_feed ? std::nullopt : content_length(header);
  if (!length) {
    start.state = FrameStart::State::NoLength;
    return start;
  }
  start.length = *length;
  start.state = *length > max_message ? FrameStart::State::TooLong : FrameStart::State::Ready;
  return start;
}

std::size_t next_header_candidate(std::string_view bytes, std::size_t from) {
  for (std::size_t at = from; at < bytes.size(); ++at) {
    if (length_name_at(bytes, at, true)) return at;
  }
  return bytes.size();
}

std::vector<std::string> FrameDecoder::feed(std::string_view bytes) {
  std::vector<std::string> messages;
  buffer_.append(bytes);
  for (;;) {
    if (resync_from_ > 0 || (resyncing_ && !length_name_at(buffer_, 0, true))) {
      // Out of step: on to the next place where a header can begin; of
      // the rest only what can still begin one is kept.
      buffer_.erase(0, next_header_candidate(buffer_, std::min(resync_from_, buffer_.size())));
      resync_from_ = 0;
      resyncing_ = true;
    }
    if (buffer_.empty()) break;
    if (resyncing_ && !length_name_at(buffer_, 0, false)) break;  // the name itself not whole yet
    const FrameStart start = frame_start(buffer_, max_message_);
    // A place found while out of step begins a frame unless another place
    // follows it within what would be its header part: then it lay inside
    // a body (whose raw text holds no line break), and the search goes on
    // right after it, nothing counted.
    const auto inside_body = [&](std::size_t header_end) {
      return resyncing_ && next_header_candidate(std::string_view(buffer_).substr(0, header_end), 1) < header_end;
    };
    if (start.state == FrameStart::State::Partial) {
      if (buffer_.size() <= kMaxHeaderBytes) break;
      // A header that never ends: dropped, and read on after its start.
      if (!inside_body(buffer_.size())) ++dropped_;
      resync_from_ = 1;
      continue;
    }
    if (start.state != FrameStart::State::Ready) {
      if (inside_body(start.body)) {
        resync_from_ = 1;
        continue;
      }
      ++(start.state == FrameStart::State::TooLong ? refused_ : dropped_);
      // The frame is dropped with its header; its body, whatever it holds,
      // is no header.
      resync_from_ = start.body;
      continue;
    }
    if (!start.complete(buffer_.size())) break;
    resyncing_ = false;
    messages.emplace_back(buffer_, start.body, static_cast<std::size_t>(start.length));
    buffer_.erase(0, start.body + static_cast<std::size_t>(start.length));
  }
  return messages;
}

}  // namespace velka::lsp
