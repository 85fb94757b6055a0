// Round trips through the loopback transport (run by hand): `ping`, and an
// `open_project` whose answer is a ladder of 1,000 or 5,000 rungs in the
// project's JSON form, sent by a client that behaves like a browser: one
// kept-alive connection, TCP_NODELAY, the request in one write, Brotli
// accepted and decoded.
//
// Also: `ping` while 0, 1,000 or 3,000 event streams are open; calls of a
// valid client while 4,300 other connections pipeline refused requests and
// never read their answers; and the largest run of event text that waits
// for a reading page (a board printing at full line rate, a build's
// output), read off the pieces of the stream.
//
// And the server's own cost of request heads that arrive slowly: processor
// time per head byte for heads of CRs and of plain bytes; and the memory
// the process keeps after a flood of large heads has closed, with nothing
// or a client that connects every 0.9 s after it. And how soon a new event
// stream is greeted while 256 connections send calls as fast as they can.
#include <velka/platform/loopback_host.hpp>

#include "../http_server.hpp"

#include <arpa/inet.h>
#include <brotli/decode.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <support/text.hpp>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velka::platform;

constexpr const char* kToken = "bench-token";

// The ladder of web/e2e/bench-ladder.mjs as open_project answers it.
nlohmann::ordered_json ladder_project(int rungs) {
  using J = nlohmann::ordered_json;
  J cells = J::array();
  auto cell = [&](int row, int col, const char* type, const std::string& code) {
    J c = {{"row", row}, {"col", col}, {"type", type}};
    if (!code.empty()) c["code"] = code;
    cells.push_back(std::move(c));
  };
  for (int r = 1; r <= rungs; ++r) {
    cell(r, 0, "ContactA", "P" + std::to_string(r % 8));
    cell(r, 1, "ContactB", "M" + std::to_string(r % 16));
    for (int c = 2; c < 10; ++c) cell(r, c, "LineH", "");
    if (r % 10 == 0) {
      cell(r, 10, "Func", "TON T" + std::to_string(r % 4) + " 100");
    } else {
      cell(r, 10, "LineH", "");
    }
    cell(r, 11, "OutCoil", "M" + std::to_string((r + 1) % 16));
  }
  return J{{"project", {{"name", "Big"}, {"format_version", 2}}},
           {"board", {{"target", "plc2560"}}},
           {"ladders", J::array({J{{"name", "ladderLoop"}, {"cells", std::move(cells)}}})}};
}

class Studio {
 public:
  Studio() {
    config_.product_name = "bench";
    WindowConfig main_window;
    main_window.label = "main";
    main_window.page = "index.html";
    config_.windows = {main_window};
    host_ = std::move(*make_loopback_host(config_, LoopbackOptions{.port = 0, .token = kToken}));
    host_->set_command_handler([this](Request& r) {
      if (r.command == "ping") {
        r.responder.resolve("pong");
      } else if (r.command == "busy") {
        // A command that keeps its worker for a while (a file read, a
        // search), answered on the worker.
        const auto& args = std::get<nlohmann::json>(r.payload);
        std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
        r.responder.resolve(nullptr);
      } else if (r.command == "open_project") {
        const auto& args = std::get<nlohmann::json>(r.payload);
        r.responder.resolve(args.value("rungs", 0) == 5000 ? big_ : small_);
      } else {
        return false;
      }
      return true;
    });
    runner_ = std::thread([this] { host_->run(); });
  }
  ~Studio() {
    host_->exit(0);
    runner_.join();
  }
  std::uint16_t port() const { return host_->port(); }
  LoopbackHost& host() { return *host_; }

 private:
  HostConfig config_;
  std::unique_ptr<LoopbackHost> host_;
  nlohmann::ordered_json small_ = ladder_project(1000);
  nlohmann::ordered_json big_ = ladder_project(5000);
  std::thread runner_;
};

Studio& studio() {
  static Studio s;
  return s;
}

std::string brotli_decode(const std::string& in) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[1 << 16];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  return out;
}

