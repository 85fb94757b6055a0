// The loopback HTTP server on its own, under short limits: stalled writes,
// streams given up on, the connection limit, framing, the work of searches,
// the body budget, the accept loop, streams that end.
#include "loopback_test_support.hpp"

namespace velka::platform {
namespace {

// A server of its own, with short limits, for the rules of connections.
class TestServer {
 public:
  TestServer(http::Limits limits, http::Handlers handlers) {
    auto made = http::Server::listen(0, limits);
    if (!made) throw std::runtime_error(made.error());
    server_ = *made;
    server_->start(std::move(handlers));
  }
  ~TestServer() { server_->stop(0ms); }
  std::uint16_t port() const { return server_->port(); }
  http::Server::Work work() const { return server_->work(); }

 private:
  std::shared_ptr<http::Server> server_;
};

http::Limits short_limits() {
  http::Limits limits;
  limits.idle = 20s;
  limits.head = 20s;
  limits.body = 20s;
  limits.write = 300ms;
  limits.max_body_bytes = 1000;
  limits.max_bodies_in_flight = 10000;
  limits.workers = 2;
  return limits;
}

std::optional<http::Response> admit_all(const http::Request&) { return std::nullopt; }

// /big is answered with more than the socket buffers of a reader that takes
// nothing can hold; anything else with its body.
void answer_big_or_body(http::Request& req, http::Reply reply) {
  reply.send(http::text_response(200, req.path == "/big" ? std::string(std::size_t{16} << 20, 'x') : req.body));
}

// A reader that takes nothing of an answer, or of an event stream, loses
// its connection once the write has made no progress for the write limit.
TEST(LoopbackHttpServer, AWriteThatMakesNoProgressEndsTheConnection) {
  std::promise<std::shared_ptr<http::Stream>> opened;
  TestServer server(short_limits(), {.check_head = admit_all, .handle = [&](http::Request& req, http::Reply reply) {
                                       if (req.path == "/events") {
                                         opened.set_value(reply.stream({}, ": open\n\n", ": k\n\n", 60s, 1u << 30));
                                       } else {
                                         answer_big_or_body(req, std::move(reply));
                                       }
                                     }});
  {
    Socket s(server.port(), 4096);
    ASSERT_TRUE(s.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(s.wait_for(POLLIN) & POLLIN);
    // Left unread by the server, which is busy answering: closing with it
    // resets the connection, which the reader sees without reading.
    ASSERT_TRUE(s.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(s.wait_for(0) & (POLLHUP | POLLERR)) << "the answer's write has no deadline";
  }
  {
    Socket s(server.port(), 4096);
    ASSERT_TRUE(s.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto stream = opened.get_future().get();
    // More than the socket buffers hold, a piece at a time, until the stream
    // has ended.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (stream->send(std::string(64 * 1024, 'x')) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(stream->send(": more\n\n")) << "the stream's write has no deadline";
  }
}

// A stream whose reader takes nothing for the write limit leaves nothing
// behind: its reader is reset (what its socket had not sent goes at once,
// rather than staying in the kernel for as long as the reader keeps its
// end), and the texts it held for the reader count towards the allocator's
// next return of free memory, which follows.
TEST(LoopbackHttpServer, AStreamGivenUpOnLeavesNothingBehind) {
  std::promise<std::shared_ptr<http::Stream>> opened;
  TestServer server(short_limits(), {.check_head = admit_all, .handle = [&](http::Request&, http::Reply reply) {
                                       opened.set_value(reply.stream({}, ": open\n\n", ": k\n\n", 60s, 1u << 30));
                                     }});
  Socket s(server.port(), 4096);
  ASSERT_TRUE(s.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto stream = opened.get_future().get();
  const http::Server::Work before = server.work();
  // Far more than the socket buffers hold: most of it waits in the stream.
  constexpr std::size_t kSent = std::size_t{32} << 20;
  const std::string piece(64 * 1024, 'x');
  std::size_t sent = 0;
  while (sent < kSent && stream->send(piece)) sent += piece.size();
  ASSERT_EQ(sent, kSent) << "the stream ended before its texts were queued";
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (stream->send(": more\n\n") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(stream->send(": more\n\n")) << "the stream's write has no deadline";
  EXPECT_TRUE(s.wait_for(0, 5s) & POLLERR) << "the reader was not reset";
  EXPECT_EQ(s.error(), ECONNRESET);
  // At most the socket buffers' share was sent: the rest was let go, and the
  // allocator is asked to return it.
  http::Server::Work after = server.work();
  const auto given_back_by = std::chrono::steady_clock::now() + 20s;
  while ((after.released - before.released < kSent / 2 || after.trims == before.trims) &&
         std::chrono::steady_clock::now() < given_back_by) {
    std::this_thread::sleep_for(50ms);
    after = server.work();
  }
  EXPECT_GE(after.released - before.released, kSent / 2);
  EXPECT_GT(after.trims, before.trims) << "no return of free memory followed";
}

// At the connection limit a new connection is taken once another has made
// room: one whose answer has stalled goes, however long its write may still
// wait; the new one is answered.
TEST(LoopbackHttpServer, AStalledWriteMakesRoomForANewConnection) {
  http::Limits limits = short_limits();
  limits.write = 60s;
  limits.max_connections = 4;
  TestServer server(limits, {.check_head = admit_all, .handle = answer_big_or_body});
  std::vector<Socket> stalled;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    stalled.emplace_back(server.port(), 4096);
    ASSERT_TRUE(stalled.back().send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(stalled.back().wait_for(POLLIN) & POLLIN) << i;
  }
  Socket fresh(server.port());
  ASSERT_TRUE(fresh.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
  const std::string got = fresh.read_until([](const std::string& t) { return !statuses(t).empty(); });
  EXPECT_EQ(statuses(got), std::vector<int>{200}) << got;
  EXPECT_THAT(got, ::testing::EndsWith("hello"));
}

// At the limit the connection that has waited longest without a request
// makes room, never the page's own kept-alive connection while another
// has had no request admitted; and only when a new connection waits.
TEST(LoopbackHttpServer, AtTheLimitTheLongestWaitingGoesAndAdmittedConnectionsLast) {
  http::Limits limits = short_limits();
  limits.max_connections = 3;
  TestServer server(limits, {.check_head = [](const http::Request& req) -> std::optional<http::Response> {
                               if (req.header("x-token") != nullptr) return std::nullopt;
                               return http::text_response(403, "forbidden");
                             },
                             .handle = answer_big_or_body});
  const std::string admitted = "POST / HTTP/1.1\r\nHost: x\r\nX-Token: t\r\nContent-Length: 4\r\n\r\npage";
  const std::string refused = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  auto answers = [](Socket& s, std::size_t n, bool* closed = nullptr) {
    return statuses(s.read_until([n](const std::string& t) { return statuses(t).size() >= n; }, closed));
  };
  Socket page(server.port());
  ASSERT_TRUE(page.send(admitted));
  ASSERT_EQ(answers(page, 1), std::vector<int>{200});
  // Each connection is answered, so taken: beyond the limit, each one taken
  // has closed another.
  std::vector<Socket> others;
  for (int i = 0; i < 6; ++i) {
    others.emplace_back(server.port());
    ASSERT_TRUE(others.back().send(refused));
    ASSERT_EQ(answers(others.back(), 1), std::vector<int>{403}) << i;
  }
  ASSERT_TRUE(page.send(admitted));
  EXPECT_EQ(answers(page, 1), std::vector<int>{200}) << "the page's connection was closed";
  // The two last are open, the others were closed, the first first.
  for (std::size_t i = 0; i < others.size(); ++i) {
    bool closed = false;
    others[i].send(refused);
    const auto got = answers(others[i], 1, &closed);
    EXPECT_EQ(closed, i < 4) << i;
    EXPECT_EQ(got, i < 4 ? std::vector<int>{} : std::vector<int>{403}) << i;
  }
}

// A stream whose reader falls behind by more than its bytes allow ends:
// what the reader has is every event up to some point, then the end.
TEST(LoopbackHttpServer, AStreamFarBehindEndsWithNothingMissingBeforeTheEnd) {
  std::promise<std::shared_ptr<http::Stream>> opened;
  http::Limits limits = short_limits();
  limits.write = 60s;
  TestServer server(limits, {.check_head = admit_all, .handle = [&](http::Request&, http::Reply reply) {
                               opened.set_value(reply.stream({}, "", ": k\n\n", 60s, 64 * 1024));
                             }});
  Socket s(server.port(), 4096);
  ASSERT_TRUE(s.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto stream = opened.get_future().get();
  const std::string filler(8000, 'x');
  int sent = 0;
  while (sent < 4000 && stream->send("data: " + std::to_string(sent) + " " + filler + "\n\n")) ++sent;
  EXPECT_LT(sent, 4000) << "4,000 events of 8 KB wait for a reader that takes nothing";
  bool closed = false;
  const std::string got = s.read_until([](const std::string&) { return false; }, &closed);
  EXPECT_TRUE(closed);
  // The events in the chunks, in order from the first, none missing.
  std::size_t at = got.find("\r\n\r\n") + 4;
  int next = 0;
  while (at < got.size()) {
    const std::size_t eol = got.find("\r\n", at);
    if (eol == std::string::npos) break;
    const std::size_t size = std::stoul(got.substr(at, eol - at), nullptr, 16);
    if (size == 0 || eol + 2 + size > got.size()) break;
    const std::string piece = got.substr(eol + 2, size);
    for (std::size_t e = 0; (e = piece.find("data: ", e)) != std::string::npos; e += 6) {
      EXPECT_EQ(std::stoi(piece.substr(e + 6)), next) << "an event is missing";
      ++next;
    }
    at = eol + 2 + size + 2;
  }
  EXPECT_LT(next, sent);
}

// Framing by RFC 9110/9112 where readers differ: what one parser takes and
// another refuses is where requests are smuggled.
TEST(LoopbackHttpServer, FramingFollowsTheHttpRules) {
  TestServer server(short_limits(), {.check_head = admit_all, .handle = answer_big_or_body});
  const std::string post = "POST / HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // Trailer fields of `bytes` in all with the empty line that ends them
  // (which the case adds).
  const auto trailer = [](std::size_t bytes) {
    std::string out;
    for (std::size_t left = bytes - 2; left > 0;) {
      const std::size_t line = left >= 1008 ? 1000 : left;
      out += "X-T: " + std::string(line - 7, 'p') + "\r\n";
      left -= line;
    }
    return out;
  };
  struct Case {
    const char* what;
    std::string request;
    std::vector<int> answers;
    bool closes;
    std::string says;  // a header line every answer has
  };
  const std::vector<Case> cases = {
      {"HTTP/1.0 asking to keep the connection",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {200, 200},
       false, "Connection: keep-alive"},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", {200}, true, "Connection: close"},
      {"a control character in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x01" "b\r\n\r\n", {400}, true, ""},
      {"DEL in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x7f\r\n\r\n", {400}, true, ""},
      {"a tab in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\tb\r\n\r\n", {200}, false, ""},
      {"a control character in the target", "GET /a\x01" "b HTTP/1.1\r\nHost: x\r\n\r\n", {400}, true, ""},
      {"DEL in the target", "GET /a\x7f HTTP/1.1\r\nHost: x\r\n\r\n", {400}, true, ""},
      {"a chunked body", chunked + "5;name=value\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", {200}, false, ""},
      {"white space before a chunk size", chunked + " 5\r\nhello\r\n0\r\n\r\n", {400}, true, ""},
      {"white space after a chunk size", chunked + "5 \r\nhello\r\n0\r\n\r\n", {400}, true, ""},
      {"a bare LF in a chunk extension", chunked + "5;a\nb\r\nhello\r\n0\r\n\r\n", {400}, true, ""},
      {"NUL in a chunk extension", chunked + "5;a" + '\0' + "b\r\nhello\r\n0\r\n\r\n", {400}, true, ""},
      {"a bare LF in a trailer", chunked + "5\r\nhello\r\n0\r\nX-T: a\nb\r\n\r\n", {400}, true, ""},
      {"NUL in a trailer", chunked + "5\r\nhello\r\n0\r\nX-T: " + '\0' + "\r\n\r\n", {400}, true, ""},
      {"a trailer that is no field", chunked + "5\r\nhello\r\n0\r\nnot a field\r\n\r\n", {400}, true, ""},
      // The trailer, like the head, within 32 KiB: its fields are read past
      // and never kept, but they are searched.
      {"a trailer of 32 KiB", chunked + "5\r\nhello\r\n0\r\n" + trailer(32 * 1024) + "\r\n", {200}, false, ""},
      {"a trailer past 32 KiB", chunked + "5\r\nhello\r\n0\r\n" + trailer(32 * 1024 + 1) + "\r\n", {431}, true, ""},
      {"a trailer line past 32 KiB", chunked + "5\r\nhello\r\n0\r\nX-T: " + std::string(32 * 1024, 'p'), {431},
       true, ""},
      {"a chunk-size line past 32 KiB", chunked + "5;e=" + std::string(32 * 1024, 'p'), {400}, true, ""},
      {"a 19-digit length", post + "Content-Length: 0000000000000000005\r\n\r\nhello", {200}, false, ""},
      {"the largest 19-digit length", post + "Content-Length: 9999999999999999999\r\n\r\n", {413}, true, ""},
      {"a length past 64 bits", post + "Content-Length: 18446744073709551616\r\n\r\n", {400}, true, ""},
  };
  for (const Case& c : cases) {
    Socket s(server.port());
    ASSERT_TRUE(s.send(c.request)) << c.what;
    bool closed = false;
    const std::string got = s.read_until(
        [&](const std::string& t) { return !c.closes && statuses(t).size() >= c.answers.size(); }, &closed);
    EXPECT_EQ(statuses(got), c.answers) << c.what << "\n" << got;
    EXPECT_EQ(closed, c.closes) << c.what;
    if (!c.says.empty()) {
      std::size_t n = 0;
      for (std::size_t at = 0; (at = got.find("\r\n" + c.says + "\r\n", at)) != std::string::npos; ++at) ++n;
      EXPECT_EQ(n, c.answers.size()) << c.what << "\n" << got;
    }
  }
}

// A head, a chunk-size line or a trailer line that arrives a piece at a
// time is searched for its end once, not once for every piece: the bytes
// the searches examine stay within twice the bytes read, for a line of CRs
// (where every position starts a match) as for a plain one. An end cut
// between two reads is still found.
TEST(LoopbackHttpServer, EveryLineOfARequestIsSearchedOnceWhateverItsBytes) {
  TestServer server(short_limits(), {.check_head = admit_all, .handle = answer_big_or_body});
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string start;  // up to the line that arrives in pieces
    std::string cut;    // the first bytes of its end, in the last piece
    std::string rest;   // the rest of the request
  };
  const std::vector<Case> cases = {
      {"head", "GET / HTTP/1.1\r\nX: ", "\r\n\r", "\n"},
      {"chunk-size line", chunked + "5;e=", "\r", "\nhello\r\n0\r\n\r\n"},
      {"trailer line", chunked + "5\r\nhello\r\n0\r\nX-T: ", "\r", "\n\r\n"},
  };
  for (const Case& c : cases) {
    // A field value, an extension or a trailer of CRs is malformed.
    for (const auto& [fill, answer] : {std::pair{'\r', 400}, std::pair{'p', 200}}) {
      SCOPED_TRACE(std::string(c.what) + (fill == '\r' ? " of CRs" : " of plain bytes"));
      const http::Server::Work before = server.work();
      const auto read = [&] { return server.work().bytes_read - before.bytes_read; };
      Socket s(server.port());
      std::string sent = c.start;
      ASSERT_TRUE(s.send(sent));
      // 128 pieces of 128 bytes, each read on its own.
      for (int i = 0; i < 128; ++i) {
        const std::string piece = i < 127 ? std::string(128, fill) : std::string(128 - c.cut.size(), fill) + c.cut;
        ASSERT_TRUE(s.send(piece));
        sent += piece;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (read() < sent.size() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(read(), sent.size()) << "piece " << i << " was not read";
      }
      const std::uint64_t searched = server.work().line_bytes_searched - before.line_bytes_searched;
      EXPECT_LE(searched, 2 * sent.size()) << searched << " bytes searched for " << sent.size();
      ASSERT_TRUE(s.send(c.rest));
      const std::string got = s.read_until([](const std::string& t) { return !statuses(t).empty(); });
      EXPECT_EQ(statuses(got), std::vector<int>{answer}) << got;
    }
  }
}

// The bodies under way share a budget that they take as their bytes arrive:
// past it a request is answered 503, and what is given up is free again.
TEST(LoopbackHttpServer, BodiesTakeTheirBudgetAsTheyArrive) {
  http::Limits limits = short_limits();
  limits.max_body_bytes = 1000;
  limits.max_bodies_in_flight = 4000;
  TestServer server(limits, {.check_head = admit_all, .handle = answer_big_or_body});
  auto post = [](std::size_t length, std::size_t sent) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
           std::string(sent, 'b');
  };
  // Calls of 100 bytes until one is answered `status` (the reading thread
  // takes the bodies above in its own time).
  auto until = [&](int status) {
    std::vector<int> got;
    for (int i = 0; i < 100 && got != std::vector<int>{status}; ++i) {
      Socket s(server.port());
      EXPECT_TRUE(s.send(post(100, 100)));
      got = statuses(s.read_until([](const std::string& t) { return !statuses(t).empty(); }));
      if (got != std::vector<int>{status}) std::this_thread::sleep_for(50ms);
    }
    return got;
  };
  std::vector<Socket> begun;
  const std::uint64_t before = server.work().bytes_read;
  for (int i = 0; i < 4; ++i) {
    begun.emplace_back(server.port());
    ASSERT_TRUE(begun.back().send(post(1000, 999)));
  }
  // All four have taken their share before the first call comes: a call
  // read in between would leave the last of them no room (it would be
  // refused, and the budget would never be full again).
  const std::uint64_t sent = 4 * post(1000, 999).size();
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (server.work().bytes_read - before < sent && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(server.work().bytes_read - before, sent);
  EXPECT_EQ(until(503), std::vector<int>{503});
  begun.clear();
  EXPECT_EQ(until(200), std::vector<int>{200});
}

// Every connection waiting in the listening queue is taken when the
// listener is ready, before the first of them is served: connections that
// came and went (half a head, or refused requests, then closed) do not hold
// back those behind them. The server starts once all are queued, so the
// calls' handler (run on the reading thread) sees how many were taken, and
// how many are still open.
TEST(LoopbackHttpServer, EveryWaitingConnectionIsTakenAtOnce) {
  auto made = http::Server::listen(0, short_limits());
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::shared_ptr<http::Server> server = *made;
  constexpr int kHalfHeads = 30;
  constexpr int kRefused = 30;
  constexpr int kCalls = 60;
  for (int i = 0; i < kHalfHeads; ++i) {
    Socket s(server->port());
    ASSERT_TRUE(s.connected() && s.send("GET / HTTP/1.1\r\nHost: x\r\n")) << i;
  }
  for (int i = 0; i < kRefused; ++i) {
    Socket s(server->port());
    std::string refused;
    for (int r = 0; r <= i % 3; ++r) refused += "GET /refused HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(s.connected() && s.send(refused)) << i;
  }
  std::vector<Socket> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back(server->port());
    ASSERT_TRUE(calls.back().connected() && calls.back().send("GET /call HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
  }
  std::mutex mutex;
  std::vector<std::size_t> open_when_handled;
  std::vector<std::uint64_t> taken_when_handled;
  server->start({.check_head = [](const http::Request& req) -> std::optional<http::Response> {
                   if (req.path == "/refused") return http::text_response(403, "forbidden");
                   return std::nullopt;
                 },
                 .handle =
                     [&](http::Request&, http::Reply reply) {
                       {
                         std::lock_guard lock(mutex);
                         open_when_handled.push_back(server->work().connections);
                         taken_when_handled.push_back(server->work().accepted);
                       }
                       reply.send(http::text_response(200, "ok"));
                     },
                 .at_once = [](const http::Request&) { return true; }});
  for (int i = 0; i < kCalls; ++i) {
    const std::string got =
        calls[static_cast<std::size_t>(i)].read_until([](const std::string& t) { return !statuses(t).empty(); });
    EXPECT_EQ(statuses(got), std::vector<int>{200}) << i;
  }
  server->stop(0ms);
  // All were taken before the first call was served. The half heads and the
  // refused have ended by then (their peers had gone: each refusal was
  // written as it was read, and the end came with it); the calls are all
  // open.
  std::lock_guard lock(mutex);
  EXPECT_EQ(taken_when_handled, std::vector<std::uint64_t>(kCalls, kHalfHeads + kRefused + kCalls));
  EXPECT_EQ(open_when_handled, std::vector<std::size_t>(kCalls, kCalls));
}

// Connections that come and go faster than one thread reads (each with 1
// to 20 requests refused for want of the token, closed without reading the
// answers) are each answered and ended on the turn that takes them: when an
// event stream queued behind hundreds of them is greeted, every one before
// it has been taken and none is left open. Those that half-close and read
// get every answer up to the fourth refusal, then the end.
TEST(LoopbackHttpServer, RefusedConnectionsEndOnTheTurnThatTakesThem) {
  auto made = http::Server::listen(0, short_limits());
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::shared_ptr<http::Server> server = *made;
  const std::string refused = "GET /refused HTTP/1.1\r\nHost: x\r\n\r\n";
  auto requests = [&](int n) {
    std::string out;
    for (int r = 0; r < n; ++r) out += refused;
    return out;
  };
  constexpr int kGone = 600;
  constexpr int kReaders = 16;
  for (int i = 0; i < kGone; ++i) {
    Socket s(server->port());
    ASSERT_TRUE(s.connected() && s.send(requests(i % 20 + 1))) << i;
  }
  std::vector<Socket> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back(server->port());
    ASSERT_TRUE(readers.back().connected() && readers.back().send(requests(i % 8 + 1))) << i;
    ASSERT_TRUE(readers.back().shut_down_sending()) << i;
  }
  Socket stream(server->port());
  ASSERT_TRUE(stream.connected() && stream.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));

  std::promise<http::Server::Work> work_when_greeted;
  std::shared_ptr<http::Stream> opened;
  server->start({.check_head = [](const http::Request& req) -> std::optional<http::Response> {
                   if (req.path == "/refused") return http::text_response(403, "forbidden");
                   return std::nullopt;
                 },
                 .handle =
                     [&](http::Request&, http::Reply reply) {
                       work_when_greeted.set_value(server->work());
                       opened = reply.stream({}, ": open\n\n", ": k\n\n", 60s, 1 << 20);
                     },
                 .at_once = [](const http::Request&) { return true; }});
  const std::string greeting = stream.read_until([](const std::string& t) { return t.find(": open") != std::string::npos; });
  EXPECT_THAT(greeting, HasSubstr(": open")) << "the stream was not greeted";
  const http::Server::Work work = work_when_greeted.get_future().get();
  EXPECT_EQ(work.accepted, std::uint64_t{kGone + kReaders + 1});
  EXPECT_EQ(work.connections, 1u) << "refused connections were left open";
  for (int i = 0; i < kReaders; ++i) {
    bool closed = false;
    const std::string got =
        readers[static_cast<std::size_t>(i)].read_until([](const std::string&) { return false; }, &closed);
    EXPECT_EQ(statuses(got), std::vector<int>(static_cast<std::size_t>(std::min(i % 8 + 1, 4)), 403)) << i;
    EXPECT_TRUE(closed) << i;
  }
  server->stop(0ms);
}

// At the connection limit, with none of the open connections of no use
// (their requests are being handled), the waiting ones stay in the queue,
// however often the listener is ready; they are served once room is made.
TEST(LoopbackHttpServer, AtTheLimitWaitingConnectionsStayQueuedUntilThereIsRoom) {
  http::Limits limits = short_limits();
  limits.max_connections = 8;
  limits.workers = 8;
  Gate gate;
  TestServer server(limits, {.check_head = admit_all, .handle = [&](http::Request& req, http::Reply reply) {
                               if (req.path == "/held") gate.block();
                               reply.send(http::text_response(200, req.path));
                             }});
  // Released before the server stops, whatever fails.
  struct Release {
    Gate& gate;
    ~Release() { gate.release(); }
  } release{gate};
  std::vector<Socket> held;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    held.emplace_back(server.port());
    ASSERT_TRUE(held.back().send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
  }
  ASSERT_TRUE(gate.wait_blocked(limits.max_connections));
  std::vector<Socket> waiting;
  for (int i = 0; i < 12; ++i) {
    waiting.emplace_back(server.port());
    ASSERT_TRUE(waiting.back().connected() && waiting.back().send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
  }
  // Several rounds of the wait at the limit.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(server.work().connections, limits.max_connections);
  for (const Socket& s : waiting) EXPECT_EQ(s.wait_for(POLLIN, 0ms), 0) << "served beyond the limit";
  gate.release();
  for (Socket& s : held) {
    EXPECT_EQ(statuses(s.read_until([](const std::string& t) { return !statuses(t).empty(); })), std::vector<int>{200});
  }
  for (Socket& s : waiting) {
    EXPECT_EQ(statuses(s.read_until([](const std::string& t) { return !statuses(t).empty(); })), std::vector<int>{200});
  }
  EXPECT_LE(server.work().connections, limits.max_connections);
}

// A stream's holder hears once, with the stream, that it has ended: when
// its reader goes, when it was asked for by HEAD, when its reader is too
// far behind and when the server stops; and not while it flows.
TEST(LoopbackHttpServer, AnEndedStreamIsReportedOnceWhenItEnds) {
  struct Case {
    const char* what;
    const char* method;
    int reader_buffer;
  };
  for (const Case& c : {Case{"the reader goes", "GET", 0}, Case{"head", "HEAD", 0},
                        Case{"far behind", "GET", 4096}, Case{"the server stops", "GET", 0}}) {
    const std::string what = c.what;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<const http::Stream*> ended;
    std::promise<std::shared_ptr<http::Stream>> opened;
    http::Limits limits = short_limits();
    limits.write = 60s;
    auto server = std::make_unique<TestServer>(limits, http::Handlers{.check_head = admit_all,
        .handle = [&](http::Request&, http::Reply reply) {
          opened.set_value(reply.stream({}, ": open\n\n", ": k\n\n", 60s, 64 * 1024, [&](const http::Stream* s) {
            std::lock_guard lock(mutex);
            ended.push_back(s);
            cv.notify_all();
          }));
        }});
    auto wait_ended = [&] {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, 20s, [&] { return !ended.empty(); });
    };
    auto s = std::make_unique<Socket>(server->port(), c.reader_buffer);
    ASSERT_TRUE(s->send(std::string(c.method) + " /events HTTP/1.1\r\nHost: x\r\n\r\n")) << what;
    const auto stream = opened.get_future().get();
    ASSERT_NE(stream, nullptr) << what;
    if (what == "the reader goes" || what == "the server stops") {
      s->read_until([](const std::string& t) { return t.find(": open") != std::string::npos; });
      EXPECT_TRUE(stream->send("data: 1\n\n")) << what;
      std::this_thread::sleep_for(100ms);
      {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ended.empty()) << what << ": reported while it flows";
      }
      if (what == "the reader goes") s.reset();
      if (what == "the server stops") server.reset();
    } else if (what == "far behind") {
      while (stream->send("data: " + std::string(8000, 'x') + "\n\n")) {
      }
    }
    ASSERT_TRUE(wait_ended()) << what;
    server.reset();
    std::lock_guard lock(mutex);
    EXPECT_EQ(ended, std::vector<const http::Stream*>{stream.get()}) << what;
    EXPECT_FALSE(stream->send("data: 2\n\n")) << what;
  }
}

// A reply kept past the server's stop (a call answered later) opens no
// stream: its holder is not left with one that takes texts nobody will read
// and never ends. An answer sent then goes nowhere.
TEST(LoopbackHttpServer, AReplyKeptPastTheStopOpensNoStream) {
  auto made = http::Server::listen(0, short_limits());
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::shared_ptr<http::Server> server = *made;
  std::mutex mutex;
  std::vector<http::Reply> kept;
  std::condition_variable cv;
  server->start({.check_head = admit_all, .handle = [&](http::Request&, http::Reply reply) {
                   std::lock_guard lock(mutex);
                   kept.push_back(std::move(reply));
                   cv.notify_all();
                 }});
  std::vector<Socket> sockets;
  for (int i = 0; i < 2; ++i) {
    sockets.emplace_back(server->port());
    ASSERT_TRUE(sockets.back().send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return kept.size() == 2; }));
  }
  server->stop(0ms);
  std::vector<const http::Stream*> ended;
  const auto stream = kept[0].stream({}, ": open\n\n", ": k\n\n", 60s, 64 * 1024,
                                     [&](const http::Stream* s) { ended.push_back(s); });
  EXPECT_EQ(stream, nullptr);
  if (stream != nullptr) {
    EXPECT_FALSE(stream->send("data: 1\n\n"));
  }
  EXPECT_TRUE(ended.empty());
  kept[1].send(http::text_response(200, "late"));
  for (Socket& s : sockets) {
    bool closed = false;
    EXPECT_EQ(s.read_until([](const std::string&) { return false; }, &closed), "");
    EXPECT_TRUE(closed);
  }
}

// "100 Continue" goes to HTTP/1.1 clients only.
TEST(LoopbackHttpServer, OnlyHttp11ClientsAreToldToContinue) {
  TestServer server(short_limits(), {.check_head = admit_all, .handle = answer_big_or_body});
  for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
    Socket s(server.port());
    ASSERT_TRUE(s.send("POST / " + version + "\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    // A whole call on another connection: by its answer the head above has
    // been read.
    Socket other(server.port());
    ASSERT_TRUE(other.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(statuses(other.read_until([](const std::string& t) { return !statuses(t).empty(); })),
              std::vector<int>{200});
    ASSERT_TRUE(s.send("hello"));
    const std::string got = s.read_until([](const std::string& t) { return t.ends_with("hello"); });
    EXPECT_EQ(got.starts_with("HTTP/1.1 100 Continue\r\n\r\n"), version == "HTTP/1.1") << version << "\n" << got;
    EXPECT_THAT(got, ::testing::EndsWith("hello")) << version;
  }
}

}  // namespace
}  // namespace velka::platform
