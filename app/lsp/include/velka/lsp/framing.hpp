// The base framing of language-server messages over a byte stream: header
// lines ended by an empty line, then as many body bytes as Content-Length
// gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::lsp {

// The largest body the relay accepts. A message announced beyond it is
// refused: its body bytes are skipped as they arrive, never stored, and
// reading goes on with the next message.
inline constexpr std::uint64_t kMaxMessageBytes = 64ull * 1024 * 1024;
// A header part that has not ended within this many bytes is dropped.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// "Content-Length: <bytes>\r\n\r\n" and the message.
std::string encode_frame(std::string_view message);

// The length a header part announces: the first line "Content-Length: N"
// (name in any ASCII case, white space around name and value) whose value
// is an unsigned 64-bit decimal; nothing for a header part without one or
// one that is not UTF-8.
std::optional<std::uint64_t> content_length(std::string_view header);

// Cuts a byte stream into message bodies.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::uint64_t max_message = kMaxMessageBytes) : max_message_(max_message) {}

  // Appends the bytes and returns the bodies completed by them, in order.
  std::vector<std::string> feed(std::string_view bytes);

  // How many messages were refused for their size so far.
  [[nodiscard]] std::size_t refused() const { return refused_; }
  // Bytes held for an incomplete header or body.
  [[nodiscard]] std::size_t buffered() const { return buffer_.size(); }

 private:
  std::uint64_t max_message_;
  std::string buffer_;
  std::uint64_t skipping_ = 0;  // body bytes of a refused message still to come
  std::size_t refused_ = 0;
};

}  // namespace velka::lsp
