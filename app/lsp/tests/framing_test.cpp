// The framing of language-server messages, in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velka/lsp/framing.hpp>

namespace velka::lsp {
namespace {

// The count covers the body alone, in bytes rather than characters: three for the letter and one
// for each quote give 5. An empty body still gets a full header with a length of 0.
TEST(Framing, OutgoingFrameCountsBytes) {
  EXPECT_EQ(encode_frame(""), "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(encode_frame("{}"), "Content-Length: 2\r\n\r\n{}");
  // "한" is three bytes of UTF-8.
  EXPECT_EQ(encode_frame("\"\xED\x95\x9C\""), "Content-Length: 5\r\n\r\n\"\xED\x95\x9C\"");
}

// Feeds content_length header lines without the closing blank line. The name matches in either
// case, and spaces around name and value and a leading plus are accepted. The largest accepted
// value is 2^64-1; one more gives nullopt, not a wrapped number.
TEST(Framing, ContentLengthHeader) {
  struct Case {
    // A plain C string ends at its first NUL, so a header holding a NUL can't be tested in this
    // table; it needs a std::string built with an explicit length.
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
      // Given twice: the last line decides, also when it holds no length.
      {"Content-Length: 3\r\nContent-Length: 4", 4},
      {"Content-Length: 4\r\ncontent-length: 3", 3},
      {"Content-Length: 3\r\nContent-Length: x", std::nullopt},
      {"Content-Length: 3\r\nContent-Length:", std::nullopt},
      {"X: \xFF\r\nContent-Length: 5", std::nullopt},  // not UTF-8: no length at all
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(content_length(c.header), c.length) << c.header;
}

// Pins what frame_start reports for the front of a buffer with a bound of 100: a length of 100 is
// still Ready, 101 is TooLong.
TEST(Framing, FrameStartRefusesALengthPastTheBound) {
  using State = FrameStart::State;
  struct Case {
    std::string bytes;
    State state;
    // Offset of the first byte behind the blank line. It is expected for NoLength and TooLong as
    // well, so the header part can be skipped in those states; while the header is Partial it is
    // 0. "Content-Type: x" has 15 characters, and two line ends make 19.
    std::size_t body;
    // The announced length, reported for TooLong too, and 0 where no length was found.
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
    // Only a Ready start may call itself complete. With a length of 2^64-1 and a body at 40, the
    // sum would wrap to 39, which lies inside the 42 bytes given and would pass for a finished
    // frame.
    EXPECT_FALSE(start.state != State::Ready && start.complete(c.bytes.size())) << c.bytes;
  }
  // Bare line feeds end the header part where its writer meant it to end,
  // and give no length.
  for (const char* bytes : {"Content-Length: 2\n\n{}", "Content-Length: 2\r\n\n{}", "Content-Length: 2\n\r\n{}"}) {
    const FrameStart start = frame_start(bytes, 100);
    EXPECT_EQ(start.state, State::NoLength) << bytes;
    // Each input ends in the two bytes "{}", so the body must start two before the end, whichever
    // mix of line ends closed the header.
    EXPECT_EQ(start.body, std::string_view(bytes).size() - 2) << bytes;
  }
  // A blank line at the very front is an empty header part: it ends at once, has no length, and
  // puts the body at 2.
  EXPECT_EQ(frame_start("\r\n{}", 100).state, State::NoLength);
  EXPECT_EQ(frame_start("\r\n{}", 100).body, 2u);
  // The body starts at 21 and has 2 bytes, so the frame is complete from 23 bytes on and not at
  // 22.
  EXPECT_TRUE(frame_start("Content-Length: 2\r\n\r\n{}", 100).complete(23));
  EXPECT_FALSE(frame_start("Content-Length: 2\r\n\r\n{", 100).complete(22));
}

// Each case feeds its chunks in order and expects all messages, in order.
TEST(Framing, IncomingStreamTable) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    // Expected number of frames turned away for their length. Headers without a usable length
    // don't count here, so those cases keep the 0.
    std::size_t refused = 0;
  };
  // Exactly as long as the decoder's limit below: alone it is an accepted body, and with one more
  // "b" it fills the refused length of 101.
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
    // Messages of all chunks go into one list, so a case fixes their order but not which read
    // delivers them.
    std::vector<std::string> got;
    for (const std::string& chunk : c.chunks) {
      for (std::string& m : decoder.feed(chunk)) got.push_back(std::move(m));
    }
    EXPECT_EQ(got, c.messages) << c.what;
    EXPECT_EQ(decoder.refused(), c.refused) << c.what;
  }
}

// One bad frame, with its body, between two good ones: it costs itself
// only, whichever way it is bad and however the bytes come in.
TEST(Framing, ABadFrameCostsItselfOnly) {
  struct Case {
    const char* what;
    std::string frame;  // the bad one: a header part and the body it was meant to have
    bool too_long = false;
  };
  // The body holds text that looks like a header. While looking for the next frame after a bad
  // one, the decoder must not take this text for its start.
  const std::string body = R"({"jsonrpc":"2.0","method":"x","params":{"text":"Content-Length: 5 is text"}})";
  const auto with = [&](std::string header) { return header + body; };
  const std::vector<Case> cases = {
      {"2^64", with("Content-Length: 18446744073709551616\r\n\r\n")},
      {"-1", with("Content-Length: -1\r\n\r\n")},
      {"hex", with("Content-Length: 0x4d\r\n\r\n")},
      {"two numbers", with("Content-Length: 1 2\r\n\r\n")},
      {"empty value", with("Content-Length: \r\n\r\n")},
      {"no header lines", with("\r\n")},
      {"NUL", with(std::string("Content-Length: 7\0\r\n\r\n", 22))},
      {"not UTF-8", with("Content-Length: 77\r\nX-Note: \xC3\x28\r\n\r\n")},
      {"bare line feeds", with("Content-Length: 77\n\n")},
      {"bare line feed at the end", with("Content-Length: 77\r\n\n")},
      {"no Content-Length", with("Content-Type: application/vscode-jsonrpc\r\n\r\n")},
      {"a good length, then a bad one", with("Content-Length: 77\r\nContent-Length: x\r\n\r\n")},
      {"2^64-30", with("Content-Length: 18446744073709551586\r\n\r\n"), true},
      {"2^64-1", with("Content-Length: 18446744073709551615\r\n\r\n"), true},
      {"past the bound", with("Content-Length: 1000\r\n\r\n"), true},
  };
  const std::string before = encode_frame(R"({"id":1})");
  // Two good frames follow, so the test also shows that the decoder stays in step after the first
  // one it finds.
  const std::string after = encode_frame(R"({"id":2})") + encode_frame(R"({"id":3})");
  const std::vector<std::string> expected = {R"({"id":1})", R"({"id":2})", R"({"id":3})"};
  for (const Case& c : cases) {
    const std::string stream = before + c.frame + after;
    // All at once, byte by byte, and in pieces of 7.
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
      FrameDecoder decoder(100);
      std::vector<std::string> got;
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        for (std::string& m : decoder.feed(std::string_view(stream).substr(at, piece))) got.push_back(std::move(m));
      }
      EXPECT_EQ(got, expected) << c.what << ", pieces of " << piece;
      // A bad frame adds one to exactly one counter: refused for a length past the bound, dropped
      // for a header that yields no length. Arriving in many pieces must not count it again.
      EXPECT_EQ(decoder.refused(), c.too_long ? 1u : 0u) << c.what;
      EXPECT_EQ(decoder.dropped(), c.too_long ? 0u : 1u) << c.what;
      // Nothing of the bad frame may stay behind once the stream has been read.
      EXPECT_EQ(decoder.buffered(), 0u) << c.what;
    }
  }

  // Two bad frames in a row, then good ones again.
  FrameDecoder decoder(100);
  // The second bad header follows "{}" with no line break between, and has no valid length itself.
  // It must still be recognised as a frame of its own, hence two dropped.
  EXPECT_EQ(decoder.feed("Content-Length: -1\r\n\r\n{}Content-Length: 1 2\r\n\r\n{}" + after),
            (std::vector<std::string>{R"({"id":2})", R"({"id":3})"}));
  EXPECT_EQ(decoder.dropped(), 2u);
}

TEST(Framing, MemoryStaysBounded) {
  // A refused body is skipped as it comes, never held.
  FrameDecoder decoder;
  // Announces 2^40 bytes, of which the loop sends 8 MiB. This decoder uses its default limit,
  // which must lie below that length for the frame to be refused.
  decoder.feed("Content-Length: 1099511627776\r\n\r\n");
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(decoder.feed(block).empty());
  EXPECT_EQ(decoder.buffered(), 0u);
  EXPECT_EQ(decoder.refused(), 1u);

  // A header that never ends is not kept beyond its limit.
  FrameDecoder endless;
  // Four halves send twice the limit without a blank line.
  for (int i = 0; i < 4; ++i) endless.feed(std::string(kMaxHeaderBytes / 2, 'h'));
  EXPECT_LE(endless.buffered(), kMaxHeaderBytes);
  // The blank line that finally comes ends the overlong header, and the frame right behind it is
  // read normally.
  EXPECT_EQ(endless.feed("\r\n\r\nContent-Length: 1\r\n\r\nq"), std::vector<std::string>{"q"});
}

}  // namespace
}  // namespace velka::lsp
