// Language-server message framing: Content-Length headers written, and a
// decoder that cuts a byte stream into message bodies.
#include <velka/lsp/framing.hpp>

#include <algorithm>
#include <limits>

#include <support/numbers.hpp>
#include <support/text.hpp>

namespace velka::lsp {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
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
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find("\r\n", start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(start, end - start);
    start = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = support::trim(line.substr(0, colon));
    const std::string_view value = support::trim(line.substr(colon + 1));
    if (!ascii_iequals(name, "Content-Length")) continue;
    if (auto length = support::parse_u64(value)) return *length;
  }
  return std::nullopt;
}

FrameStart frame_start(std::string_view bytes, std::uint64_t max_message) {
  FrameStart start;
  const std::size_t end = bytes.find(kHeaderEnd);
  if (end == std::string_view::npos) return start;
  start.body = end + kHeaderEnd.size();
  const auto length = content_length(bytes.substr(0, end));
  if (!length) {
    start.state = FrameStart::State::NoLength;
    return start;
  }
  start.length = *length;
  start.state = *length > max_message ? FrameStart::State::TooLong : FrameStart::State::Ready;
  return start;
}

std::vector<std::string> FrameDecoder::feed(std::string_view bytes) {
  std::vector<std::string> messages;
  buffer_.append(bytes);
  for (;;) {
    if (skipping_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skipping_, buffer_.size()));
      buffer_.erase(0, n);
      skipping_ -= n;
      if (skipping_ > 0) break;
    }
    if (buffer_.size() <= 3) break;
    const FrameStart start = frame_start(buffer_, max_message_);
    if (start.state == FrameStart::State::Partial) {
      // A header that never ends must not hold memory: keep only what can
      // still begin its terminator.
      if (buffer_.size() > kMaxHeaderBytes) buffer_.erase(0, buffer_.size() - 3);
      break;
    }
    if (start.state == FrameStart::State::NoLength) {
      buffer_.erase(0, start.body);
      continue;
    }
    if (start.state == FrameStart::State::TooLong) {
      ++refused_;
      buffer_.erase(0, start.body);
      // A body whose end lies past any stream is no body to wait for: what
      // follows the header is read as the next message.
      skipping_ = start.length > std::numeric_limits<std::size_t>::max() - start.body ? 0 : start.length;
      continue;
    }
    if (!start.complete(buffer_.size())) break;
    messages.emplace_back(buffer_, start.body, static_cast<std::size_t>(start.length));
    buffer_.erase(0, start.body + static_cast<std::size_t>(start.length));
  }
  return messages;
}

}  // namespace velka::lsp
