#include <velka/platform/loopback_host.hpp>
#include <velka/platform/routing.hpp>

#include "../http_server.hpp"

#include <gmock/gmock.h>
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

std::span<const velka::platform::Asset> loopback_test_pages();

namespace velka::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kToken = "test-token-0123";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls held open by the "hold" command until the test releases them, and
// workers kept by the "block" command until then.
class Gate {
 public:
  void add(Responder r) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(r));
    cv_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return held_.size() >= n; });
  }
  void block() {
    std::unique_lock lock(mutex_);
    ++blocked_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  bool wait_blocked(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return blocked_ >= n; });
  }
  void release() {
    std::vector<Responder> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
      released_ = true;
    }
    cv_.notify_all();
    for (auto& r : held) r.resolve("released");
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Responder> held_;
  std::size_t blocked_ = 0;
  bool released_ = false;
};

class LoopbackHostTest : public ::testing::Test {
 public:
  LoopbackHostTest() : assets_(loopback_test_pages()) {
    config_.product_name = "test";
    config_.assets = &assets_;
    WindowConfig main_window;
    main_window.label = "main";
    main_window.page = "index.html";
    main_window.allowed_plugin_commands = {"plugin:dialog|open",          "plugin:clipboard|read_text",
                                           "plugin:clipboard|write_text", "plugin:window|close",
                                           "plugin:window|toggle_maximize", "plugin:window|is_maximized",
                                           "plugin:process|exit",         "plugin:process|restart",
                                           "plugin:updater|check"};
    WindowConfig splash;
    splash.label = "splashscreen";
    splash.page = "splashscreen.html";
    splash.visible = false;
    splash.allowed_app_commands = {"ping"};
    config_.windows = {main_window, splash};
  }

  ~LoopbackHostTest() override {
    gate_.release();
    if (runner_.joinable()) {
      host_->exit(0);
      runner_.join();
    }
    for (auto& t : workers_) t.join();
  }

  void make() {
    auto made = make_loopback_host(config_, LoopbackOptions{.port = 0, .token = kToken});
    ASSERT_TRUE(made.has_value()) << made.error();
    host_ = std::move(*made);
    host_->set_command_handler([this](Request& r) {
      if (r.command == "ping") {
        r.responder.resolve("pong");
      } else if (r.command == "later") {
        workers_.emplace_back([responder = std::move(r.responder)]() mutable {
          std::this_thread::sleep_for(50ms);
          responder.resolve(nlohmann::ordered_json{{"late", true}});
        });
      } else if (r.command == "hold") {
        gate_.add(std::move(r.responder));
      } else if (r.command == "block") {
        gate_.block();
        r.responder.resolve("released");
      } else if (r.command == "mark") {
        ++marks_;
        r.responder.resolve(nullptr);
      } else if (r.command == "fail") {
        r.responder.reject("bad input");
      } else if (r.command == "echo") {
        if (auto* json = std::get_if<nlohmann::json>(&r.payload)) {
          r.responder.resolve(nlohmann::ordered_json(*json));
        } else {
          r.responder.resolve(std::get<std::vector<std::uint8_t>>(r.payload));
        }
      } else {
        return false;
      }
      return true;
    });
    host_->set_run_event_handler([this](std::string_view e) {
      std::lock_guard lock(events_mutex_);
      run_events_.emplace_back(e);
    });
  }

  void start() {
    make();
    runner_ = std::thread([this] { exit_code_ = host_->run(); });
  }

  // Waits for run() to return on its own.
  bool wait_for_end() {
    auto done = std::async(std::launch::async, [this] { runner_.join(); });
    return done.wait_for(20s) == std::future_status::ready;
  }

