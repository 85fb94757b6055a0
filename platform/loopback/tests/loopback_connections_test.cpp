// Connections to the loopback host that are slow, idle, refused or too
// many: the calls of the page go on; and the host under a descriptor limit.
#include "loopback_test_support.hpp"

namespace velka::platform {
namespace {

// Connections that send nothing, or a request head without its end, hold no
// worker: a call still gets its answer while 2,000 of them are open.
TEST_F(LoopbackHostTest, SlowAndIdleConnectionsDoNotStopCalls) {
  start();
  constexpr std::size_t kConnections = 2000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Both ends of every connection are in this process.
  if (limit.rlim_cur < 2 * kConnections + 512) {
    GTEST_SKIP() << "the descriptor limit (" << limit.rlim_cur << ") is too low for " << kConnections << " connections";
  }
  std::vector<Socket> open;
  open.reserve(kConnections);
  for (std::size_t i = 0; i < kConnections; ++i) {
    open.emplace_back(host_->port());
    ASSERT_TRUE(open.back().connected()) << i;
    // Every other one sends the start of a request, one line of a head
    // that never ends.
    if (i % 2 == 1) {
      ASSERT_TRUE(open.back().send("GET /index.html HTTP/1.1\r\nHost: " + host_header() + "\r\n"));
    }
  }
  auto answer = std::async(std::launch::async, [&] { return call({{"cmd", "ping"}, {"window", "main"}}); });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), nlohmann::json({{"ok", true}, {"value", "pong"}}));
}

// A refused request's body is skipped by its length, never read as the next
// request; a call sent right behind it in the same write is answered. A body
// of no known length ends the connection after the refusal.
TEST_F(LoopbackHostTest, RefusedBodiesAreNeverReadAsRequests) {
  start();
  const std::string mark = R"({"cmd":"mark","window":"main"})";
  auto post = [&](const std::string& headers, const std::string& body) {
    return "POST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string token = std::string("X-Velka-Token: ") + kToken + "\r\n";
  const std::string hidden = post(token, mark);
  const std::string ping = post(token, R"({"cmd":"ping","window":"main"})");
  const std::vector<Pipeline> cases = {
      {"no token, a call as the body", post("", hidden) + ping, {403, 200}, false},
      {"no token, a call at byte 4096", post("", std::string(4096, ' ') + hidden) + ping, {403, 200}, false},
      {"foreign origin", post(token + "Origin: http://127.0.0.1:1\r\n", std::string(10000, ' ') + hidden) + ping,
       {403, 200}, false},
      {"wrong host",
       "POST /invoke HTTP/1.1\r\nHost: localhost\r\n" + token + "Content-Length: " + std::to_string(hidden.size()) +
           "\r\n\r\n" + hidden + ping,
       {403, 200}, false},
      {"chunked body",
       "POST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
           fmt_hex(hidden.size()) + "\r\n" + hidden + "\r\n0\r\n\r\n" + ping,
       {403}, true},
  };
  const auto received = expect_answers(host_->port(), cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].answers.size() > 1) {
      EXPECT_THAT(received[i], ::testing::EndsWith(R"({"ok":true,"value":"pong"})")) << cases[i].what;
    }
  }
  // The calls hidden in the bodies never ran; this one, sent as itself, does.
  EXPECT_EQ(marks_.load(), 0);
  EXPECT_EQ(call(nlohmann::json::parse(mark)), nlohmann::json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(marks_.load(), 1);
}

// A connection none of whose requests has been admitted is answered four
// refusals and then ends, however many it pipelines (a client that never
// reads its answers would otherwise have thousands written for it); one that
// has carried a call goes on serving.
TEST_F(LoopbackHostTest, AConnectionOfRefusalsOnlyEndsAfterFour) {
  start();
  const std::string refused = "GET /index.html HTTP/1.1\r\nHost: " + host_header() + "\r\n\r\n";
  const std::string ping_body = R"({"cmd":"ping","window":"main"})";
  const std::string ping = "POST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(ping_body.size()) + "\r\n\r\n" + ping_body;
  std::string refusals;
  for (int i = 0; i < 10; ++i) refusals += refused;
  expect_answers(host_->port(), {
      {"ten refusals", refusals, std::vector<int>(4, 403), true},
      {"three refusals, then a call", refused + refused + refused + ping, {403, 403, 403, 200}, false},
      {"a call, then ten refusals", ping + refusals, {200, 403, 403, 403, 403, 403, 403, 403, 403, 403, 403}, false},
  });
}

// A body above the limit is answered on its head, before any of it is sent.
// Heads that declare the largest bodies and send none take nothing of the
// budget the bodies under way share: a call is still answered.
TEST_F(LoopbackHostTest, BodyLimitsAreAnsweredOnTheHeadAndDeclaredBodiesTakeNoBudget) {
  start();
  auto head = [&](std::size_t length) {
    return "POST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  auto answer_of = [&](Socket& s) {
    bool closed = false;
    const std::string got = s.read_until([](const std::string& t) { return !statuses(t).empty(); }, &closed, 10s);
    return statuses(got);
  };
  {
    Socket s(host_->port());
    ASSERT_TRUE(s.send(head(kLoopbackMaxBodyBytes + 1)));
    EXPECT_EQ(answer_of(s), std::vector<int>{413});
  }
  const std::size_t largest = kLoopbackMaxBodiesInFlight / kLoopbackMaxBodyBytes;
  std::vector<Socket> declared;
  for (std::size_t i = 0; i < largest; ++i) {
    declared.emplace_back(host_->port());
    ASSERT_TRUE(declared.back().send(head(kLoopbackMaxBodyBytes)));
  }
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", "pong"}}));
}