// A connection to the studio with TCP_NODELAY, or -1. With a limit, the
// connect and every send and receive on it give up after that long.
int connect_to(std::uint16_t port, std::optional<timeval> limit = std::nullopt) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (limit) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &*limit, sizeof *limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &*limit, sizeof *limit);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One kept-alive connection that sends calls and reads their answers.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    // A call not answered in 10 s counts as unanswered (connect too).
    fd_ = connect_to(port, timeval{10, 0});
    ok_ = fd_ >= 0;
    host_ = "127.0.0.1:" + std::to_string(port);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  // The answer's body, decoded; empty on a transport fault.
  std::string call(const std::string& body) {
    std::string request = "POST /invoke HTTP/1.1\r\nHost: " + host_ + "\r\nX-Velka-Token: " + kToken +
                          "\r\nContent-Type: application/json\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return {};
    }
    const std::string head = support::ascii_lower(std::string_view(buffer_).substr(0, head_end));
    const std::size_t length_at = head.find("\r\ncontent-length:");
    if (length_at == std::string::npos) return {};
    const std::size_t length = std::stoul(head.substr(length_at + 17));
    while (buffer_.size() < head_end + 4 + length) {
      if (!fill()) return {};
    }
    std::string answer = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return head.find("\r\ncontent-encoding: br") != std::string::npos ? brotli_decode(answer) : answer;
  }

 private:
  bool fill() {
    char chunk[1 << 16];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool ok_ = false;
  std::string host_;
  std::string buffer_;
};

