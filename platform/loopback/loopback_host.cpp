// The loopback host: the per-process token, the pages and assets served,
// POST /invoke handed to the router, and events sent on /events streams.
#include <velka/platform/loopback_host.hpp>

#include <velka/platform/routing.hpp>

#include "http_server.hpp"

#include <support/text.hpp>

#include <sys/random.h>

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

// Threads that handle complete requests: the synchronous commands run on
// them; a call waiting for an asynchronous answer or an open event stream
// holds none.
constexpr std::size_t kWorkerThreads = 32;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// A stream whose reader falls this far behind ends rather than grows (the
// page then opens a new one). A reading page never has more than a few
// hundred KiB waiting: a board printing at 2,000,000 baud, or a build's
// whole verbose output at once (see the loopback benchmark).
constexpr std::size_t kMaxQueuedBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxBodyBytes = kLoopbackMaxBodyBytes;
constexpr std::size_t kMaxBodiesInFlight = kLoopbackMaxBodiesInFlight;
// Arrays and objects nested deeper than this are refused before parsing:
// a call's arguments never come near it, and a deep nesting costs the
// parser far more memory than its bytes.
constexpr std::size_t kMaxNesting = 512;
constexpr const char* kCookieName = "velka_token";
constexpr const char* kTokenHeader = "x-velka-token";
constexpr const char* kDesktopOnly = ": native dialogs need a desktop; this studio runs without one";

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

using support::ascii_lower;
using support::trim_blanks;

// Whether the request's Accept-Encoding names Brotli with a weight above 0.
bool accepts_brotli(const http::Request& req) {
  const std::string* header = req.header("accept-encoding");
  const std::string value = header == nullptr ? std::string() : *header;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view item = trim_blanks(std::string_view(value).substr(start, comma - start));
    const std::size_t semi = item.find(';');
    if (ascii_lower(trim_blanks(item.substr(0, semi))) == "br") {
      if (semi == std::string_view::npos) return true;
      const std::string_view q = trim_blanks(item.substr(semi + 1));
      return !(q == "q=0" || q == "q=0.0" || q == "q=0.00" || q == "q=0.000");
    }
    start = comma + 1;
  }
  return false;
}

// How deep arrays and objects nest in a JSON text (strings skipped).
std::size_t nesting_depth(std::string_view text, std::size_t stop_at) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > stop_at) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The object arguments of a plug-in call; raw payloads and non-objects read
// as no arguments.
const Json& args_of(const Request& request) {
  static const Json kEmpty = Json::object();
  const auto* json = std::get_if<Json>(&request.payload);
  return json != nullptr && json->is_object() ? *json : kEmpty;
}

// One /invoke waiting for its answer, which may come from any thread; the
// first of the answer and the host's stop sends it. An answer given while
// the command is still being routed goes out once routing has returned, so
// that what a command does after answering is done when the page hears.
struct PendingCall {
  std::mutex mutex;
  std::optional<http::Reply> reply;
  std::optional<http::Response> held;
  bool routing = true;

  std::optional<http::Reply> take() {
    std::lock_guard lock(mutex);
    return std::exchange(reply, std::nullopt);
  }
  void answer(http::Response response) {
    std::optional<http::Reply> r;
    {
      std::lock_guard lock(mutex);
      if (routing) {
        held = std::move(response);
        return;
      }
      r = std::exchange(reply, std::nullopt);
    }
    if (r) r->send(std::move(response));
  }
  void routed() {
    std::optional<http::Reply> r;
    std::optional<http::Response> response;
    {
      std::lock_guard lock(mutex);
      routing = false;
      if (!held) return;
      response = std::exchange(held, std::nullopt);
      r = std::exchange(reply, std::nullopt);
    }
    if (r) r->send(std::move(*response));
  }
};