// A request must arrive whole within the time limits: a connection that
// sends nothing is closed, one whose head or body trickles in is answered
// 408 and closed, however steadily it sends.
TEST(LoopbackHttpServer, RequestsArriveWithinTheTimeLimits) {
  http::Limits limits;
  limits.idle = 300ms;
  limits.head = 300ms;
  limits.body = 300ms;
  limits.max_body_bytes = 1000;
  limits.max_bodies_in_flight = 10000;
  limits.workers = 1;
  auto made = http::Server::listen(0, limits);
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<http::Server> server = *made;
  server->start({.check_head = [](const http::Request&) { return std::optional<http::Response>(); },
                 .handle = [](http::Request&, http::Reply reply) { reply.send(http::text_response(200, "ok")); }});
  struct Case {
    const char* what;
    std::string start;
    std::string trickle;  // sent a byte at a time, every 50 ms, until the server closes
    std::vector<int> answers;
  };
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n";
  const std::vector<Case> cases = {
      {"nothing sent", "", "", {}},
      {"a head that never ends", "GET / HTTP/1.1\r\n", std::string(200, 'X'), {408}},
      {"a body that never ends", head, std::string(400, 'x'), {408}},
      {"a request, then nothing", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "", {200}},
  };
  std::vector<std::future<std::pair<std::string, bool>>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [&server, &c] {
      Socket s(server->port());
      s.send(c.start);
      bool closed = false;
      std::string got;
      for (char byte : c.trickle) {
        got += s.read_until([](const std::string&) { return false; }, &closed, 50ms);
        if (closed || !s.send(std::string(1, byte))) break;
      }
      if (!closed) got += s.read_until([](const std::string&) { return false; }, &closed, 10s);
      return std::pair(got, closed);
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [got, closed] = runs[i].get();
    EXPECT_TRUE(closed) << cases[i].what;
    EXPECT_EQ(statuses(got), cases[i].answers) << cases[i].what << "\n" << got;
  }
  server->stop(0ms);
}

// The test host in a process of its own, under a descriptor limit when one
// is given; killed at the end.
class ChildHost {
 public:
  explicit ChildHost(rlim_t descriptors = 0) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (descriptors > 0) {
        const rlimit low{descriptors, descriptors};
        ::setrlimit(RLIMIT_NOFILE, &low);
      }
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(VELKA_LOOPBACK_TEST_HOST, VELKA_LOOPBACK_TEST_HOST, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line.push_back(c);
    ::close(out[0]);
    const std::size_t port_at = line.find("127.0.0.1:");
    const std::size_t token_at = line.find("?token=");
    if (port_at == std::string::npos || token_at == std::string::npos) return;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(port_at + 10)));
    token_ = line.substr(token_at + 7, 64);
  }
  ChildHost(const ChildHost&) = delete;
  ~ChildHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string post(const std::string& body) const {
    return "POST /invoke HTTP/1.1\r\nHost: " + host() + "\r\nX-Velka-Token: " + token_ +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }
  // The processor time the host has used, in clock ticks.
  long cpu_ticks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return ticks;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

// The test host in a process of its own whose descriptor limit cannot be
// raised: the calls of more connections than it may hold are answered in
// turn, and while every descriptor is taken it waits rather than spins.
TEST(LoopbackHostDescriptors, RunningOutOfDescriptorsIsWaitedOut) {
  const ChildHost child(48);
  ASSERT_TRUE(child.started());
  const pid_t pid = child.pid();
  const std::uint16_t port = child.port();
  auto post = [&](const std::string& body) { return child.post(body); };
  auto cpu_ticks = [&] { return child.cpu_ticks(); };

  // Twice as many calls as the host has descriptors, each held for a while:
  // those it cannot take yet wait in the listening queue.
  constexpr int kCalls = 64;
  std::vector<Socket> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back(port);
    ASSERT_TRUE(calls.back().connected()) << i;
    ASSERT_TRUE(calls.back().send(post(R"({"cmd":"slow","window":"main","args":{"ms":2500}})"))) << i;
  }
  // The host works in a burst while it takes the first calls, then has
  // nothing to do until they end: a host that spins on its listening socket
  // uses a whole core in every slice of that time, so the quietest slice
  // decides. The calls are held long enough for a sanitizer build on a
  // loaded machine to finish its burst well inside them.
  constexpr auto kSlice = 150ms;
  long quietest = std::numeric_limits<long>::max();
  for (int slice = 0; slice < 15; ++slice) {
    const long before = cpu_ticks();
    std::this_thread::sleep_for(kSlice);
    quietest = std::min(quietest, cpu_ticks() - before);
  }
  EXPECT_LT(quietest, ::sysconf(_SC_CLK_TCK) * kSlice.count() / 1000 / 2)
      << "the host spins while it has no descriptor left";
  for (int i = 0; i < kCalls; ++i) {
    const std::string got = calls[static_cast<std::size_t>(i)].read_until(
        [](const std::string& t) { return !statuses(t).empty(); }, nullptr, 60s);
    EXPECT_EQ(statuses(got), std::vector<int>{200}) << i;
  }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the host has ended";
}

}  // namespace
}  // namespace velka::platform
