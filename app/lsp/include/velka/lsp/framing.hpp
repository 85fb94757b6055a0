// The base framing of language-server messages over a byte stream: header
// lines ended by an empty line, then as many body bytes as Content-Length
// gives. A frame that cannot be read costs itself only: reading goes on at
// the next place where a header can begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::lsp {

// The largest body the relay accepts. A message announced beyond it is
// refused: its body is never stored, and reading goes on with the next
// header after it.
inline constexpr std::uint64_t kMaxMessageBytes = 64ull * 1024 * 1024;
// A header part that has not ended within this many bytes is dropped.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// "Content-Length: <bytes>\r\n\r\n" and the message.
std::string encode_frame(std::string_view message);

// The length a header part announces: the value of its last line
// "Content-Length: N" (name in any ASCII case, white space around name and
// value) as an unsigned 64-bit decimal; nothing for a header part without
// such a line, one whose last such line holds no such number, or one that
// is not UTF-8.
std::optional<std::uint64_t> content_length(std::string_view header);

// The frame at the front of a byte stream, as far as its header part
// tells it.
struct FrameStart {
  enum class State {
    Partial,   // the header part has not ended yet
    NoLength,  // the header part gives no usable length (or uses bare line feeds)
    TooLong,   // the length is past the bound: a framing error
    Ready,     // the body is `length` bytes from `body` on
  };
  State state = State::Partial;
  std::size_t body = 0;       // after the header part's end (all but Partial)
  std::uint64_t length = 0;   // the announced length (TooLong, Ready)

  // Whether the whole body is among the `available` bytes (Ready only).
  [[nodiscard]] bool complete(std::size_t available) const {
    return state == State::Ready && available >= body && available - body >= length;
  }
};

// Reads the header part at the front of `bytes`: lines up to the first
// empty one, each ended by CR LF; a header part with a line ended by a line
// feed alone ends at its first empty line too and gives no length. A length
// above
// `max_message` is refused, so a Ready frame always ends within the
// addressable range (a length near 2^64 would otherwise wrap the end
// round to the front of the stream).
FrameStart frame_start(std::string_view bytes, std::uint64_t max_message = kMaxMessageBytes);

// The first place at or after `from` where "Content-Length" (any ASCII
// case) begins, or where the end of `bytes` cuts off its beginning; the
// size of `bytes` when there is none.
std::size_t next_header_candidate(std::string_view bytes, std::size_t from);

// Cuts a byte stream into message bodies. After a frame that cannot be
// read (no usable length, a length past the bound, a header that does not
// end within kMaxHeaderBytes) the decoder drops it with what follows up to
// the next "Content-Length" line that begins a readable frame; its body is
// JSON, in which a raw line break cannot stand inside a string, so a text
// that only looks like a header inside a body does not begin one.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::uint64_t max_message = kMaxMessageBytes) : max_message_(max_message) {}

  // Appends the bytes and returns the bodies completed by them, in order.
  std::vector<std::string> feed(std::string_view bytes);

  // How many messages were refused for their size so far.
  [[nodiscard]] std::size_t refused() const { return refused_; }
  // How many header parts were dropped as unreadable so far.
  [[nodiscard]] std::size_t dropped() const { return dropped_; }
  // Bytes held for an incomplete header or body.
  [[nodiscard]] std::size_t buffered() const { return buffer_.size(); }

 private:
  std::uint64_t max_message_;
  std::string buffer_;
  // Out of step after a frame that could not be read: a frame is looked for
  // only where "Content-Length" begins, and the search resumes at
  // `resync_from_` (when not 0) in the buffer.
  bool resyncing_ = false;
  std::size_t resync_from_ = 0;
  std::size_t refused_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace velka::lsp
