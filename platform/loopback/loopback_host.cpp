#include <velka/platform/loopback_host.hpp>

#include <velka/platform/routing.hpp>

#include <httplib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velka::platform {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Every open event stream and every /invoke waiting for an asynchronous
// answer holds one worker; the pool is large enough that a page with many
// long calls in flight does not starve its other requests.
constexpr std::size_t kWorkerThreads = 32;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// A stream whose reader falls this far behind is dropped rather than grown.
constexpr std::size_t kMaxQueuedEvents = 65536;
constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;
constexpr const char* kCookieName = "velka_token";
constexpr const char* kTokenHeader = "X-Velka-Token";
constexpr const char* kDesktopOnly = ": native dialogs need a desktop; this studio runs without one";

class Server final : public httplib::Server {
 public:
  // cpp-httplib closes its bound socket only when it stops listening; a host
  // that is made but never run must still give its port back.
  ~Server() override {
    const auto sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }

  // The library listens with a backlog of 5: a burst of connections (a page
  // load with many assets, many calls at once) overflows it and the
  // connections left out wait for the kernel's retries, seconds each.
  bool widen_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

std::expected<std::string, std::string> random_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot read random bytes for the access token: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

bool valid_given_token(std::string_view token) {
  if (token.empty() || token.size() > 128) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Takes as long for a near miss as for a wrong first character.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the request's Accept-Encoding names Brotli with a weight above 0.
bool accepts_brotli(const httplib::Request& req) {
  const std::string value = req.get_header_value("Accept-Encoding");
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view item = trim(std::string_view(value).substr(start, comma - start));
    const std::size_t semi = item.find(';');
    if (lower(trim(item.substr(0, semi))) == "br") {
      if (semi == std::string_view::npos) return true;
      const std::string_view q = trim(item.substr(semi + 1));
      return !(q == "q=0" || q == "q=0.0" || q == "q=0.00" || q == "q=0.000");
    }
    start = comma + 1;
  }
  return false;
}

void answer_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

// The object arguments of a plug-in call; raw payloads and non-objects read
// as no arguments.
const Json& args_of(const Request& request) {
  static const Json kEmpty = Json::object();
  const auto* json = std::get_if<Json>(&request.payload);
  return json != nullptr && json->is_object() ? *json : kEmpty;
}

// One open /events stream: events wait here until its worker writes them.
struct EventStream {
  std::deque<std::string> queue;
  bool greeted = false;
  bool dropped = false;
};

// One /invoke waiting for its answer, which may come from any thread.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool cancelled = false;
  bool ok = false;
  std::string json;
};

struct WindowState {
  std::string label;
  std::string title;
  bool open = true;
  bool visible = true;
  bool maximized = false;
  bool minimized = false;
};

class LoopbackHostImpl final : public LoopbackHost {
 public:
  LoopbackHostImpl(const HostConfig& config, std::string token)
      : config_(config), router_(config_), token_(std::move(token)) {
    for (const WindowConfig& w : config_.windows) {
      windows_.push_back(WindowState{w.label, w.title, true, w.visible, w.maximized, false});
    }
    add_plugins();
    configure_server();
  }

  ~LoopbackHostImpl() override { stop_serving(); }