  std::string host_header() const { return "127.0.0.1:" + std::to_string(host_->port()); }
  std::string origin() const { return "http://" + host_header(); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", host_->port());
    c.set_read_timeout(10, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }

  httplib::Result get(const std::string& path, httplib::Headers headers = {{"X-Velka-Token", kToken}}) {
    return client().Get(path, headers);
  }

  httplib::Result post_call(const std::string& body, const std::string& type = "application/json") {
    return client().Post("/invoke", {{"X-Velka-Token", kToken}}, body, type);
  }

  // The answer of one call: {"ok": .., "value": ..}.
  nlohmann::json call(const nlohmann::json& body) {
    auto res = post_call(body.dump());
    if (!res) return {{"transport_error", httplib::to_string(res.error())}};
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return nlohmann::json::parse(res->body, nullptr, false);
  }

  std::vector<std::string> run_events() {
    std::lock_guard lock(events_mutex_);
    return run_events_;
  }

  AssetTable assets_;
  HostConfig config_;
  std::unique_ptr<LoopbackHost> host_;
  std::thread runner_;
  std::atomic<int> exit_code_{-1};
  std::atomic<int> marks_{0};
  std::vector<std::thread> workers_;
  Gate gate_;
  std::mutex events_mutex_;
  std::vector<std::string> run_events_;
};

// A plain TCP connection to the host, for requests no HTTP client would send.
class Socket {
 public:
  // `receive_buffer`: a small one makes a reader that takes nothing stall
  // the writer soon.
  explicit Socket(std::uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  // Waits, reading nothing, until `events` (or a hang-up or error) holds.
  short wait_for(short events, std::chrono::milliseconds limit = 20s) const {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 ? p.revents : 0;
  }
  // Half-closes: the peer reads the end of the requests, and may answer.
  bool shut_down_sending() { return ::shutdown(fd_, SHUT_WR) == 0; }
  // The socket's pending error (ECONNRESET once the peer has reset it), or 0.
  int error() const {
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : -1;
  }
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // What arrives until `done` holds for it, the peer closes or `limit` has
  // passed; `closed` tells whether the peer closed.
  std::string read_until(const std::function<bool(const std::string&)>& done, bool* closed = nullptr,
                         std::chrono::milliseconds limit = 20s) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    if (closed != nullptr) *closed = false;
    while (!done(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        break;
      }
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Opens the event stream on a raw socket; gives what came up to its greeting,
// or an empty text when the stream did not open.
std::string open_event_stream(Socket& s, const std::string& host) {
  if (!s.connected() || !s.send("GET /events HTTP/1.1\r\nHost: " + host + "\r\nX-Velka-Token: " + kToken + "\r\n\r\n")) return {};
  return s.read_until([](const std::string& t) { return t.find(": open\n\n\r\n") != std::string::npos; });
}

std::string fmt_hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// The statuses of the complete answers (status lines with their bodies) in `text`.
std::vector<int> statuses(const std::string& text) {
  std::vector<int> out;
  std::size_t at = 0;
  while ((at = text.find("HTTP/1.1 ", at)) != std::string::npos) {
    const std::size_t head_end = text.find("\r\n\r\n", at);
    if (head_end == std::string::npos) break;
    const std::size_t length_at = text.find("Content-Length: ", at);
    if (length_at == std::string::npos || length_at > head_end) break;
    const std::size_t length = std::stoul(text.substr(length_at + 16));
    if (text.size() < head_end + 4 + length) break;
    out.push_back(std::stoi(text.substr(at + 9, 3)));
    at = head_end + 4 + length;
  }
  return out;
}

// Requests sent in one write on a connection of their own: the statuses of
// the answers they get, in order, and whether the server then closes.
struct Pipeline {
  const char* what;
  std::string request;
  std::vector<int> answers;
  bool closes;
};

// Sends each pipeline and checks what it gets; gives what each received.
std::vector<std::string> expect_answers(std::uint16_t port, const std::vector<Pipeline>& pipelines) {
  std::vector<std::string> received;
  for (const Pipeline& p : pipelines) {
    Socket s(port);
    EXPECT_TRUE(s.connected() && s.send(p.request)) << p.what;
    bool closed = false;
    received.push_back(s.read_until(
        [&](const std::string& t) { return !p.closes && statuses(t).size() >= p.answers.size(); }, &closed));
    EXPECT_EQ(statuses(received.back()), p.answers) << p.what << "\n" << received.back();
    EXPECT_EQ(closed, p.closes) << p.what;
  }
  return received;
}

TEST_F(LoopbackHostTest, AddressNamesLoopbackPortAndToken) {
  make();
  EXPECT_GT(host_->port(), 0);
  EXPECT_EQ(host_->address(), origin() + "/?token=" + kToken);
}

TEST(LoopbackHostTokens, RandomTokenIsSixtyFourHexDigitsAndDiffersPerHost) {
  HostConfig config;
  auto a = make_loopback_host(config);
  auto b = make_loopback_host(config);
  ASSERT_TRUE(a && b);
  auto token_of = [](const LoopbackHost& h) {
    const std::string address = h.address();
    return address.substr(address.find("?token=") + 7);
  };
  const std::string ta = token_of(**a);
  EXPECT_THAT(ta, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(ta, token_of(**b));
  EXPECT_NE((*a)->port(), (*b)->port());
}

TEST(LoopbackHostTokens, RefusesUnusableOptions) {
  HostConfig config;
  for (const char* token : {"has space", "semi;colon", "quote\"", "percent%41"}) {
    auto made = make_loopback_host(config, {.port = 0, .token = token});
    ASSERT_FALSE(made) << token;
    EXPECT_THAT(made.error(), HasSubstr("token"));
  }
  auto first = make_loopback_host(config);
  ASSERT_TRUE(first);
  auto same_port = make_loopback_host(config, {.port = (*first)->port(), .token = ""});
  ASSERT_FALSE(same_port);
  EXPECT_THAT(same_port.error(), HasSubstr("cannot listen on 127.0.0.1:" + std::to_string((*first)->port())));
}

TEST_F(LoopbackHostTest, TokenRules) {
  start();
  const std::string good = std::string("velka_token=") + kToken;
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "/index.html", {}, 403},
      {"wrong cookie", "/index.html", {{"Cookie", "velka_token=test-token-0124"}}, 403},
      {"short cookie", "/index.html", {{"Cookie", "velka_token=test"}}, 403},
      {"cookie of another name", "/index.html", {{"Cookie", std::string("other=") + kToken}}, 403},
      {"cookie among others", "/index.html", {{"Cookie", "a=1; " + good + "; b=2"}}, 200},
      {"wrong query", "/?token=nope", {}, 403},
      {"a second query token", std::string("/?token=") + kToken + "&token=nope", {}, 403},
      {"wrong query beats the cookie", "/index.html?token=nope", {{"Cookie", good}}, 403},
      {"header", "/index.html", {{"X-Velka-Token", kToken}}, 200},
      {"wrong header", "/index.html", {{"X-Velka-Token", "nope"}}, 403},
      {"wrong header beats the cookie", "/index.html", {{"X-Velka-Token", "nope"}, {"Cookie", good}}, 403},
      {"no token on a missing page", "/missing.html", {}, 403},
      {"no token on the event stream", "/events", {}, 403},
  };
  for (const Case& c : cases) {
    auto res = get(c.path, c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  auto call = client().Post("/invoke", {}, R"({"cmd":"ping","window":"main"})", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 403);
}

TEST_F(LoopbackHostTest, QueryTokenSetsTheCookieAndRedirectsToTheIndex) {
  start();
  auto res = get(std::string("/?token=") + kToken, {});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/index.html");
  EXPECT_EQ(res->get_header_value("Set-Cookie"),
            std::string("velka_token=") + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  // The cookie it set opens the page.
  auto page = get("/index.html", {{"Cookie", std::string("velka_token=") + kToken}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(LoopbackHostTest, ForeignOriginsWrongHostsAndOtherSitesAreRefused) {
  start();
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"own origin", {{"Origin", origin()}}, 200},
      {"another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"localhost", {{"Origin", "http://localhost:" + std::to_string(host_->port())}}, 403},
      {"https", {{"Origin", "https://" + host_header()}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"rebound name", {{"Host", "attacker.example:" + std::to_string(host_->port())}}, 403},
      {"localhost host", {{"Host", "localhost:" + std::to_string(host_->port())}}, 403},
      {"host without port", {{"Host", "127.0.0.1"}}, 403},
      {"same site", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"cross site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same origin", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"typed address", {{"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = c.headers;
    headers.emplace("X-Velka-Token", kToken);
    auto res = get("/index.html", headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  // A call from another origin is refused before its body is looked at.
  auto call = client().Post("/invoke", {{"X-Velka-Token", kToken}, {"Origin", "http://127.0.0.1:1"}},
                            R"({"cmd":"ping","window":"main"})", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 403);
  // So is a preflight.
  auto preflight = client().Options("/invoke", {{"Origin", "http://127.0.0.1:1"},
                                                {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 403);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

TEST_F(LoopbackHostTest, ServesAssetsWithTypeAndPolicy) {
  start();
  const std::string pages = std::string(VELKA_SOURCE_DIR) + "/platform/loopback/tests/pages";
  struct Case {
    std::string path;
    std::string body;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"/index.html", read_file(pages + "/index.html"), "text/html; charset=utf-8"},
      {"/", read_file(pages + "/index.html"), "text/html; charset=utf-8"},
      {"/app.js", read_file(pages + "/app.js"), "text/javascript; charset=utf-8"},
      {"/style.css", read_file(pages + "/style.css"), "text/css; charset=utf-8"},
      {kBridgePath, std::string(bridge_script()), "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.body.empty()) << c.path;
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kContentSecurityPolicy) << c.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << c.path;
  }
  for (const char* path : {"/missing.html", "/index.html/", "/INDEX.HTML", "/invoke", "/__velka/other.js"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(LoopbackHostTest, BrowsersThatTakeBrotliGetTheStoredBytes) {
  start();
  const std::string pages = std::string(VELKA_SOURCE_DIR) + "/platform/loopback/tests/pages";
  struct Case {
    const char* accept;
    bool brotli;
  };
  const std::vector<Case> cases = {
      {"gzip, deflate, br, zstd", true}, {"BR", true}, {"br;q=0.5", true}, {"gzip, br;q=0", false},
      {"identity", false}, {"", false},
  };
  const std::string stored = [&] {
    for (const Asset& a : assets_.entries()) {
      if (a.path == "/app.js") return std::string(reinterpret_cast<const char*>(a.brotli.data()), a.brotli.size());
    }
    return std::string();
  }();
  ASSERT_FALSE(stored.empty());
  for (const Case& c : cases) {
    httplib::Client raw = client();
    raw.set_decompress(false);
    httplib::Headers headers = {{"X-Velka-Token", kToken}};
    if (*c.accept) headers.emplace("Accept-Encoding", c.accept);
    auto res = raw.Get("/app.js", headers);
    ASSERT_TRUE(res) << c.accept;
    EXPECT_EQ(res->status, 200) << c.accept;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << c.accept;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kContentSecurityPolicy) << c.accept;
    if (c.brotli) {
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "br") << c.accept;
      EXPECT_EQ(res->body, stored) << c.accept;
      std::string decoded(1 << 16, '\0');
      std::size_t size = decoded.size();
      ASSERT_EQ(BrotliDecoderDecompress(res->body.size(), reinterpret_cast<const std::uint8_t*>(res->body.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(decoded.data())),
                BROTLI_DECODER_RESULT_SUCCESS);
      decoded.resize(size);
      EXPECT_EQ(decoded, read_file(pages + "/app.js")) << c.accept;
    } else {
      EXPECT_FALSE(res->has_header("Content-Encoding")) << c.accept;
      EXPECT_EQ(res->body, read_file(pages + "/app.js")) << c.accept;
    }
  }
  // The bridge script is not in the table and comes as text.
  httplib::Client raw = client();
  raw.set_decompress(false);
  auto bridge = raw.Get(kBridgePath, {{"X-Velka-Token", kToken}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->body, std::string(bridge_script()));
}

TEST_F(LoopbackHostTest, CallsAnswerSyncAsyncAndRejected) {
  start();
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}, {"args", nlohmann::json::object()}}),
            nlohmann::json({{"ok", true}, {"value", "pong"}}));
  EXPECT_EQ(call({{"cmd", "later"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", {{"late", true}}}}));
  EXPECT_EQ(call({{"cmd", "fail"}, {"window", "main"}}), nlohmann::json({{"ok", false}, {"value", "bad input"}}));
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"args", {{"a", {1, 2}}}}}),
            nlohmann::json({{"ok", true}, {"value", {{"a", {1, 2}}}}}));
  // Raw payloads arrive as bytes.
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"raw", "AAH+/w=="}}),
            nlohmann::json({{"ok", true}, {"value", {0, 1, 254, 255}}}));
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"raw", "QQ=="}}),
            nlohmann::json({{"ok", true}, {"value", {65}}}));
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"raw", ""}}),
            nlohmann::json({{"ok", true}, {"value", nlohmann::json::array()}}));
}

TEST_F(LoopbackHostTest, RefusalsByAclAndUnknownNames) {
  start();
  struct Case {
    const char* cmd;
    const char* window;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"echo", "splashscreen", "Command echo not allowed by ACL"},
      {"plugin:clipboard|read_text", "splashscreen", "Command plugin:clipboard|read_text not allowed by ACL"},
      {"plugin:window|minimize", "main", "Command plugin:window|minimize not allowed by ACL"},
      {"ping", "settings", "Command ping not allowed by ACL"},
      {"ping", "", "Command ping not allowed by ACL"},
      {"nope", "main", "Command nope not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call({{"cmd", c.cmd}, {"window", c.window}}), nlohmann::json({{"ok", false}, {"value", c.text}}))
        << c.cmd << " from " << c.window;
  }
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "splashscreen"}}), nlohmann::json({{"ok", true}, {"value", "pong"}}));
}

