// The parsing of requests on its own, without a socket or a server: request
// heads, the search for their end, and chunked bodies fed whole and a byte
// at a time; and the head of an answer, which the connection and the event
// streams write.
#include "../http_message.hpp"
#include "../http_parse.hpp"
#include "chunks_in_pieces.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::platform::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct HeadCase {
  std::string_view head;
  int status;  // 0: parsed
};

// Runs parse_head over one table of accepted and refused heads. An accepted head is checked for
// success alone; what it parses to is the subject of the next tests.
TEST(HttpParseHead, RefusesWhatIsMalformedWithItsStatus) {
  // Version 2.0 gives 505, while a protocol that is not HTTP gives 400. A Transfer-Encoding other
  // than a single chunked gives 501, but chunked beside a Content-Length gives 400. Repeated
  // lengths are compared as numbers: 3 and 003 agree and pass, 3 and 4 do not.
  const HeadCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: a", 0},
      {"GET / HTTP/1.0", 0},
      {"M-SEARCH /x HTTP/1.1", 0},
      {"GET  / HTTP/1.1", 400},
      {"GET / HTTP/1.1 ", 400},
      {"GET /", 400},
      {"G(T / HTTP/1.1", 400},
      {"GET / HTTP/2.0", 505},
      {"GET / FTP/1.1", 400},
      {"GET a HTTP/1.1", 400},
      {"GET /#top HTTP/1.1", 400},
      {"GET /a\tb HTTP/1.1", 400},
      {"GET /%4 HTTP/1.1", 400},
      {"GET /%zz HTTP/1.1", 400},
      {"GET /%00 HTTP/1.1", 400},
      {"GET /?a=%00 HTTP/1.1", 400},
      {"GET / HTTP/1.1\r\n folded: no", 400},
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nC: d", 400},
      {"GET / HTTP/1.1\r\nno colon", 400},
      {"GET / HTTP/1.1\r\n: empty name", 400},
      {"GET / HTTP/1.1\r\nBad Name: v", 400},
      {"GET / HTTP/1.1\r\nA: b\x01", 400},
      {"GET / HTTP/1.1\r\nA: b\tc", 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1x", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1", 400},
      {"POST / HTTP/1.1\r\nContent-Length: ", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 003", 0},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(std::string(c.head));
    const auto parsed = parse_head(c.head);
    if (c.status == 0) {
      // The message is evaluated only when the check fails, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(parsed.has_value()) << parsed.error().text;
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which exists only for a
      // refused head. A failure here ends the whole test, not just this case.
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().status, c.status);
    }
  }
}

TEST(HttpParseHead, DecodesTheTargetAndKeepsTheFields) {
  const auto parsed =
      parse_head("GET /a%20b/c+d?x=1&y=a+b%26c&&z&=v HTTP/1.1\r\nHost:  127.0.0.1 \r\nX-Two: 1\r\nx-two: 2");
  ASSERT_TRUE(parsed.has_value());
  const Request& req = parsed->request;
  EXPECT_EQ(req.method, "GET");
  // The escape %20 becomes a space, but a plus in the path stays a plus.
  EXPECT_EQ(req.path, "/a b/c+d");
  // The query is split at & and = before its parts are decoded: %26 in the value of y becomes an &
  // that does not start a new pair. The empty piece between && is dropped, z without = gets an
  // empty value, and =v keeps its empty name.
  EXPECT_EQ(req.query, (Pairs{{"x", "1"}, {"y", "a b&c"}, {"z", ""}, {"", "v"}}));
  // Names are lowercased and the blanks around a value are trimmed. A repeated field stays as
  // separate entries in order of arrival; the values are not joined.
  EXPECT_EQ(req.headers, (Pairs{{"host", "127.0.0.1"}, {"x-two", "1"}, {"x-two", "2"}}));
  EXPECT_EQ(req.header_count("x-two"), 2u);
  // Without a Content-Length field the length reads as zero.
  EXPECT_EQ(req.content_length, 0u);
}

struct ConnectionCase {
  std::string_view head;
  bool close;
  bool expect_continue;
  bool chunked;
};

TEST(HttpParseHead, TellsHowTheConnectionAndTheBodyGoOn) {
  // HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to keep alive.
  // Connection is read as a list across repeated fields, ignoring case, and close wins over the
  // other options beside it. An HTTP/1.0 request gets no expect_continue even when it sends the
  // Expect field.
  const ConnectionCase cases[] = {
      {"GET / HTTP/1.1", false, false, false},
      {"GET / HTTP/1.0", true, false, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive", false, false, false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, Close", true, false, false},
      {"GET / HTTP/1.1\r\nConnection: upgrade\r\nConnection: close", true, false, false},
      {"PUT / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5", false, true, false},
      {"PUT / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5", true, false, false},
      {"PUT / HTTP/1.1\r\nTransfer-Encoding: Chunked", false, false, true},
  };
  for (const ConnectionCase& c : cases) {
    SCOPED_TRACE(std::string(c.head));
    const auto parsed = parse_head(c.head);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->close, c.close);
    EXPECT_EQ(parsed->expect_continue, c.expect_continue);
    EXPECT_EQ(parsed->chunked, c.chunked);
  }
}