// The calls waiting for their answers; shared with their responders, which
// may outlive the host.
struct CallBook {
  std::mutex mutex;
  std::set<std::shared_ptr<PendingCall>> pending;
  bool stopping = false;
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
  }

  ~LoopbackHostImpl() override { stop_serving(); }

  std::expected<void, std::string> bind(std::uint16_t port) {
    // Every connection holds a descriptor while it is open; a few hundred
    // (or half of a small limit) stay for the rest of the studio. At most
    // 4,096 connections, each with a head of at most 32 KiB under way,
    // bound what connections without a request can take.
    const std::size_t descriptors = http::raise_descriptor_limit();
    http::Limits limits;
    limits.max_body_bytes = kMaxBodyBytes;
    limits.max_bodies_in_flight = kMaxBodiesInFlight;
    limits.workers = kWorkerThreads;
    limits.max_connections = std::clamp<std::size_t>(descriptors > 1024 ? descriptors - 512 : descriptors / 2, 8, 4096);
    auto server = http::Server::listen(port, limits);
    if (!server) return std::unexpected(server.error());
    server_ = std::move(*server);
    port_ = server_->port();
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
    const std::string line = "data: " + message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(streams_mutex_);
    std::erase_if(streams_, [&](const std::shared_ptr<http::Stream>& stream) { return !stream->send(line); });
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

    server_->start(http::Handlers{
        .check_head = [this](const http::Request& req) { return admit(req); },
        .handle = [this](http::Request& req, http::Reply reply) { handle(req, std::move(reply)); },
        // A new event stream is greeted at once, whatever the calls keep
        // the workers doing.
        .at_once = [](const http::Request& req) { return is_events(req); },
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
    std::vector<std::shared_ptr<PendingCall>> pending;
    {
      std::lock_guard lock(streams_mutex_);
      stopping_ = true;
      streams_.clear();
    }
    {
      std::lock_guard lock(calls_->mutex);
      calls_->stopping = true;
      pending.assign(calls_->pending.begin(), calls_->pending.end());
      calls_->pending.clear();
    }
    for (const auto& call : pending) {
      if (auto reply = call->take()) reply->send(text(503, "the studio is shutting down"));
    }
    if (server_ != nullptr) server_->stop(std::chrono::seconds(2));
  }

  // --- request handling ---

  static http::Response text(int status, std::string_view body) { return http::text_response(status, body); }

  static bool is_events(const http::Request& req) {
    return (req.method == "GET" || req.method == "HEAD") && req.path == "/events";
  }

  void handle(http::Request& req, http::Reply reply) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (is_events(req)) {
      open_stream(std::move(reply));
    } else if (req.method == "POST" && req.path == "/invoke") {
      invoke(req, std::move(reply));
    } else if (get) {
      reply.send(serve_asset(req));
    } else {
      reply.send(text(404, "not found"));
    }
  }

  bool token_in_cookies(const http::Request& req) const {
    const std::string name = kCookieName;
    bool match = false;
    for (const std::string* header : req.header_values("cookie")) {
      std::string_view rest = *header;
      while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view part = trim_blanks(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos || trim_blanks(part.substr(0, eq)) != name) continue;
        // Every cookie of that name is compared, so that the time taken does
        // not tell which one matched.
        if (same_token(trim_blanks(part.substr(eq + 1)), token_)) match = true;
      }
    }
    return match;
  }

  // The checks every request passes on its head, before its body is read:
  // the host it names, the origin it comes from and the token it carries.
  // An answer refuses it (or, for the first page load, redirects it).
  std::optional<http::Response> admit(const http::Request& req) const {
    const auto hosts = req.header_values("host");
    if (hosts.size() != 1 || *hosts.front() != host_header_) {
      return text(403, "forbidden: this server answers only to " + host_header_);
    }
    for (const std::string* origin : req.header_values("origin")) {
      if (*origin != origin_) return text(403, "forbidden: foreign origin");
    }
    // Browsers name the site a request was started from; a page of another
    // port of 127.0.0.1 counts as the same site and would carry the cookie.
    for (const std::string* site : req.header_values("sec-fetch-site")) {
      if (*site != "same-origin" && *site != "none") return text(403, "forbidden: request from another site");
    }
    const auto query_tokens = req.query_values("token");
    if (!query_tokens.empty()) {
      if (query_tokens.size() != 1 || !same_token(*query_tokens.front(), token_)) {
        return text(403, "forbidden: wrong token");
      }
      if (req.method == "GET" || req.method == "HEAD") {
        // The first page load: the token moves into a cookie and out of the
        // address bar.
        http::Response res;
        res.status = 302;
        res.headers = {{"Location", "/index.html"},
                       {"Set-Cookie", std::string(kCookieName) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/"},
                       {"Cache-Control", "no-store"},
                       {"Referrer-Policy", "no-referrer"}};
        return res;
      }
      return std::nullopt;
    }
    const auto header_tokens = req.header_values(kTokenHeader);
    if (!header_tokens.empty()) {
      if (header_tokens.size() != 1 || !same_token(*header_tokens.front(), token_)) {
        return text(403, "forbidden: wrong token");
      }
      return std::nullopt;
    }
    if (!token_in_cookies(req)) return text(403, "forbidden: missing or wrong token");
    return std::nullopt;
  }

  http::Response serve_asset(const http::Request& req) const {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    http::Response res;
    res.headers = {{"Content-Security-Policy", kContentSecurityPolicy},
                   {"Cache-Control", "no-store"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Content-Type", std::string(content_type_for(path))}};
    // A browser that takes Brotli gets the stored bytes as they are. (The
    // table's bytes live as long as the program.)
    if (path != kBridgePath && config_.assets != nullptr && accepts_brotli(req)) {
      const auto entries = config_.assets->entries();
      auto it = std::find_if(entries.begin(), entries.end(), [&](const Asset& a) { return a.path == path; });
      if (it != entries.end()) {
        res.headers.emplace_back("Content-Encoding", "br");
        res.headers.emplace_back("Vary", "Accept-Encoding");
        res.static_body = it->brotli;
        return res;
      }
    }
    std::optional<std::string> body;
    if (path == kBridgePath) {
      body = std::string(bridge_script());
    } else if (config_.assets != nullptr) {
      body = config_.assets->read(path);
    }
    if (!body) return text(404, "not found");
    res.body = std::move(*body);
    return res;
  }

  void invoke(http::Request& req, http::Reply reply) {
    const std::string* type_header = req.header("content-type");
    const std::string_view type = type_header == nullptr ? std::string_view{} : std::string_view(*type_header);
    if (ascii_lower(trim_blanks(type.substr(0, type.find(';')))) != "application/json") {
      reply.send(text(415, "a call must be sent as application/json"));
      return;
    }
    if (nesting_depth(req.body, kMaxNesting) > kMaxNesting) {
      reply.send(text(400, "the body nests deeper than " + std::to_string(kMaxNesting) + " levels"));
      return;
    }
    Json body = Json::parse(req.body, nullptr, false);
    req.body.clear();
    req.body.shrink_to_fit();
    if (body.is_discarded() || !body.is_object()) {
      reply.send(text(400, "the body is not a JSON object"));
      return;
    }
    const auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
      reply.send(text(400, "the call names no command (cmd)"));
      return;
    }
    const auto window = body.find("window");
    if (window == body.end() || !window->is_string()) {
      reply.send(text(400, "the call names no window"));
      return;
    }
    Payload payload;
    if (const auto raw = body.find("raw"); raw != body.end()) {
      std::optional<std::vector<std::uint8_t>> bytes;
      if (raw->is_string()) bytes = decode_base64(raw->get_ref<const std::string&>());
      if (!bytes) {
        reply.send(text(400, "raw is not base64 text"));
        return;
      }
      payload = std::move(*bytes);
    } else if (const auto args = body.find("args"); args != body.end()) {
      payload = std::move(*args);
    } else {
      payload = Json::object();
    }

    auto pending = std::make_shared<PendingCall>();
    pending->reply.emplace(std::move(reply));
    {
      std::lock_guard lock(calls_->mutex);
      if (calls_->stopping) {
        if (auto r = pending->take()) r->send(text(503, "the studio is shutting down"));
        return;
      }
      calls_->pending.insert(pending);
    }
    // The answer is sent as it is: compressing it would cost more time than
    // the loopback saves.
    Request request{cmd->get<std::string>(), window->get<std::string>(), std::move(payload),
                    Responder([calls = calls_, pending](bool ok, std::string json) {
                      {
                        std::lock_guard lock(calls->mutex);
                        calls->pending.erase(pending);
                      }
                      http::Response res;
                      res.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
                      // Made in one buffer of its final size: a large answer
                      // (an imported table) is held twice at most, never
                      // while its buffer grows.
                      res.body.reserve(json.size() + 24);
                      res.body += R"({"ok":)";
                      res.body += ok ? "true" : "false";
                      res.body += R"(,"value":)";
                      res.body += json;
                      res.body += '}';
                      std::string().swap(json);
                      pending->answer(std::move(res));
                    })};
    body = Json();
    {
      std::shared_lock lock(router_mutex_);
      router_.route(std::move(request));
    }
    pending->routed();
  }

  void open_stream(http::Reply reply) {
    std::lock_guard lock(streams_mutex_);
    if (stopping_) {
      reply.send(text(503, "the studio is shutting down"));
      return;
    }
    auto stream = reply.stream({{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}},
                               // Sent at once, so that the reader knows the stream is open.
                               ": open\n\n", ": keep-alive\n\n",
                               std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveInterval),
                               kMaxQueuedBytes, [this](const http::Stream* ended) { forget_stream(ended); });
    if (stream != nullptr) streams_.push_back(std::move(stream));
  }

  // An ended stream is let go at once: a page whose stream reconnects in a
  // loop, with nothing emitted meanwhile, must not keep every stream it has
  // had. (It may end before it is listed: the lock is held meanwhile.)
  void forget_stream(const http::Stream* ended) {
    std::lock_guard lock(streams_mutex_);
    std::erase_if(streams_, [&](const std::shared_ptr<http::Stream>& stream) { return stream.get() == ended; });
  }

  // --- plug-in commands ---

  void add_plugins() {
    for (const char* dialog : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message"}) {
      router_.add_plugin(dialog, [name = std::string(dialog)](Request& r) { r.responder.reject(name + kDesktopOnly); });
    }

    router_.add_plugin("plugin:clipboard|read_text", [this](Request& r) {
      // A browser has no way to hand over another program's selection.
      const Json& args = args_of(r);
      if (const auto selection = args.find("selection"); selection != args.end() && *selection == "primary") {
        r.responder.reject("plugin:clipboard|read_text: the primary selection is read in the desktop window only");
        return;
      }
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

  // Guards the streams and `stopping_`.
  std::mutex streams_mutex_;
  std::vector<std::shared_ptr<http::Stream>> streams_;
  bool stopping_ = false;
  std::shared_ptr<CallBook> calls_ = std::make_shared<CallBook>();

  std::shared_ptr<http::Server> server_;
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