TEST_F(LoopbackHostTest, PluginsAddedByTheApplicationAnswerUnderTheGrants) {
  make();
  for (const char* name : {"plugin:updater|check", "plugin:updater|install"}) {
    EXPECT_TRUE(host_->add_plugin(name, [name = std::string(name)](Request& r) { r.responder.resolve(name); }));
  }
  runner_ = std::thread([this] { exit_code_ = host_->run(); });
  EXPECT_EQ(call({{"cmd", "plugin:updater|check"}, {"window", "main"}}),
            nlohmann::json({{"ok", true}, {"value", "plugin:updater|check"}}));
  EXPECT_EQ(call({{"cmd", "plugin:updater|install"}, {"window", "main"}}),
            nlohmann::json({{"ok", false}, {"value", "Command plugin:updater|install not allowed by ACL"}}));
  EXPECT_EQ(call({{"cmd", "plugin:updater|check"}, {"window", "splashscreen"}}),
            nlohmann::json({{"ok", false}, {"value", "Command plugin:updater|check not allowed by ACL"}}));
}

TEST_F(LoopbackHostTest, GarbledCallsAnswerBadRequest) {
  start();
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    int status;
  };
  const std::vector<Case> cases = {
      {"plain text type", R"({"cmd":"ping","window":"main"})", "text/plain", 415},
      {"form type", "cmd=ping", "application/x-www-form-urlencoded", 415},
      {"not JSON", "{cmd: ping}", "application/json", 400},
      {"empty", "", "application/json", 400},
      {"truncated", R"({"cmd":"ping","window":"ma)", "application/json", 400},
      {"array", R"(["ping","main"])", "application/json", 400},
      {"no cmd", R"({"window":"main"})", "application/json", 400},
      {"empty cmd", R"({"cmd":"","window":"main"})", "application/json", 400},
      {"cmd a number", R"({"cmd":5,"window":"main"})", "application/json", 400},
      {"no window", R"({"cmd":"ping"})", "application/json", 400},
      {"window a list", R"({"cmd":"ping","window":["main"]})", "application/json", 400},
      {"raw not base64", R"({"cmd":"echo","window":"main","raw":"%%%%"})", "application/json", 400},
      {"raw cut short", R"({"cmd":"echo","window":"main","raw":"AAH"})", "application/json", 400},
      {"raw padding inside", R"({"cmd":"echo","window":"main","raw":"A=AA"})", "application/json", 400},
      {"raw a number", R"({"cmd":"echo","window":"main","raw":12})", "application/json", 400},
      {"broken UTF-8", "{\"cmd\":\"p\xff\",\"window\":\"main\"}", "application/json", 400},
      {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), "application/json", 400},
      {"deeply nested arguments",
       R"({"cmd":"ping","window":"main","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "application/json", 400},
  };
  for (const Case& c : cases) {
    auto res = post_call(c.body, c.type);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->body.empty()) << c.what;
    EXPECT_LT(res->body.size(), 100u) << c.what;
  }
  // The type may carry parameters.
  auto res = post_call(R"({"cmd":"ping","window":"main"})", "Application/JSON; charset=utf-8");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"value":"pong"})");
}