void round_trips(benchmark::State& state, const std::string& body) {
  Client client(studio().port());
  if (!client.ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer = client.call(body);
    if (answer.empty()) {
      state.SkipWithError("no answer");
      return;
    }
    bytes = answer.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_Ping(benchmark::State& state) { round_trips(state, R"({"cmd":"ping","window":"main"})"); }

void BM_OpenProject(benchmark::State& state) {
  round_trips(state, R"({"cmd":"open_project","window":"main","args":{"rungs":)" + std::to_string(state.range(0)) + "}}");
}


// An event stream opened on a raw socket; reads its greeting and nothing more.
class StreamSocket {
 public:
  explicit StreamSocket(std::uint16_t port) : fd_(connect_to(port)) {
    if (fd_ < 0) return;
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-Velka-Token: " + kToken + "\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    std::string got;
    while (got.find(": open\n\n") == std::string::npos) {
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    ok_ = true;
  }
  StreamSocket(const StreamSocket&) = delete;
  ~StreamSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool ok_ = false;
};

// `ping` on one kept-alive connection while range(0) idle event streams are
// open; the median of the round trips.
void BM_PingWithStreams(benchmark::State& state) {
  std::vector<std::unique_ptr<StreamSocket>> streams;
  for (int i = 0; i < state.range(0); ++i) {
    streams.push_back(std::make_unique<StreamSocket>(studio().port()));
    if (!streams.back()->ok()) {
      state.SkipWithError("cannot open an event stream");
      return;
    }
  }
  Client client(studio().port());
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (client.call(R"({"cmd":"ping","window":"main"})").empty()) {
      state.SkipWithError("no answer");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_ms"] = median(ms);
}

// range(0) events emitted while range(1) streams are open and read: the
// time until the last stream has the last event.
void BM_EventsToStreams(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<StreamSocket>> streams;
  for (int i = 0; i < state.range(1); ++i) {
    streams.push_back(std::make_unique<StreamSocket>(studio().port()));
    if (!streams.back()->ok()) {
      state.SkipWithError("cannot open an event stream");
      return;
    }
  }
  const std::string last = "\"payload\":" + std::to_string(count - 1) + "}";
  Client client(studio().port());
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::thread reader([&] {
      std::vector<std::string> got(streams.size());
      std::vector<bool> finished(streams.size(), false);
      int left = static_cast<int>(streams.size());
      while (left > 0) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < streams.size(); ++i) {
          if (finished[i]) continue;
          fds.push_back({streams[i]->fd(), POLLIN, 0});
          which.push_back(i);
        }
        if (::poll(fds.data(), fds.size(), 30000) <= 0) break;
        for (std::size_t k = 0; k < fds.size(); ++k) {
          if ((fds[k].revents & POLLIN) == 0) continue;
          const std::size_t i = which[k];
          char chunk[1 << 16];
          const ssize_t n = ::recv(fds[k].fd, chunk, sizeof chunk, 0);
          if (n <= 0) {
            finished[i] = true;
            --left;
            continue;
          }
          got[i].append(chunk, static_cast<std::size_t>(n));
          if (got[i].find(last) != std::string::npos) {
            finished[i] = true;
            --left;
            ++done;
          }
          if (got[i].size() > (1u << 20)) got[i].erase(0, got[i].size() - 1024);
        }
      }
    });
    for (int i = 0; i < count; ++i) {
      studio().host().emit("bench", i);
      // A call now and then, as the page makes them while events arrive.
      if (i % 100 == 0) client.call(R"({"cmd":"ping","window":"main"})");
    }
    reader.join();
    if (done.load() != static_cast<int>(streams.size())) {
      state.SkipWithError("a stream did not get every event");
      return;
    }
  }
}

// The pieces of an event stream as a reading page takes them: the largest
// piece is the most event text that waited for it at once.
void BM_LargestWaitingText(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  StreamSocket stream(studio().port());
  if (!stream.ok()) {
    state.SkipWithError("cannot open an event stream");
    return;
  }
  std::size_t largest = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      std::string got;
      while (!stop.load()) {
        pollfd p{stream.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[1 << 16];
        const ssize_t n = ::recv(stream.fd(), chunk, sizeof chunk, 0);
        if (n <= 0) return;
        got.append(chunk, static_cast<std::size_t>(n));
        // Whole pieces: a hexadecimal size line, the text, CRLF.
        for (;;) {
          const std::size_t eol = got.find("\r\n");
          if (eol == std::string::npos) break;
          const std::size_t size = std::stoul(got.substr(0, eol), nullptr, 16);
          if (got.size() < eol + 2 + size + 2) break;
          largest = std::max(largest, size);
          total += size;
          got.erase(0, eol + 2 + size + 2);
        }
      }
    });
    const auto start = std::chrono::steady_clock::now();
    if (serial) {
      // A board printing without pause at 2,000,000 baud, read 1,024 bytes
      // at a time as the serial reader does: 200,000 bytes a second for 3 s.
      nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
      for (int i = 0; i < 1024; ++i) bytes.push_back(i % 2 == 0 ? 255 : 10);
      const nlohmann::ordered_json payload = {{"port", "/dev/ttyACM0"}, {"bytes", bytes}};
      for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(5120) * i);
        studio().host().emit("serial:data", payload);
      }
    } else {
      // A verbose build: 20,000 lines of tool output at once.
      for (int i = 0; i < 20000; ++i) {
        studio().host().emit("upload:output", "\"/usr/share/arduino/hardware/tools/avr/bin/avr-g++\" -c -g -Os -w "
                                              "-std=gnu++11 -fpermissive -fno-exceptions sketch/file" +
                                                  std::to_string(i) + ".cpp");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    reader.join();
  }
  state.counters["largest_piece_bytes"] = static_cast<double>(largest);
  state.counters["total_bytes"] = static_cast<double>(total);
}