  std::expected<void, std::string> bind(std::uint16_t port) {
    // Only SO_REUSEADDR: the library's default would add SO_REUSEPORT, which
    // lets a second listener share the port.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int bound = -1;
    if (port == 0) {
      bound = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      bound = port;
    }
    if (bound <= 0 || bound > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             " (the port is in use or not permitted)");
    }
    if (!server_.widen_backlog()) {
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(bound) + ": " + std::strerror(errno));
    }
    port_ = static_cast<std::uint16_t>(bound);
    host_header_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_header_;
    return {};
  }

  // --- LoopbackHost ---

  std::string address() const override { return origin_ + "/?token=" + token_; }
  std::uint16_t port() const override { return port_; }
  bool restart_requested() const override { return restart_.load(); }

  // --- Host ---

  void set_command_handler(CommandHandler handler) override {
    std::unique_lock lock(router_mutex_);
    router_.set_command_handler(std::move(handler));
  }

  void set_setup_hook(std::function<void()> hook) override {
    std::lock_guard lock(main_mutex_);
    setup_hook_ = std::move(hook);
  }

  void set_run_event_handler(std::function<void(std::string_view)> handler) override {
    std::lock_guard lock(main_mutex_);
    run_event_handler_ = std::move(handler);
  }

  bool add_plugin(std::string name, PluginCommand command) override {
    std::unique_lock lock(router_mutex_);
    router_.add_plugin(std::move(name), std::move(command));
    return true;
  }

  void emit(std::string_view event, const OrderedJson& payload) override {
    OrderedJson message = OrderedJson::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    std::string line = "data: " + message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    {
      std::lock_guard lock(streams_mutex_);
      for (const auto& stream : streams_) {
        if (stream->dropped) continue;
        if (stream->queue.size() >= kMaxQueuedEvents) {
          stream->dropped = true;
          stream->queue.clear();
          continue;
        }
        stream->queue.push_back(line);
      }
    }
    streams_cv_.notify_all();
  }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    return find_window(label) != nullptr;
  }

  bool show_window(std::string_view label) override { return set_visible(label, true); }
  bool hide_window(std::string_view label) override { return set_visible(label, false); }

  bool focus_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    WindowState* w = find_window(label);
    if (w == nullptr) return false;
    w->minimized = false;
    return true;
  }

  bool close_window(std::string_view label) override {
    {
      std::lock_guard lock(windows_mutex_);
      WindowState* w = find_window(label);
      if (w == nullptr) return false;
      w->open = false;
      w->visible = false;
    }
    if (label == "main") exit(0);
    return true;
  }

  bool is_window_visible(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    const WindowState* w = find_window(label);
    return w != nullptr && w->visible;
  }

  void post_to_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(main_mutex_);
      if (!finished_) {
        main_queue_.push_back(std::move(fn));
        fn = nullptr;
      }
    }
    main_cv_.notify_all();
    // `fn` still set: the loop has ended and the function is dropped here.
  }

  int run() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(main_mutex_);
      if (started_) return exit_code_;
      started_ = true;
      hook = setup_hook_;
    }
    if (hook) hook();

    listener_ = std::thread([this] {
      const bool clean = server_.listen_after_bind();
      listener_done_ = true;
      bool stopping = false;
      {
        std::lock_guard lock(streams_mutex_);
        stopping = stopping_;
      }
      if (!stopping) {
        std::fprintf(stderr, "loopback host: the server on %s stopped unexpectedly%s\n", host_header_.c_str(),
                     clean ? "" : " (listen failed)");
        exit(1);
      }
    });

    std::deque<std::function<void()>> dropped;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(main_mutex_);
        main_cv_.wait(lock, [&] { return exit_requested_ || !main_queue_.empty(); });
        if (exit_requested_) {
          finished_ = true;
          dropped.swap(main_queue_);
          break;
        }
        fn = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      fn();
    }
    dropped.clear();

    run_event("exit-requested");
    stop_serving();
    run_event("exit");
    std::lock_guard lock(main_mutex_);
    return exit_code_;
  }

  void exit(int code) override {
    {
      std::lock_guard lock(main_mutex_);
      if (exit_requested_) return;
      exit_requested_ = true;
      exit_code_ = code;
    }
    main_cv_.notify_all();
  }

 private:
  WindowState* find_window(std::string_view label) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const WindowState& w) { return w.open && w.label == label; });
    return it == windows_.end() ? nullptr : &*it;
  }

  bool set_visible(std::string_view label, bool visible) {
    std::lock_guard lock(windows_mutex_);
    WindowState* w = find_window(label);
    if (w == nullptr) return false;
    w->visible = visible;
    return true;
  }

  void run_event(std::string_view name) {
    std::function<void(std::string_view)> handler;
    {
      std::lock_guard lock(main_mutex_);
      handler = run_event_handler_;
    }
    if (handler) handler(name);
  }

  // Ends every stream and every waiting call, then the server; returns when
  // its last worker has finished.
  void stop_serving() {
    {
      std::lock_guard lock(streams_mutex_);
      stopping_ = true;
      for (const auto& pending : pending_) {
        std::lock_guard call_lock(pending->mutex);
        pending->cancelled = true;
        pending->cv.notify_all();
      }
    }
    streams_cv_.notify_all();
    if (listener_.joinable()) {
      // listen_after_bind marks itself running only once it has started; a
      // stop before that would be lost.
      while (!server_.is_running() && !listener_done_.load()) std::this_thread::yield();
      server_.stop();
      listener_.join();
    }
  }

  // --- request handling ---

  void configure_server() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server_.set_keep_alive_max_count(100);
    server_.set_keep_alive_timeout(2);
    server_.set_payload_max_length(kMaxBodyBytes);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    server_.Get("/events", [this](const httplib::Request&, httplib::Response& res) { open_stream(res); });
    server_.Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
    server_.Get("/.*", [this](const httplib::Request& req, httplib::Response& res) { serve_asset(req, res); });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty() && res.status == 404) answer_text(res, 404, "not found");
    });
  }

  bool token_in_cookies(const httplib::Request& req) const {
    const std::string name = kCookieName;
    bool match = false;
    const std::size_t headers = req.get_header_value_count("Cookie");
    for (std::size_t h = 0; h < headers; ++h) {
      const std::string header = req.get_header_value("Cookie", h);
      std::string_view rest = header;
      while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view part = trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos || trim(part.substr(0, eq)) != name) continue;
        // Every cookie of that name is compared, so that the time taken does
        // not tell which one matched.
        if (same_token(trim(part.substr(eq + 1)), token_)) match = true;
      }
    }
    return match;
  }

  // The checks every request passes before it is routed: the host it names,
  // the origin it comes from and the token it carries.
  bool admit(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != host_header_) {
      answer_text(res, 403, "forbidden: this server answers only to " + host_header_);
      return false;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin_) {
      answer_text(res, 403, "forbidden: foreign origin");
      return false;
    }
    // Browsers name the site a request was started from; a page of another
    // port of 127.0.0.1 counts as the same site and would carry the cookie.
    if (req.has_header("Sec-Fetch-Site")) {
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      if (site != "same-origin" && site != "none") {
        answer_text(res, 403, "forbidden: request from another site");
        return false;
      }
    }
    if (req.has_param("token")) {
      if (req.get_param_value_count("token") != 1 || !same_token(req.get_param_value("token"), token_)) {
        answer_text(res, 403, "forbidden: wrong token");
        return false;
      }
      if (req.method == "GET" || req.method == "HEAD") {
        // The first page load: the token moves into a cookie and out of the
        // address bar.
        res.set_header("Set-Cookie", std::string(kCookieName) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_redirect("/index.html", 302);
        return false;
      }
      return true;
    }
    if (req.has_header(kTokenHeader)) {
      if (!same_token(req.get_header_value(kTokenHeader), token_)) {
        answer_text(res, 403, "forbidden: wrong token");
        return false;
      }
      return true;
    }
    if (!token_in_cookies(req)) {
      answer_text(res, 403, "forbidden: missing or wrong token");
      return false;
    }
    return true;
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    std::optional<std::string> body;
    // A browser that takes Brotli gets the stored bytes as they are: left to
    // itself the HTTP library would compress every answer anew at its
    // highest quality, seconds for the interface's script. (The table's
    // bytes live as long as the program.)
    if (path != kBridgePath && config_.assets != nullptr && accepts_brotli(req)) {
      const auto entries = config_.assets->entries();
      auto it = std::find_if(entries.begin(), entries.end(), [&](const Asset& a) { return a.path == path; });
      if (it != entries.end()) {
        res.status = 200;
        res.set_header("Content-Security-Policy", kContentSecurityPolicy);
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Encoding", "br");
        res.set_header("Vary", "Accept-Encoding");
        // A sized content provider is sent as it is; a body set directly
        // would be compressed once more.
        const char* data = reinterpret_cast<const char*>(it->brotli.data());
        res.set_content_provider(it->brotli.size(), std::string(content_type_for(path)),
                                 [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(data + offset, length);
                                 });
        return;
      }
    }
    if (path == kBridgePath) {
      body = std::string(bridge_script());
    } else if (config_.assets != nullptr) {
      body = config_.assets->read(path);
    }
    if (!body) {
      answer_text(res, 404, "not found");
      return;
    }
    res.status = 200;
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // Sent as it is too, never compressed on the fly.
    auto text = std::make_shared<std::string>(std::move(*body));
    res.set_content_provider(text->size(), std::string(content_type_for(path)),
                             [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(text->data() + offset, length);
                             });
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.get_header_value("Content-Type");
    if (lower(trim(std::string_view(type).substr(0, std::string_view(type).find(';')))) != "application/json") {
      answer_text(res, 415, "a call must be sent as application/json");
      return;
    }
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      answer_text(res, 400, "the body is not a JSON object");
      return;
    }
    const auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
      answer_text(res, 400, "the call names no command (cmd)");
      return;
    }
    const auto window = body.find("window");
    if (window == body.end() || !window->is_string()) {
      answer_text(res, 400, "the call names no window");
      return;
    }
    Payload payload;
    if (const auto raw = body.find("raw"); raw != body.end()) {
      std::optional<std::vector<std::uint8_t>> bytes;
      if (raw->is_string()) bytes = decode_base64(raw->get_ref<const std::string&>());
      if (!bytes) {
        answer_text(res, 400, "raw is not base64 text");
        return;
      }
      payload = std::move(*bytes);
    } else if (const auto args = body.find("args"); args != body.end()) {
      payload = std::move(*args);
    } else {
      payload = Json::object();
    }

    auto pending = std::make_shared<PendingCall>();
    {
      std::lock_guard lock(streams_mutex_);
      if (stopping_) {
        answer_text(res, 503, "the studio is shutting down");
        return;
      }
      pending_.insert(pending);
    }
    Request request{cmd->get<std::string>(), window->get<std::string>(), std::move(payload),
                    Responder([pending](bool ok, std::string json) {
                      std::lock_guard lock(pending->mutex);
                      pending->ok = ok;
                      pending->json = std::move(json);
                      pending->done = true;
                      pending->cv.notify_all();
                    })};
    {
      std::shared_lock lock(router_mutex_);
      router_.route(std::move(request));
    }

    bool answered = false;
    {
      std::unique_lock lock(pending->mutex);
      pending->cv.wait(lock, [&] { return pending->done || pending->cancelled; });
      answered = pending->done;
    }
    {
      std::lock_guard lock(streams_mutex_);
      pending_.erase(pending);
    }
    if (!answered) {
      answer_text(res, 503, "the studio is shutting down");
      return;
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(R"({"ok":)") + (pending->ok ? "true" : "false") + R"(,"value":)" + pending->json + "}",
                    "application/json");
  }

  void open_stream(httplib::Response& res) {
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(streams_mutex_);
      if (stopping_) {
        answer_text(res, 503, "the studio is shutting down");
        return;
      }
      streams_.push_back(stream);
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock lock(streams_mutex_);
            if (!stream->greeted) {
              // Sent at once, so that the reader knows the stream is open.
              stream->greeted = true;
              out = ": open\n\n";
            } else {
              streams_cv_.wait_for(lock, kKeepAliveInterval,
                                   [&] { return stopping_ || stream->dropped || !stream->queue.empty(); });
              if (stopping_ || stream->dropped) return false;
              if (stream->queue.empty()) out = ": keep-alive\n\n";
              for (const std::string& line : stream->queue) out += line;
              stream->queue.clear();
            }
          }
          if (!sink.write(out.data(), out.size())) {
            std::lock_guard lock(streams_mutex_);
            stream->dropped = true;
            return false;
          }
          return true;
        },
        [this, stream](bool) {
          std::lock_guard lock(streams_mutex_);
          std::erase(streams_, stream);
        });
  }

  // --- plug-in commands ---

  void add_plugins() {
    for (const char* dialog : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message"}) {
      router_.add_plugin(dialog, [name = std::string(dialog)](Request& r) { r.responder.reject(name + kDesktopOnly); });
    }

    router_.add_plugin("plugin:clipboard|read_text", [this](Request& r) {
      std::string text;
      {
        std::lock_guard lock(clipboard_mutex_);
        text = clipboard_;
      }
      r.responder.resolve(text);
    });
    router_.add_plugin("plugin:clipboard|write_text", [this](Request& r) {
      const Json& args = args_of(r);
      const auto text = args.find("text");
      if (text == args.end() || !text->is_string()) {
        r.responder.reject("plugin:clipboard|write_text: text must be a string");
        return;
      }
      {
        std::lock_guard lock(clipboard_mutex_);
        clipboard_ = text->get<std::string>();
      }
      r.responder.resolve(nullptr);
    });

    add_window_plugin("minimize", [](WindowState& w, const Json&, Responder& answer) {
      w.minimized = true;
      answer.resolve(nullptr);
    });
    add_window_plugin("toggle_maximize", [](WindowState& w, const Json&, Responder& answer) {
      w.maximized = !w.maximized;
      w.minimized = false;
      answer.resolve(nullptr);
    });
    add_window_plugin("is_maximized",
                      [](WindowState& w, const Json&, Responder& answer) { answer.resolve(w.maximized); });
    add_window_plugin("set_title", [](WindowState& w, const Json& args, Responder& answer) {
      const auto title = args.find("title");
      if (title == args.end() || !title->is_string()) {
        answer.reject("plugin:window|set_title: title must be a string");
        return;
      }
      w.title = title->get<std::string>();
      answer.resolve(nullptr);
    });
    add_window_plugin("start_dragging", [](WindowState&, const Json&, Responder& answer) { answer.resolve(nullptr); });
    router_.add_plugin("plugin:window|close", [this](Request& r) {
      auto label = target_window(r, "plugin:window|close");
      if (!label) return;
      // Answered first: closing the main window stops the server.
      r.responder.resolve(nullptr);
      close_window(*label);
    });

    router_.add_plugin("plugin:process|exit", [this](Request& r) {
      const Json& args = args_of(r);
      int code = 0;
      if (const auto c = args.find("code"); c != args.end() && !c->is_null()) {
        if (!c->is_number_integer() || *c < std::numeric_limits<int>::min() || *c > std::numeric_limits<int>::max()) {
          r.responder.reject("plugin:process|exit: code must be an integer");
          return;
        }
        code = c->get<int>();
      }
      r.responder.resolve(nullptr);
      exit(code);
    });
    router_.add_plugin("plugin:process|restart", [this](Request& r) {
      restart_ = true;
      r.responder.resolve(nullptr);
      exit(0);
    });
  }

  // The window a window call acts on: {label} when given, else the caller.
  std::optional<std::string> target_window(Request& r, std::string_view name) {
    const Json& args = args_of(r);
    std::string label = r.window;
    if (const auto l = args.find("label"); l != args.end() && !l->is_null()) {
      if (!l->is_string()) {
        r.responder.reject(std::string(name) + ": label must be a string");
        return std::nullopt;
      }
      label = l->get<std::string>();
    }
    if (!has_window(label)) {
      r.responder.reject(std::string(name) + ": no window labelled " + label);
      return std::nullopt;
    }
    return label;
  }

  void add_window_plugin(std::string_view command, std::function<void(WindowState&, const Json&, Responder&)> act) {
    std::string name = "plugin:window|" + std::string(command);
    router_.add_plugin(name, [this, name, act = std::move(act)](Request& r) {
      auto label = target_window(r, name);
      if (!label) return;
      std::lock_guard lock(windows_mutex_);
      WindowState* w = find_window(*label);
      if (w == nullptr) {
        r.responder.reject(name + ": no window labelled " + *label);
        return;
      }
      act(*w, args_of(r), r.responder);
    });
  }

  HostConfig config_;
  Router router_;
  std::shared_mutex router_mutex_;
  const std::string token_;
  std::uint16_t port_ = 0;
  std::string host_header_;
  std::string origin_;
  std::atomic<bool> restart_{false};

  std::mutex windows_mutex_;
  std::vector<WindowState> windows_;

  std::mutex clipboard_mutex_;
  std::string clipboard_;

  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_queue_;
  std::function<void()> setup_hook_;
  std::function<void(std::string_view)> run_event_handler_;
  bool started_ = false;
  bool finished_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;

  // Guards the streams, the waiting calls and `stopping_`.
  std::mutex streams_mutex_;
  std::condition_variable streams_cv_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  std::set<std::shared_ptr<PendingCall>> pending_;
  bool stopping_ = false;

  Server server_;
  std::atomic<bool> listener_done_{false};
  std::thread listener_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackHost>, std::string> make_loopback_host(const HostConfig& config,
                                                                             const LoopbackOptions& options) {
  std::string token = options.token;
  if (token.empty()) {
    auto made = random_token();
    if (!made) return std::unexpected(made.error());
    token = std::move(*made);
  } else if (!valid_given_token(token)) {
    return std::unexpected(std::string("the access token must be 1 to 128 characters of A-Z, a-z, 0-9, - and _"));
  }
  auto host = std::make_unique<LoopbackHostImpl>(config, std::move(token));
  if (auto bound = host->bind(options.port); !bound) return std::unexpected(bound.error());
  return host;
}

}  // namespace velka::platform
