// The bridge between the host and its pages: the custom scheme that serves
// the embedded assets, the calls that come as script messages and their
// answers, the events sent to the pages, and the results of the host's own
// scripts.
#include "gtk_host_impl.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

namespace velka::platform::gtk {
namespace {

// Calls a page function whose text never changes with texts as its
// arguments. A script of its own for each answer and event (their JSON
// written into it) would be compiled each time, and the page's script
// engine keeps what it compiled, up to many megabytes, for scripts that
// never come again; this text is compiled once.
void call_page(WebKitWebView* view, std::string_view body,
               std::initializer_list<std::pair<const char*, std::string_view>> texts) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, text] : texts) {
    // A GVariant text is UTF-8 (JSON written by the bridge always is).
    gchar* copy = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
                      ? g_strndup(text.data(), text.size())
                      : g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    g_variant_builder_add(&arguments, "{sv}", name, g_variant_new_take_string(copy));
  }
  call_page_function(view, body, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr);
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments, const char* world,
                        GAsyncReadyCallback done, gpointer data) {
  if (arguments != nullptr) g_variant_ref_sink(arguments);
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), arguments,
                                                 world, nullptr, nullptr, done, data);
  if (arguments != nullptr) g_variant_unref(arguments);
}

ScriptResult::ScriptResult(GObject* view, GAsyncResult* result, Finish finish) {
  GError* error = nullptr;
  value_ = finish(WEBKIT_WEB_VIEW(view), result, &error);
  failed_ = error != nullptr;
  if (error != nullptr) g_error_free(error);
}

ScriptResult::~ScriptResult() {
  if (value_ != nullptr) g_object_unref(value_);
}

bool ScriptResult::is_true() const {
  return value_ != nullptr && jsc_value_is_boolean(value_) && jsc_value_to_boolean(value_);
}

void GtkHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  static constexpr std::string_view kEvent = "if (window.__velka_event) window.__velka_event(e, JSON.parse(p));";
  queue_->post([this, event = std::string(event), payload = json_text(payload)] {
    for (auto& [label, window] : windows_) call_page(window->view, kEvent, {{"e", event}, {"p", payload}});
    pages_busy();
  });
}

// --- the custom scheme -------------------------------------------------------

void GtkHost::serve(WebKitURISchemeRequest* request) {
  const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
  gchar* decoded = g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr);
  const std::string path = decoded != nullptr ? decoded : "";
  g_free(decoded);

  guint status = 200;
  const char* reason = "OK";
  std::string body;
  std::string type;
  if (!path.empty() && path == kBridgePath) {
    body = bridge_script();
    type = content_type_for(path);
  } else if (auto bytes = (config_.assets != nullptr && !path.empty()) ? config_.assets->read(path) : std::nullopt) {
    body = std::move(*bytes);
    type = content_type_for(path);
  } else {
    status = 404;
    reason = "Not Found";
    body = "Not found: " + path + "\n";
    type = "text/plain; charset=utf-8";
  }

  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- the command bridge ------------------------------------------------------

void GtkHost::receive(Window& window, std::string_view text) {
  const std::string& label = window.config->label;
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    log_line("dropped a message from window \"" + label + "\": not a JSON object");
    return;
  }
  auto id = message.find("id");
  if (id == message.end() || !(id->is_number_integer() || id->is_string())) {
    log_line("dropped a message from window \"" + label + "\": no call id");
    return;
  }

  std::string script_id = id->dump();
  Responder responder([queue = queue_, host = this, label, page = window.page, script_id](bool ok, std::string value) {
    queue->post([host, label, page, script_id, ok, value = std::move(value)] {
      host->answer(label, page, script_id, ok, value);
    });
  });

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    responder.reject("malformed call: no command name");
    return;
  }
  Payload payload = nlohmann::json::object();
  if (auto raw = message.find("raw"); raw != message.end()) {
    auto bytes = raw->is_string() ? decode_base64(raw->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) {
      responder.reject("malformed call: raw payload is not base64");
      return;
    }
    payload = std::move(*bytes);
  } else if (auto args = message.find("args"); args != message.end()) {
    payload = std::move(*args);
  }
  page_called(cmd->get_ref<const std::string&>());
  router_.route(Request{cmd->get<std::string>(), label, std::move(payload), std::move(responder)});
}

void GtkHost::answer(std::string_view label, std::uint64_t page, std::string_view id, bool ok,
                     std::string_view value) {
  Window* window = find(label);
  if (window == nullptr || window->page != page) return;  // closed or reloaded since
  static constexpr std::string_view kAnswer =
      "if (window.__velka_answer) window.__velka_answer(JSON.parse(i), o === 'true', JSON.parse(v));";
  call_page(window->view, kAnswer, {{"i", id}, {"o", ok ? "true" : "false"}, {"v", value}});
  pages_busy();
}

}  // namespace velka::platform::gtk
