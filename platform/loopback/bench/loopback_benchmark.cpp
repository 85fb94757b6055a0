// Round trips through the loopback transport (run by hand): `ping`, and an
// `open_project` whose answer is a ladder of 1,000 or 5,000 rungs in the
// project's JSON form, sent by a client that behaves like a browser: one
// kept-alive connection, TCP_NODELAY, the request in one write, Brotli
// accepted and decoded.
#include <velka/platform/loopback_host.hpp>

#include <arpa/inet.h>
#include <brotli/decode.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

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

// One kept-alive connection that sends calls and reads their answers.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    host_ = "127.0.0.1:" + std::to_string(port);
  }
  ~Client() { ::close(fd_); }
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
    const std::string head = lower(buffer_.substr(0, head_end));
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
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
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

BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenProject)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
