// The web-view host: windows, the pages' command bridge, events and the
// plug-in commands (dialogs, clipboard, window calls, process exit).
//
// Two transports implement it: the desktop one (GTK3 + WebKitGTK, the pages
// served from a custom scheme) and the loopback one (HTTP on 127.0.0.1 with
// server-sent events, for browser tests and machines without a display).
// Both serve the same embedded assets, run the same permission check and
// hand every application command to the same handler.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velka::platform {

// One embedded asset: its absolute path within the application's origin
// ("/index.html", "/assets/main-1a2b3c.js"), its Brotli-compressed bytes and
// the size of its bytes once decompressed.
struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;
};

// The asset table a program is linked with; looked up by exact path.
class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets);
  // The decompressed bytes of the asset at `path`, or nothing when the table
  // has no such path (or its bytes do not decompress).
  [[nodiscard]] std::optional<std::string> read(std::string_view path) const;
  [[nodiscard]] std::size_t size() const { return assets_.size(); }
  [[nodiscard]] std::span<const Asset> entries() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

// Content type served for an asset path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

// The content-security header sent with every page and asset.
extern const char* const kContentSecurityPolicy;

struct WindowConfig {
  std::string label;   // "main", "splashscreen"
  std::string page;    // asset path without the leading slash: "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool visible = true;
  bool maximized = false;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool file_drop = true;
  std::string background = "#1E1E1E";
  bool dark = true;
  // Application commands this window may call; empty means every one.
  std::vector<std::string> allowed_app_commands;
  // Plug-in commands ("plugin:dialog|open") this window may call.
  std::vector<std::string> allowed_plugin_commands;
};

struct HostConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  const AssetTable* assets = nullptr;
};

// The arguments of one call from a page: a JSON value (normally an object)
// or a raw byte payload.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Answers one call exactly once; later calls of resolve/reject are ignored.
// May be moved to and used from any thread.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string json_text)>;
  Responder() = default;
  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();  // an unanswered call is rejected with "request dropped"

  void resolve(const nlohmann::ordered_json& value);
  // Resolves with JSON text as it is; the text must be one JSON value.
  void resolve_json_text(std::string json_text);
  void reject(const nlohmann::ordered_json& value);
  [[nodiscard]] bool answered() const { return !deliver_; }

 private:
  Deliver deliver_;
};

struct Request {
  std::string command;
  std::string window;  // label of the calling window
  Payload payload;
  Responder responder;
};

// Handles an application command. Returns false when the name is not a
// command of the application; the request is then still unanswered and the
// host rejects it with "Command <name> not found".
using CommandHandler = std::function<bool(Request&)>;

// A plug-in command ("plugin:clipboard|read_text"): it answers through the
// request's responder, now or later from any thread.
using PluginCommand = std::function<void(Request&)>;

// A window's picture: 8-bit red, green, blue and alpha, rows top to bottom.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the application asks of the host; every method may be called from
// any thread (calls are marshalled to the host's main loop where needed).
class Host {
 public:
  virtual ~Host() = default;

  virtual void set_command_handler(CommandHandler handler) = 0;
  // Runs once on the main loop when the windows exist, before any page can
  // call a command.
  virtual void set_setup_hook(std::function<void()> hook) = 0;
  // Called on the main loop for each run event ("exit-requested", "exit").
  virtual void set_run_event_handler(std::function<void(std::string_view)> handler) = 0;
  // Adds a plug-in command that the application implements (the updater's);
  // call it before run(). The window grants still decide who may call it.
  // False when this host takes no plug-ins from outside.
  virtual bool add_plugin(std::string name, PluginCommand command) {
    (void)name;
    (void)command;
    return false;
  }

  // Sends an event with a JSON payload to every page's listeners.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Window operations by label; false when there is no such window or the
  // operation failed.
  virtual bool has_window(std::string_view label) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual bool close_window(std::string_view label) = 0;
  virtual bool is_window_visible(std::string_view label) = 0;
  // Runs `then` once the window is on the screen with its page (a window
  // asked to show may wait for its page's first paint), from the host's
  // main loop; at once when it is there already, when there is no such
  // window, or on a host whose windows are not its own to show (the default
  // here). A window that goes before it shows runs `then` as it goes.
  virtual void when_window_shown(std::string_view label, std::function<void()> then) {
    (void)label;
    then();
  }

  // The picture of a window as it draws itself, at its size, whatever lies
  // over it on the screen (on any thread). Nothing when this host shows no
  // windows of its own (the loopback one: its pages are in a browser).
  virtual std::optional<std::expected<WindowImage, std::string>> window_image(std::string_view label) {
    (void)label;
    return std::nullopt;
  }

  // Runs a function on the host's main loop.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Enters the main loop; returns the exit code when the application ends.
  virtual int run() = 0;
  // Ends the main loop with an exit code (from any thread).
  virtual void exit(int code) = 0;
};

}  // namespace velka::platform
