// The framing of language-server messages, in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velka/lsp/framing.hpp>

namespace velka::lsp {
namespace {

TEST(Framing, OutgoingFrameCountsBytes) {
  EXPECT_EQ(encode_frame(""), "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(encode_frame("{}"), "Content-Length: 2\r\n\r\n{}");
  // "한" is three bytes of UTF-8.
  EXPECT_EQ(encode_frame("\"\xED\x95\x9C\""), "Content-Length: 5\r\n\r\n\"\xED\x95\x9C\"");
}

TEST(Framing, ContentLengthHeader) {
  struct Case {
    const char* header;
    std::optional<std::uint64_t> length;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 12", 12},
      {"content-length:7", 7},
      {"  CONTENT-LENGTH  :  +3  ", 3},
      {"Content-Type: application/vscode-jsonrpc\r\nContent-Length: 4", 4},
      {"Content-Length: abc\r\nContent-Length: 5", 5},
      {"Content-Length: -1\r\nContent-Length: 6", 6},
      {"Content-Length: +\r\nContent-Length: 8", 8},
      {"Content-Length:\r\nContent-Length: 9", 9},
      {"Content-Length: 18446744073709551615", 18446744073709551615ull},
      {"Content-Length: 18446744073709551616", std::nullopt},
      {"Content-Length 5", std::nullopt},
      {"Content-Type: text", std::nullopt},
      {"Content-Length: \xFF", std::nullopt},
      {"X: \xFF\r\nContent-Length: 5", std::nullopt},  // not UTF-8: no length at all
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(content_length(c.header), c.length) << c.header;
}

TEST(Framing, FrameStartRefusesALengthPastTheBound) {
  using State = FrameStart::State;
  struct Case {
    std::string bytes;
    State state;
    std::size_t body;
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 2\r\n", State::Partial, 0, 0},
      {"Content-Type: x\r\n\r\n{}", State::NoLength, 19, 0},
      {"Content-Length: 2\r\n\r\n{}", State::Ready, 21, 2},
      {"Content-Length: 100\r\n\r\n", State::Ready, 23, 100},
      {"Content-Length: 101\r\n\r\n", State::TooLong, 23, 101},
      // Added to its place, this length would wrap round to the front.
      {"Content-Length: 18446744073709551615\r\n\r\n{}", State::TooLong, 40, 18446744073709551615ull},
      {"Content-Length: 18446744073709551596\r\n\r\n{}", State::TooLong, 40, 18446744073709551596ull},
  };
  for (const Case& c : cases) {
    const FrameStart start = frame_start(c.bytes, 100);
    EXPECT_EQ(start.state, c.state) << c.bytes;
    EXPECT_EQ(start.body, c.body) << c.bytes;
    EXPECT_EQ(start.length, c.length) << c.bytes;
    EXPECT_FALSE(start.state != State::Ready && start.complete(c.bytes.size())) << c.bytes;
  }
  EXPECT_TRUE(frame_start("Content-Length: 2\r\n\r\n{}", 100).complete(23));
  EXPECT_FALSE(frame_start("Content-Length: 2\r\n\r\n{", 100).complete(22));
}

// Each case feeds its chunks in order and expects all messages, in order.
TEST(Framing, IncomingStreamTable) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    std::size_t refused = 0;
  };
  const std::string big(100, 'b');
  const std::vector<Case> cases = {
      {"one message", {"Content-Length: 2\r\n\r\n{}"}, {"{}"}},
      {"two in one read", {"Content-Length: 1\r\n\r\naContent-Length: 2\r\n\r\nbc"}, {"a", "bc"}},
      {"header split over reads", {"Content-Le", "ngth: 3\r", "\n\r", "\nabc"}, {"abc"}},
      {"body split over reads", {"Content-Length: 5\r\n\r\nab", "c", "de"}, {"abcde"}},
      {"empty body", {"Content-Length: 0\r\n\r\nContent-Length: 1\r\n\r\nz"}, {"", "z"}},
      {"header without length dropped",
       {"Content-Type: x\r\n\r\nContent-Length: 2\r\n\r\nok"},
       {"ok"}},
      {"bad value, later valid line", {"Content-Length: x\r\nContent-Length: 2\r\n\r\nhi"}, {"hi"}},
      {"not UTF-8 header dropped", {"A: \xFF\r\n\r\nContent-Length: 1\r\n\r\n!"}, {"!"}},
      {"incomplete body kept", {"Content-Length: 9\r\n\r\nabc"}, {}},
      {"body bytes as received", {std::string("Content-Length: 3\r\n\r\n\xFF\x00\x01", 24)}, {std::string("\xFF\x00\x01", 3)}},
      {"too long refused, next kept",
       {"Content-Length: 101\r\n\r\n", big, "b", "Content-Length: 2\r\n\r\nok"},
       {"ok"},
       1},
      {"too long refused within one read", {"Content-Length: 101\r\n\r\n" + big + "bContent-Length: 1\r\n\r\n1"}, {"1"}, 1},
      {"at the limit accepted", {"Content-Length: 100\r\n\r\n" + big}, {big}},
      {"a length whose end wraps refused, the next message kept",
       {"Content-Length: 18446744073709551615\r\n\r\nContent-Length: 2\r\n\r\nok"},
       {"ok"},
       1},
  };
  for (const Case& c : cases) {
    FrameDecoder decoder(100);
    std::vector<std::string> got;
    for (const std::string& chunk : c.chunks) {
      for (std::string& m : decoder.feed(chunk)) got.push_back(std::move(m));
    }
    EXPECT_EQ(got, c.messages) << c.what;
    EXPECT_EQ(decoder.refused(), c.refused) << c.what;
  }
}

TEST(Framing, MemoryStaysBounded) {
  // A refused body is skipped as it comes, never held.
  FrameDecoder decoder;
  decoder.feed("Content-Length: 1099511627776\r\n\r\n");
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(decoder.feed(block).empty());
  EXPECT_EQ(decoder.buffered(), 0u);
  EXPECT_EQ(decoder.refused(), 1u);

  // A header that never ends is not kept beyond its limit.
  FrameDecoder endless;
  for (int i = 0; i < 4; ++i) endless.feed(std::string(kMaxHeaderBytes / 2, 'h'));
  EXPECT_LE(endless.buffered(), kMaxHeaderBytes);
  EXPECT_EQ(endless.feed("\r\n\r\nContent-Length: 1\r\n\r\nq"), std::vector<std::string>{"q"});
}

}  // namespace
}  // namespace velka::lsp
