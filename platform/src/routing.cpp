// The routing both transports share: a page call's responder, the window
// permission check, the host's plug-in commands and the application's.
#include <velka/platform/routing.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <utility>

#include <support/base64.hpp>

namespace velka::platform {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

Responder::~Responder() {
  // A request destroyed unanswered is rejected here, so the page's promise settles instead of
  // hanging.
  if (deliver_) deliver_(false, nlohmann::json("request dropped").dump());
}

void Responder::resolve(const nlohmann::ordered_json& value) {
  if (!deliver_) return;
  // The callback is taken out before it is called. A second answer, even one made from within the
  // callback, then finds nothing to call, and the destructor stays silent.
  auto deliver = std::exchange(deliver_, nullptr);
  // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw, after deliver_ has
  // already been cleared.
  deliver(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The text is passed on unparsed, so the caller must supply valid JSON.
void Responder::resolve_json_text(std::string json_text) {
  if (!deliver_) return;
  auto deliver = std::exchange(deliver_, nullptr);
  deliver(true, std::move(json_text));
}

void Responder::reject(const nlohmann::ordered_json& value) {
  if (!deliver_) return;
  auto deliver = std::exchange(deliver_, nullptr);
  deliver(false, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Router::Router(const HostConfig& config) : config_(config) {}

void Router::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

// The name is the full command that route looks up, such as "plugin:dialog|open". Adding the same
// name again replaces the earlier command.
void Router::add_plugin(std::string name, PluginCommand command) { plugins_[std::move(name)] = std::move(command); }

// The pointer leads into config_.windows and holds as long as that list is not changed; an unknown
// label gives null.
const WindowConfig* Router::window(std::string_view label) const {
  auto it = std::find_if(config_.windows.begin(), config_.windows.end(),
                         [&](const WindowConfig& w) { return w.label == label; });
  return it == config_.windows.end() ? nullptr : &*it;
}

bool Router::allowed(const WindowConfig& window, std::string_view command) const {
  const bool plugin = command.starts_with("plugin:");
  const auto& list = plugin ? window.allowed_plugin_commands : window.allowed_app_commands;
  // An empty list means opposite things for the two kinds: application commands are all allowed,
  // plug-in commands all refused. A first entry such as "ping" in the application list therefore
  // shuts out "echo".
  if (!plugin && list.empty()) return true;
  return std::find(list.begin(), list.end(), command) != list.end();
}

void Router::route(Request request) {
  const WindowConfig* win = window(request.window);
  // An unknown window gets the same answer as a forbidden command.
  if (win == nullptr || !allowed(*win, request.command)) {
    request.responder.reject("Command " + request.command + " not allowed by ACL");
    return;
  }
  if (request.command.starts_with("plugin:")) {
    auto it = plugins_.find(request.command);
    if (it == plugins_.end()) {
      request.responder.reject(request.command + ": not available in this build");
      return;
    }
    // The command answers through the request. If it neither answers nor moves the responder away,
    // the responder's destructor rejects the call when route returns.
    it->second(request);
    return;
  }
  // True means that the handler took the call, perhaps by moving the responder to another thread
  // for a later answer, so nothing more is sent here. After false, an answer already given also
  // stands.
  const bool handled = handler_ && handler_(request);
  if (!handled && !request.responder.answered()) {
    request.responder.reject("Command " + request.command + " not found");
  }
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto bytes = support::base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

const char* const kBridgePath = "/__velka/bridge.js";

// The script must run before page code that uses window.__velka; a second run returns at once.
// With the webkit message handler, invoke posts a numbered message and keeps its promise in
// pending until the host calls __velka_answer with that number. Otherwise it posts to /invoke, and
// events arrive through /events.
std::string_view bridge_script() {
  // Binary arguments travel as base64 under "raw", others as JSON under "args". toBase64 works in
  // chunks because apply passes each byte as an argument and engines limit their number: 70000
  // bytes go as 32768, 32768 and 4464. deliver walks a copy of the listener set, so callbacks may
  // add or remove listeners, and it rethrows a callback's error from a timer so that the remaining
  // ones still run.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__velka) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velka;
  const label = /\/splashscreen\.html$/.test(location.pathname) ? 'splashscreen' : 'main';
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function envelope(cmd, args) {
    if (args instanceof ArrayBuffer) return { cmd, raw: toBase64(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { cmd, raw: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { cmd, args: args === undefined ? {} : args };
  }
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of Array.from(set)) {
      try { callback({ event, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  let invoke;
  if (handler) {
    window.__velka_answer = (id, ok, value) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    };
    window.__velka_event = (event, payload) => deliver(event, payload);
    // The window manager's close: true when the page takes it over (it
    // listens, and closes the window itself once it may), false when the
    // host should close at once.
    window.__velka_close_requested = () => {
      const set = listeners.get('window:close-requested');
      if (!set || set.size === 0) return false;
      deliver('window:close-requested', null);
      return true;
    };
    invoke = (cmd, args) => new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const message = envelope(cmd, args);
      message.id = id;
      handler.postMessage(JSON.stringify(message));
    });
  } else {
    invoke = async (cmd, args) => {
      const message = envelope(cmd, args);
      message.window = label;
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify(message),
      });
      const answer = await response.json();
      if (answer.ok) return answer.value;
      throw answer.value;
    };
    const source = new EventSource('/events');
    source.onmessage = (e) => {
      try {
        const data = JSON.parse(e.data);
        deliver(data.event, data.payload);
      } catch (_) { /* a damaged event is dropped */ }
    };
  }

  function listen(event, callback) {
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(callback);
    return () => { set.delete(callback); };
  }

  Object.defineProperty(window, '__velka', {
    value: Object.freeze({ invoke, listen, window: label, transport: handler ? 'webview' : 'loopback' }),
    writable: false,
    configurable: false,
  });
})();
)JS";
  // The view refers to a string literal, so it stays valid for the whole run of the program.
  return kScript;
}

}  // namespace velka::platform