TEST(HttpParseHead, PercentDecodingTakesPlusAsSpaceOnlyInTheQuery) {
  EXPECT_EQ(percent_decode("a+b%2B%2f", false), "a+b+/");
  // The literal plus turns into a space while %2B still yields a plus, so the replacement must not
  // be run over text that is already decoded.
  EXPECT_EQ(percent_decode("a+b%2B%2f", true), "a b+/");
  EXPECT_EQ(percent_decode("%", false), std::nullopt);
  EXPECT_EQ(percent_decode("%a", false), std::nullopt);
  EXPECT_EQ(percent_decode("%ag", false), std::nullopt);
  // A well-formed escape, refused all the same because it decodes to NUL.
  EXPECT_EQ(percent_decode("a%00", false), std::nullopt);
}

// The connection searches again from three bytes before where the last
// search stopped: from there, and from anywhere before the end, the end is
// the same.
TEST(HttpParseHead, TheEndOfAHeadIsFoundFromWhereTheLastSearchStopped) {
  // The last two texts hold near misses. In the third, CR LF CR at offset 2 is followed by another
  // CR, and the real end is at 8; in the fourth it is at 5.
  const std::string_view heads[] = {
      "GET / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nA: b\r\n\r\nnext",
      "\r\r\r\n\r\r\n\n\r\n\r\n",
      "\n\n\r\n\r\r\n\r\n",
  };
  for (const std::string_view text : heads) {
    SCOPED_TRACE(std::string(text));
    const std::size_t end = find_head_end(text, 0);
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_EQ(text.substr(end, 4), "\r\n\r\n");
    EXPECT_EQ(text.find("\r\n\r\n"), end);
    // Stops at end + 3, the longest prefix that still lacks the last byte of the four that end a
    // head.
    for (std::size_t arrived = 0; arrived < end + 4; ++arrived) {
      // Up to three bytes of the end may already have arrived, so the search backs up by three. In
      // the first text the end is at 14: with 17 bytes arrived, the search resumes at 14 and still
      // finds it. Below three the subtraction would wrap around, hence the zero.
      const std::size_t from = arrived < 3 ? 0 : arrived - 3;
      EXPECT_EQ(find_head_end(text.substr(0, arrived), from), std::string_view::npos);
      EXPECT_EQ(find_head_end(text, from), end) << "from " << from;
    }
  }
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r", 0), std::string_view::npos);
  EXPECT_EQ(find_head_end("", 0), std::string_view::npos);
}

using Status = ChunkedBody::Status;

// Both limits are small so that short literals in the cases below can exceed them.
constexpr std::size_t kMaxLine = 64;
constexpr std::size_t kMaxBody = 32;

// Feeds the bytes in pieces of the given size under the limits above. The budget defaults to the
// body limit, so only a test that passes a smaller one should see Busy.
test::Fed decode(std::string_view bytes, std::size_t piece, std::size_t budget = kMaxBody) {
  const test::Fed fed = test::feed_in_pieces(bytes, piece, kMaxLine, kMaxBody, budget);
  EXPECT_TRUE(fed.within);
  // Holds for failed decodes too: what was reserved matches what reached the body. EXPECT is
  // needed here, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(fed.reserved, fed.body.size());
  return fed;
}

struct ChunkCase {
  std::string_view bytes;
  Status status;
  // What the body holds when decoding stops, including the data taken before a failure.
  std::string_view body;
};

