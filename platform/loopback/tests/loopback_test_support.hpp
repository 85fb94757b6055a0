// What the tests of the loopback host and its server share: the host under
// test with its commands, raw sockets, and readers of the answers.
#pragma once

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

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

inline constexpr const char* kToken = "test-token-0123";

inline std::string read_file(const std::string& path) {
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
inline std::string open_event_stream(Socket& s, const std::string& host) {
  if (!s.connected() || !s.send("GET /events HTTP/1.1\r\nHost: " + host + "\r\nX-Velka-Token: " + kToken + "\r\n\r\n")) return {};
  return s.read_until([](const std::string& t) { return t.find(": open\n\n\r\n") != std::string::npos; });
}

inline std::string fmt_hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// The statuses of the complete answers (status lines with their bodies) in `text`.
inline std::vector<int> statuses(const std::string& text) {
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
inline std::vector<std::string> expect_answers(std::uint16_t port, const std::vector<Pipeline>& pipelines) {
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

// Reads an event stream until `until` holds for what arrived, calling
// `on_open` once the stream's first bytes are in.
inline std::string read_stream(httplib::Client& c, const std::function<void()>& on_open,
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

}  // namespace velka::platform