// Calls of a valid client, each on a new connection as well as on a kept
// one, while range(0) connections pipeline refused requests and never read
// their answers. Reports the slowest call and how many took over a second.
void BM_PingUnderPipelineFlood(benchmark::State& state) {
  const auto kFlood = static_cast<int>(state.range(0));
  const std::string refused = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio().port()) + "\r\n\r\n";
  std::string pipeline;
  while (pipeline.size() < 256 * 1024) pipeline += refused;
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = connect_to(studio().port());
    if (fd < 0) break;
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // As much of the pipeline as the socket takes at once, and never a read.
    ::send(fd, pipeline.data(), pipeline.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    flood.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> ms;
  std::vector<double> connect_ms;
  int unanswered = 0;
  int not_connected = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Client client(studio().port());
    connect_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!client.ok()) ++not_connected;
    const bool ok = client.ok() && !client.call(R"({"cmd":"ping","window":"main"})").empty() &&
                    !client.call(R"({"cmd":"ping","window":"main"})").empty();
    if (!ok) ++unanswered;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["slowest_connect_ms"] = connect_ms.empty() ? 0 : *std::max_element(connect_ms.begin(), connect_ms.end());
  state.counters["not_connected"] = not_connected;
  for (int fd : flood) ::close(fd);
  state.counters["flood_connections"] = static_cast<double>(flood.size());
  state.counters["median_ms"] = median(ms);
  state.counters["slowest_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters["over_1s"] = static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 1000; }));
  state.counters["unanswered"] = unanswered;
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A server of the studio's limits (see loopback_host.cpp) that refuses
// every request on its head, or with `admit` takes every one. The heads
// and lines sent to it never end.
std::shared_ptr<velka::platform::http::Server> head_server(bool admit = false) {
  namespace http = velka::platform::http;
  http::raise_descriptor_limit();
  http::Limits limits;
  limits.head = std::chrono::seconds(120);
  limits.idle = std::chrono::seconds(120);
  limits.max_connections = 4096;
  limits.max_body_bytes = velka::platform::kLoopbackMaxBodyBytes;
  limits.max_bodies_in_flight = velka::platform::kLoopbackMaxBodiesInFlight;
  auto server = http::Server::listen(0, limits);
  if (!server) return nullptr;
  (*server)->start({.check_head = [admit](const http::Request&) -> std::optional<http::Response> {
                      if (admit) return std::nullopt;
                      return http::text_response(403, "no");
                    },
                    .handle = [](http::Request&, http::Reply) {}});
  return *server;
}

// Waits until the server has read `bytes` since `from`; false after 60 s.
bool wait_read(velka::platform::http::Server& server, std::uint64_t from, std::uint64_t bytes) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.work().bytes_read - from < bytes) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// 1,000 connections each send the start of a line and then 31 KiB of CRs
// (range(0) 1) or of plain bytes (0), 1 KiB at a time on all of them in
// turn, never the line's end: a head (range(1) 0), or the chunk-size line
// (1) or a trailer line (2) of an admitted chunked request. The server's
// processor time (the process's less this thread's) per byte, and the
// bytes its searches for the lines' ends examined per byte.
void BM_SlowHeads(benchmark::State& state) {
  const char fill = state.range(0) == 1 ? '\r' : 'p';
  constexpr int kConnections = 1000;
  constexpr int kPieces = 31;
  auto server = head_server(state.range(1) > 0);
  if (server == nullptr) {
    state.SkipWithError("cannot listen");
    return;
  }
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string line = state.range(1) == 0   ? "GET / HTTP/1.1\r\nX: "
                           : state.range(1) == 1 ? chunked + "5;e="
                                                 : chunked + "5\r\nhello\r\n0\r\nX-T: ";
  const std::string piece(1024, fill);
  double cpu = 0;
  std::uint64_t bytes = 0;
  std::uint64_t searched = 0;
  for (auto _ : state) {
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
      const int fd = connect_to(server->port());
      if (fd < 0) break;
      fds.push_back(fd);
    }
    const auto before = server->work();
    const double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double own = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    std::uint64_t sent = 0;
    bool ok = true;
    for (int round = -1; round < kPieces && ok; ++round) {
      const std::string& text = round < 0 ? line : piece;
      for (int fd : fds) {
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) sent += text.size();
      }
      ok = wait_read(*server, before.bytes_read, sent);
    }
    cpu += (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - own);
    bytes += server->work().bytes_read - before.bytes_read;
    searched += server->work().line_bytes_searched - before.line_bytes_searched;
    for (int fd : fds) ::close(fd);
    if (!ok) {
      state.SkipWithError("the server did not read every piece");
      break;
    }
  }
  server->stop(std::chrono::milliseconds(0));
  state.counters["connections"] = kConnections;
  state.counters["server_cpu_ns_per_byte"] = bytes == 0 ? 0 : cpu * 1e9 / static_cast<double>(bytes);
  state.counters["searched_per_byte"] = bytes == 0 ? 0 : static_cast<double>(searched) / static_cast<double>(bytes);
}

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 4,000 connections each send a request line and range(1) KiB (31, or 7:
// below the size of a buffer mapped of its own) of a head that never
// ends, then all close: the process's resident memory at the start,
// at the peak (every head read), and 2, 5 and 10 s after the server has
// closed every connection. With range(0) 1, a client without a request
// connects and closes every 0.9 s from before the flood to the end, as a
// local process that polls the port would.
void BM_MemoryAfterFlood(benchmark::State& state) {
  constexpr int kConnections = 4000;
  auto server = head_server();
  if (server == nullptr) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::atomic<bool> polling{state.range(0) == 1};
  std::thread poller([&] {
    while (polling) {
      const int fd = connect_to(server->port());
      if (fd >= 0) ::close(fd);
      for (int i = 0; i < 90 && polling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(static_cast<std::size_t>(state.range(1)) * 1024, 'p');
  double start = 0;
  double peak = 0;
  std::vector<double> after;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    start = rss_mb();
    const auto before = server->work();
    std::vector<int> fds;
    std::uint64_t sent = 0;
    for (int i = 0; i < kConnections; ++i) {
      const int fd = connect_to(server->port());
      if (fd < 0) break;
      fds.push_back(fd);
      if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) sent += head.size();
    }
    const bool read = wait_read(*server, before.bytes_read, sent);
    peak = rss_mb();
    for (int fd : fds) ::close(fd);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server->work().connections > 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto closed = std::chrono::steady_clock::now();
    for (const int s : {2, 5, 10}) {
      std::this_thread::sleep_until(closed + std::chrono::seconds(s));
      after.push_back(rss_mb());
    }
    if (!read || static_cast<int>(fds.size()) != kConnections) {
      state.SkipWithError("not every connection was made and read");
      break;
    }
  }
  polling = false;
  poller.join();
  server->stop(std::chrono::milliseconds(0));
  state.counters["rss_start_mb"] = start;
  state.counters["rss_peak_mb"] = peak;
  if (after.size() == 3) {
    state.counters["rss_2s_mb"] = after[0];
    state.counters["rss_5s_mb"] = after[1];
    state.counters["rss_10s_mb"] = after[2];
  }
}

// New event streams while range(0) kept-alive connections of the token
// holder send calls as fast as they are answered (as wrk does): `ping`, or
// with range(1) > 0 a command that keeps its worker that many
// milliseconds. The time from connecting to the stream's greeting, for 50
// streams opened one after another, each closed once greeted.
void BM_GreetingUnderCallFlood(benchmark::State& state) {
  const auto kFlood = static_cast<int>(state.range(0));
  const std::string call = state.range(1) > 0
                               ? R"({"cmd":"busy","window":"main","args":{"ms":)" + std::to_string(state.range(1)) + "}}"
                               : std::string(R"({"cmd":"ping","window":"main"})");
  std::atomic<bool> flooding{true};
  std::atomic<std::uint64_t> calls{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.emplace_back([&] {
      Client client(studio().port());
      while (flooding && client.ok() && !client.call(call).empty()) ++calls;
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(kFlood > 0 ? 2 : 0));
  const std::uint64_t calls_before = calls;
  const auto flood_start = std::chrono::steady_clock::now();
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      const auto start = std::chrono::steady_clock::now();
      StreamSocket stream(studio().port());
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ms.push_back(stream.ok() ? took : 1e9);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
  state.counters["calls_per_s"] = static_cast<double>(calls - calls_before) / seconds;
  flooding = false;
  for (std::thread& t : flood) t.join();
  state.counters["median_ms"] = median(ms);
  state.counters["slowest_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters["within_1s"] =
      static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double v) { return v <= 1000; }));
}

BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenProject)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PingWithStreams)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_EventsToStreams)->Args({1000, 1000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// 0: a board printing at full line rate; 1: a build's output.
BENCHMARK(BM_LargestWaitingText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PingUnderPipelineFlood)->Arg(1000)->Arg(4300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(25);
// Plain bytes (0) or CRs (1); a head (0), a chunk-size line (1), a trailer line (2).
BENCHMARK(BM_SlowHeads)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// 0: nothing connects after the flood; 1: a client connects and closes every 0.9 s.
BENCHMARK(BM_MemoryAfterFlood)->Args({0, 31})->Args({1, 31})->Args({0, 7})->Args({1, 7})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GreetingUnderCallFlood)->Args({0, 0})->Args({256, 0})->Args({256, 200})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