TEST(HttpParseChunks, DecodesTheSameWholeOrAByteAtATime) {
  // One digit over the line limit with no line end, so it must be refused without waiting for one.
  // The digits are zeros, so the size itself is not what is too large.
  const std::string long_line = std::string(kMaxLine + 1, '0');
  const std::string long_trailer = "0\r\nX: " + std::string(kMaxLine, 'a') + "\r\n\r\n";
  // Sizes are hexadecimal: 21 is 33, one past the body limit of 32, and is refused before any data
  // comes. The limit covers the chunks together: 10 and 11 are 16 and 17, again 33. A line that is
  // too long is Bad as a chunk size but TrailerTooLarge as a trailer.
  const ChunkCase cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", Status::Done, "hello"},
      {"5;name=value\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", Status::Done, "hello world"},
      {"5 ; name\r\nhello\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", Status::Done, "hello"},
      {"A\r\n0123456789\r\n0\r\n\r\n", Status::Done, "0123456789"},
      {"5\r\nhel", Status::More, "hel"},
      {"5\r\nhello\r\n0\r\nX: 1\r\n", Status::More, "hello"},
      {"5 \r\nhello\r\n", Status::Bad, ""},
      {"g\r\n", Status::Bad, ""},
      {"\r\n", Status::Bad, ""},
      {"-5\r\n", Status::Bad, ""},
      {"5\nhello", Status::Bad, ""},
      {"5\r\nhelloX\r\n", Status::Bad, "hello"},
      {"5\r\nhello\r\n0\r\n: no name\r\n\r\n", Status::Bad, "hello"},
      {"5\r\nhello\r\n0\r\nno colon\r\n\r\n", Status::Bad, "hello"},
      {"5\r\nhello\r\n0\r\nX: a\x01\r\n\r\n", Status::Bad, "hello"},
      {"1000000000000000\r\n", Status::Bad, ""},
      {long_line, Status::Bad, ""},
      {"21\r\n", Status::TooLarge, ""},
      {"10\r\n0123456789abcdef\r\n11\r\n", Status::TooLarge, "0123456789abcdef"},
      {long_trailer, Status::TrailerTooLarge, ""},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const test::Fed whole = decode(c.bytes, c.bytes.size());
    EXPECT_EQ(whole.status, c.status);
    EXPECT_EQ(whole.body, c.body);
    const test::Fed bytewise = decode(c.bytes, 1);
    EXPECT_EQ(bytewise.status, c.status);
    EXPECT_EQ(bytewise.body, c.body);
    // Each byte of a line is searched once, however the line arrives.
    EXPECT_LE(bytewise.searched, c.bytes.size());
    // Input that fails or stops short is held only to the upper bound above; equal counts are
    // asked of complete bodies alone.
    if (c.status == Status::Done) {
      EXPECT_EQ(bytewise.searched, whole.searched);
    }
  }
}

TEST(HttpParseChunks, DataBeyondTheBudgetIsBusy) {
  // The input is 10 bytes, so a piece of 11 feeds it in one go. The five data bytes are then asked
  // for together against a budget of 4, and none of them is taken.
  const test::Fed whole = decode("5\r\nhello\r\n", 11, 4);
  EXPECT_EQ(whole.status, Status::Busy);
  EXPECT_EQ(whole.body, "");
  // A byte at a time, the budget runs out on the fifth byte of data.
  const test::Fed bytewise = decode("5\r\nhello\r\n", 1, 4);
  EXPECT_EQ(bytewise.status, Status::Busy);
  EXPECT_EQ(bytewise.body, "hell");
}

TEST(HttpParseChunks, ANewBodyStartsAfresh) {
  ChunkedBody chunks;
  chunks.reset();
  std::string body;
  const auto any = [](std::size_t) { return true; };
  // Leaves the decoder inside a chunk, with two of its five bytes taken and three still due.
  EXPECT_EQ(chunks.decode("5\r\nhe", body, kMaxLine, kMaxBody, any).status, Status::More);
  // Without this the decoder would take the start of the next body as the three bytes still due.
  chunks.reset();
  // The body belongs to the caller and is not passed to reset(), so it has to be emptied
  // separately.
  body.clear();
  const ChunkedBody::Step step = chunks.decode("2\r\nok\r\n0\r\n\r\n", body, kMaxLine, kMaxBody, any);
  EXPECT_EQ(step.status, Status::Done);
  // The count covers all the framing up to and including the empty line after the last chunk.
  EXPECT_EQ(step.taken, 12u);
  EXPECT_EQ(body, "ok");
}

}  // namespace
}  // namespace velka::platform::http

namespace velka::platform::http {
namespace {

TEST(HttpWriteHead, LaysOutTheStatusTheHeadersTheFramingAndTheConnection) {
  struct Case {
    int status;
    Pairs headers;
    // An empty optional selects chunked framing; zero is a real length and is written as
    // Content-Length: 0.
    std::optional<std::size_t> length;
    // Unsaid writes no Connection line at all.
    Persistence persistence;
    std::string_view head;
  };
  // The given headers keep their order and come before the framing line, with Connection last. The
  // length 12345678901 does not fit in 32 bits, so it shows that the number is not cut short.
  const Case cases[] = {
      {200, {}, 0, Persistence::Unsaid, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {404, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}, 9, Persistence::Close,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
       "Content-Length: 9\r\nConnection: close\r\n\r\n"},
      {204, {}, 12345678901, Persistence::KeepAlive,
       "HTTP/1.1 204 Unknown\r\nContent-Length: 12345678901\r\nConnection: keep-alive\r\n\r\n"},
      {200, {{"Content-Type", "text/event-stream"}}, std::nullopt, Persistence::Unsaid,
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {200, {}, std::nullopt, Persistence::Close, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // Appended to what the buffer holds.
    std::string out = "kept";
    write_head(out, c.status, c.headers, c.length, c.persistence);
    EXPECT_EQ(out, "kept" + std::string(c.head)) << c.status;
  }
}

}  // namespace
}  // namespace velka::platform::http
