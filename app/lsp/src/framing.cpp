// Language-server message framing: Content-Length headers written, and a
// decoder that cuts a byte stream into message bodies.
#include <velka/lsp/framing.hpp>

#include <algorithm>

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
    const std::size_t end = buffer_.find(kHeaderEnd);
    if (end == std::string::npos) {
      // A header that never ends must not hold memory: keep only what can
      // still begin its terminator.
      if (buffer_.size() > kMaxHeaderBytes) buffer_.erase(0, buffer_.size() - 3);
      break;
    }
    const std::size_t body = end + kHeaderEnd.size();
    const auto length = content_length(std::string_view(buffer_).substr(0, end));
    if (!length) {
      buffer_.erase(0, body);
      continue;
    }
    if (*length > max_message_) {
      ++refused_;
      buffer_.erase(0, body);
      skipping_ = *length;
      continue;
    }
    const std::size_t total = body + static_cast<std::size_t>(*length);
    if (buffer_.size() < total) break;
    messages.emplace_back(buffer_, body, static_cast<std::size_t>(*length));
    buffer_.erase(0, total);
  }
  return messages;
}

}  // namespace velka::lsp