TEST_F(LoopbackHostTest, LongAsynchronousCallsDoNotStarveOthers) {
  start();
  constexpr std::size_t kHeld = 24;
  std::vector<std::thread> callers;
  std::vector<nlohmann::json> answers(kHeld);
  for (std::size_t i = 0; i < kHeld; ++i) {
    callers.emplace_back([this, i, &answers] { answers[i] = call({{"cmd", "hold"}, {"window", "main"}}); });
  }
  const bool all_held = gate_.wait_for(kHeld);
  EXPECT_TRUE(all_held);
  if (all_held) {
    EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", "pong"}}));
  }
  gate_.release();
  for (auto& t : callers) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, nlohmann::json({{"ok", true}, {"value", "released"}}));
}

TEST_F(LoopbackHostTest, PluginsOfAHostWithoutDesktop) {
  start();
  auto answer = call({{"cmd", "plugin:dialog|open"}, {"window", "main"}, {"args", {{"directory", true}}}});
  EXPECT_EQ(answer, nlohmann::json({{"ok", false},
                                    {"value",
                                     "plugin:dialog|open: native dialogs need a desktop; this studio runs without one"}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|read_text"}, {"window", "main"}}),
            nlohmann::json({{"ok", true}, {"value", ""}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|write_text"}, {"window", "main"}, {"args", {{"text", "X0 → Y1"}}}}),
            nlohmann::json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|read_text"}, {"window", "main"}}),
            nlohmann::json({{"ok", true}, {"value", "X0 → Y1"}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|read_text"}, {"window", "main"}, {"args", {{"selection", "primary"}}}}),
            nlohmann::json({{"ok", false},
                            {"value", "plugin:clipboard|read_text: the primary selection is read in the desktop window only"}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|write_text"}, {"window", "main"}, {"args", {{"text", 5}}}}),
            nlohmann::json({{"ok", false}, {"value", "plugin:clipboard|write_text: text must be a string"}}));

  EXPECT_EQ(call({{"cmd", "plugin:window|is_maximized"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", false}}));
  call({{"cmd", "plugin:window|toggle_maximize"}, {"window", "main"}});
  EXPECT_EQ(call({{"cmd", "plugin:window|is_maximized"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(call({{"cmd", "plugin:window|is_maximized"}, {"window", "main"}, {"args", {{"label", "nowhere"}}}}),
            nlohmann::json({{"ok", false}, {"value", "plugin:window|is_maximized: no window labelled nowhere"}}));

  // Closing another window leaves the application running.
  EXPECT_TRUE(host_->has_window("splashscreen"));
  EXPECT_EQ(call({{"cmd", "plugin:window|close"}, {"window", "main"}, {"args", {{"label", "splashscreen"}}}}),
            nlohmann::json({{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(host_->has_window("splashscreen"));
  EXPECT_TRUE(host_->has_window("main"));
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", "pong"}}));
}

TEST_F(LoopbackHostTest, WindowModelFollowsCalls) {
  make();
  EXPECT_TRUE(host_->has_window("main"));
  EXPECT_TRUE(host_->is_window_visible("main"));
  EXPECT_FALSE(host_->is_window_visible("splashscreen"));
  EXPECT_FALSE(host_->has_window("settings"));
  EXPECT_TRUE(host_->show_window("splashscreen"));
  EXPECT_TRUE(host_->is_window_visible("splashscreen"));
  EXPECT_TRUE(host_->focus_window("splashscreen"));
  EXPECT_TRUE(host_->hide_window("splashscreen"));
  EXPECT_FALSE(host_->is_window_visible("splashscreen"));
  EXPECT_TRUE(host_->close_window("splashscreen"));
  EXPECT_FALSE(host_->has_window("splashscreen"));
  for (auto op : {&Host::show_window, &Host::hide_window, &Host::focus_window, &Host::close_window}) {
    EXPECT_FALSE((host_.get()->*op)("splashscreen"));
    EXPECT_FALSE((host_.get()->*op)("settings"));
  }
}

// Reads an event stream until `until` holds for what arrived, calling
// `on_open` once the stream's first bytes are in.
std::string read_stream(httplib::Client& c, const std::function<void()>& on_open,
                        const std::function<bool(const std::string&)>& until, std::string* type = nullptr) {
  std::string got;
  bool opened = false;
  c.Get(
      "/events", {{"X-Velka-Token", kToken}},
      [&](const httplib::Response& res) {
        if (type != nullptr) *type = res.get_header_value("Content-Type");
        return res.status == 200;
      },
      [&](const char* data, std::size_t n) {
        got.append(data, n);
        if (!opened) {
          opened = true;
          on_open();
        }
        return !until(got);
      });
  return got;
}

TEST_F(LoopbackHostTest, EventStreamsReceiveEmittedEvents) {
  start();
  // Two streams, the event sent from a thread of neither, once both are open.
  std::promise<void> first_open, second_open;
  auto second_opened = second_open.get_future().share();
  auto has_event = [](const std::string& s) { return s.find("\n\ndata: ") != std::string::npos && s.ends_with("\n\n"); };
  std::string type;
  auto first = std::async(std::launch::async, [&] {
    auto c = client();
    return read_stream(c, [&] { first_open.set_value(); }, has_event, &type);
  });
  auto second = std::async(std::launch::async, [&] {
    auto c = client();
    return read_stream(c, [&] { second_open.set_value(); }, has_event);
  });
  first_open.get_future().wait();
  second_opened.wait();
  std::thread([this] {
    host_->emit("build-output", nlohmann::ordered_json{{"line", "Sketch uses 1024 bytes"}, {"n", 1}});
  }).join();
  const std::string expected = ": open\n\ndata: {\"event\":\"build-output\",\"payload\":{\"line\":\"Sketch uses 1024 bytes\",\"n\":1}}\n\n";
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(second.get(), expected);
  EXPECT_EQ(type, "text/event-stream");

  // The closed streams are gone: later events still reach a new stream, and
  // nothing else.
  host_->emit("nobody", 1);
  std::promise<void> third_open;
  auto third = std::async(std::launch::async, [&] {
    auto c = client();
    return read_stream(c, [&] { third_open.set_value(); }, has_event);
  });
  third_open.get_future().wait();
  host_->emit("again", nullptr);
  EXPECT_EQ(third.get(), ": open\n\ndata: {\"event\":\"again\",\"payload\":null}\n\n");
}

// A new event stream is greeted while calls keep every worker of the host
// (32) and more calls wait for one: opening it waits for no worker.
TEST_F(LoopbackHostTest, ANewStreamIsGreetedWhileCallsKeepEveryWorker) {
  start();
  const std::string body = R"({"cmd":"block","window":"main"})";
  const std::string call = "POST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body;
  std::vector<Socket> calls;
  for (int i = 0; i < 40; ++i) {
    calls.emplace_back(host_->port());
    ASSERT_TRUE(calls.back().connected() && calls.back().send(call));
  }
  ASSERT_TRUE(gate_.wait_blocked(32));
  Socket stream(host_->port());
  ASSERT_TRUE(stream.send("GET /events HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                          "\r\n\r\n"));
  const auto greeted = [](const std::string& t) { return t.find(": open\n\n\r\n") != std::string::npos; };
  const std::string got = stream.read_until(greeted, nullptr, 10s);
  EXPECT_TRUE(greeted(got)) << got;
  gate_.release();
  for (Socket& c : calls) {
    const std::string answer = c.read_until([](const std::string& t) { return !statuses(t).empty(); });
    EXPECT_EQ(statuses(answer), std::vector<int>{200}) << answer;
  }
}

// A run of events sent a millisecond apart (a board printing fast) reaches
// the reader in order and in one or a few pieces of the chunked answer, not
// in one piece each.
TEST_F(LoopbackHostTest, EventsSentCloseTogetherGoOutTogether) {
  start();
  Socket s(host_->port());
  std::string got = open_event_stream(s, host_header());
  ASSERT_NE(got.find("200 OK"), std::string::npos) << got;
  const std::size_t body = got.find("\r\n\r\n") + 4;
  host_->emit("first", 0);
  constexpr int kRun = 20;
  for (int i = 1; i <= kRun; ++i) {
    std::this_thread::sleep_for(1ms);
    host_->emit("run", i);
  }
  got += s.read_until([&](const std::string& t) { return t.find("\"payload\":" + std::to_string(kRun) + "}") != std::string::npos; });
  // The pieces of the chunked body after the greeting, and the events in order.
  std::vector<std::string> pieces;
  for (std::size_t at = body; at < got.size();) {
    const std::size_t line_end = got.find("\r\n", at);
    ASSERT_NE(line_end, std::string::npos);
    const std::size_t size = std::stoul(got.substr(at, line_end - at), nullptr, 16);
    ASSERT_LE(line_end + 2 + size + 2, got.size());
    pieces.push_back(got.substr(line_end + 2, size));
    at = line_end + 2 + size + 2;
  }
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front(), ": open\n\n");
  std::string events;
  for (std::size_t i = 1; i < pieces.size(); ++i) events += pieces[i];
  std::string expected = "data: {\"event\":\"first\",\"payload\":0}\n\n";
  for (int i = 1; i <= kRun; ++i) expected += "data: {\"event\":\"run\",\"payload\":" + std::to_string(i) + "}\n\n";
  EXPECT_EQ(events, expected);
  EXPECT_LE(pieces.size() - 1, 4U) << "the " << kRun + 1 << " events came in " << pieces.size() - 1 << " pieces";
}

// An answer never overtakes the events sent before it, though the stream
// would hold them back for its pace: when the answer has arrived, so have they.
TEST_F(LoopbackHostTest, AnAnswerBringsTheEventsSentBeforeIt) {
  start();
  Socket s(host_->port());
  std::string got = open_event_stream(s, host_header());
  ASSERT_NE(got.find(": open\n\n"), std::string::npos) << got;
  host_->emit("first", 0);
  got += s.read_until([](const std::string& t) { return t.find("\"first\"") != std::string::npos; });
  ASSERT_NE(got.find("\"first\""), std::string::npos) << got;
  host_->emit("stage", "write 100");
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}})["value"], "pong");
  got += s.read_until([](const std::string& t) { return t.find("\"stage\"") != std::string::npos; }, nullptr, 5ms);
  EXPECT_NE(got.find("data: {\"event\":\"stage\",\"payload\":\"write 100\"}"), std::string::npos) << got;
}

// HEAD /events is answered with the stream's head and no body; the
// connection then serves the next request.
TEST_F(LoopbackHostTest, HeadOfTheEventStreamHasNoBody) {
  start();
  Socket s(host_->port());
  const std::string body = R"({"cmd":"ping","window":"main"})";
  ASSERT_TRUE(s.send("HEAD /events HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                     "\r\n\r\nPOST /invoke HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Velka-Token: " + kToken +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body));
  const std::string got = s.read_until([](const std::string& t) { return t.ends_with(R"({"ok":true,"value":"pong"})"); });
  ASSERT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  const std::size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << got;
  EXPECT_THAT(got.substr(0, head_end), HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(got.substr(head_end + 4), StartsWith("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_THAT(got, ::testing::EndsWith(R"({"ok":true,"value":"pong"})")) << got;
}

TEST_F(LoopbackHostTest, SetupHookRunsOnceOnTheMainLoopBeforeRequests) {
  make();
  std::atomic<int> hooks{0};
  std::atomic<bool> hook_done{false};
  std::atomic<bool> served_after_hook{false};
  std::thread::id hook_thread, posted_thread;
  host_->set_setup_hook([&] {
    hook_thread = std::this_thread::get_id();
    ++hooks;
    // A request sent before run() waits in the queue until the hook is done.
    std::this_thread::sleep_for(200ms);
    hook_done = true;
  });
  host_->set_command_handler([&](Request& r) {
    served_after_hook = hook_done.load();
    r.responder.resolve("pong");
    return true;
  });
  auto early = std::async(std::launch::async, [&] { return call({{"cmd", "ping"}, {"window", "main"}}); });
  std::this_thread::sleep_for(50ms);
  runner_ = std::thread([this] { exit_code_ = host_->run(); });
  EXPECT_EQ(early.get(), nlohmann::json({{"ok", true}, {"value", "pong"}}));
  EXPECT_TRUE(served_after_hook.load());

  std::promise<void> posted;
  std::thread([&] {
    host_->post_to_main([&] {
      posted_thread = std::this_thread::get_id();
      posted.set_value();
    });
  }).join();
  posted.get_future().wait();
  EXPECT_EQ(posted_thread, runner_.get_id());
  EXPECT_EQ(hook_thread, runner_.get_id());
  host_->exit(0);
  runner_.join();
  EXPECT_EQ(hooks.load(), 1);
}

TEST_F(LoopbackHostTest, ClosingMainEndsRun) {
  struct Case {
    const char* what;
    std::function<void(LoopbackHostTest&)> act;
    int code;
    bool restart;
  };
  const std::vector<Case> cases = {
      {"window close call",
       [](LoopbackHostTest& t) {
         EXPECT_EQ(t.call({{"cmd", "plugin:window|close"}, {"window", "main"}}),
                   nlohmann::json({{"ok", true}, {"value", nullptr}}));
       },
       0, false},
      {"close_window", [](LoopbackHostTest& t) { EXPECT_TRUE(t.host_->close_window("main")); }, 0, false},
      {"process exit",
       [](LoopbackHostTest& t) {
         EXPECT_EQ(t.call({{"cmd", "plugin:process|exit"}, {"window", "main"}, {"args", {{"code", 3}}}}),
                   nlohmann::json({{"ok", true}, {"value", nullptr}}));
       },
       3, false},
      {"restart",
       [](LoopbackHostTest& t) {
         EXPECT_EQ(t.call({{"cmd", "plugin:process|restart"}, {"window", "main"}}),
                   nlohmann::json({{"ok", true}, {"value", nullptr}}));
       },
       0, true},
      {"exit from a thread", [](LoopbackHostTest& t) { std::thread([&] { t.host_->exit(7); }).join(); }, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(events_mutex_);
      run_events_.clear();
    }
    start();
    c.act(*this);
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(exit_code_.load(), c.code);
    EXPECT_EQ(host_->restart_requested(), c.restart);
    EXPECT_THAT(run_events(), ElementsAre("exit-requested", "exit"));
    // The port is closed with the loop.
    auto res = client().Get("/index.html", {{"X-Velka-Token", kToken}});
    EXPECT_FALSE(res);
    host_.reset();
  }
}

TEST_F(LoopbackHostTest, ExitEndsOpenStreamsAndWaitingCalls) {
  start();
  std::promise<void> open;
  auto stream = std::async(std::launch::async, [&] {
    auto c = client();
    return read_stream(c, [&] { open.set_value(); }, [](const std::string&) { return false; });
  });
  open.get_future().wait();
  auto held = std::async(std::launch::async, [&] { return post_call(R"({"cmd":"hold","window":"main"})"); });
  ASSERT_TRUE(gate_.wait_for(1));
  host_->exit(0);
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(stream.get(), ": open\n\n");
  auto res = held.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
}

TEST_F(LoopbackHostTest, AnswersAndEventsAreSentUncompressed) {
  start();
  httplib::Client raw = client();
  raw.set_decompress(false);
  const httplib::Headers headers = {{"X-Velka-Token", kToken}, {"Accept-Encoding", "gzip, deflate, br, zstd"}};
  const std::string big(200000, 'x');
  auto res = raw.Post("/invoke", headers, nlohmann::json({{"cmd", "echo"}, {"window", "main"}, {"args", {{"text", big}}}}).dump(),
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, nlohmann::json({{"ok", true}, {"value", {{"text", big}}}}).dump());
}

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
