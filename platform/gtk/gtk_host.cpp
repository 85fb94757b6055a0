// The GTK3 + WebKitGTK host: windows, the custom scheme that serves the
// embedded assets, the script-message bridge and the main-loop queue.
#include "gtk_host_impl.hpp"

#include <velka/platform/process.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace velka::platform::gtk {
namespace {

constexpr const char* kScheme = "velka";
constexpr const char* kOrigin = "velka://app/";
constexpr const char* kMessageHandler = "velka";

void log_line(const std::string& text) { std::fprintf(stderr, "velka gtk host: %s\n", text.c_str()); }

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --- signal handlers -------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkHost*>(data)->serve(request);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    log_line("dropped a message from window \"" + window->config->label + "\": not a text");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  window->host->receive(*window, message);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkHost* host = window->host;
  std::string label = window->config->label;
  host->post_to_main([host, label] { host->request_close(label); });
  return TRUE;  // the host decides; the widget is destroyed by request_close
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkHost* host = window->host;
  std::string label = window->config->label;
  host->post_to_main([host, label] { host->request_close(label); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) ++static_cast<Window*>(data)->page;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Window*>(data)->last_press =
        PointerPress{event->button, gint(event->x_root), gint(event->y_root), event->time};
  }
  return FALSE;
}

// A drag from another program (no source widget in this process) that
// carries a list of files or links.
bool external_uri_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  static const GdkAtom kUriList = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == kUriList) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!external_uri_drag(context)) return FALSE;
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;  // handled: the web view never sees the drag
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!external_uri_drag(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*, guint,
                           guint time, gpointer) {
  if (!external_uri_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gtk_drag_finish(context, FALSE, FALSE, time);
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (external_uri_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  static_cast<GtkHost*>(data)->automation_started(session);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkHost*>(data)->automation_view();
}

}  // namespace

// --- main-loop queue ---------------------------------------------------------

bool MainQueue::post(std::function<void()> fn) {
  bool queued = false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      queue_.push_back(std::move(fn));
      queued = true;
      wake = !std::exchange(wake_pending_, true);
    }
  }
  if (!queued) return false;  // closed: `fn` is dropped on return, outside the lock
  if (wake) {
    // Always a new source, also on the main thread: posting never runs
    // anything in the caller's stack.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    if (closed_) return;
    batch.swap(queue_);
  }
  for (auto& fn : batch) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) break;
    }
    fn();
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed here, outside the lock: a dropped Responder answers into the
  // closed queue.
}

// --- the host ----------------------------------------------------------------

GtkHost::GtkHost(const HostConfig& config, const GtkHostOptions& options) : config_(config), options_(options) {
  // Named now, before anything can replace the program file.
  (void)program_path();
}

GtkHost::~GtkHost() {
  queue_->close();
  for (auto& [label, window] : windows_) closed_.push_back(std::move(window));
  windows_.clear();
  for (auto& window : closed_) {
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    gtk_widget_destroy(window->window);
    if (window->offscreen != nullptr) gtk_widget_destroy(window->offscreen);
    g_object_unref(window->content);
  }
  closed_.clear();
  if (session_ != nullptr) {
    g_signal_handlers_disconnect_by_data(session_, this);
    g_object_remove_weak_pointer(G_OBJECT(session_), reinterpret_cast<gpointer*>(&session_));
  }
  if (context_ != nullptr) {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
}

std::expected<void, std::string> GtkHost::create() {
  if (config_.windows.empty()) return std::unexpected("the configuration has no window");
  for (auto it = config_.windows.begin(); it != config_.windows.end(); ++it) {
    if (it->label.empty()) return std::unexpected("a window has no label");
    if (std::any_of(config_.windows.begin(), it, [&](const WindowConfig& w) { return w.label == it->label; })) {
      return std::unexpected("two windows are labelled \"" + it->label + "\"");
    }
  }
  if (router_.window("main") == nullptr) return std::unexpected("the configuration has no window \"main\"");

  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  if (std::any_of(config_.windows.begin(), config_.windows.end(), [](const WindowConfig& w) { return w.dark; })) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  for (const WindowConfig& config : config_.windows) {
    if (auto made = create_window(config); !made) return made;
  }
  register_plugins(router_, *this);
  return {};
}

std::expected<void, std::string> GtkHost::create_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  Window* w = window.get();
  w->host = this;
  w->config = &config;

  w->content = webkit_user_content_manager_new();
  g_signal_connect(w->content, "script-message-received::velka", G_CALLBACK(on_script_message), w);
  if (!webkit_user_content_manager_register_script_message_handler(w->content, kMessageHandler)) {
    g_object_unref(w->content);
    return std::unexpected("cannot register the script-message handler of window \"" + config.label + "\"");
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                             //
                                         "web-context", context_,                          //
                                         "user-content-manager", w->content,               //
                                         "settings", settings,                             //
                                         "is-controlled-by-automation", gboolean(options_.automation),
                                         nullptr));
  g_object_unref(settings);

  GdkRGBA background;
  if (!gdk_rgba_parse(&background, config.background.c_str())) {
    log_line("window \"" + config.label + "\": background \"" + config.background + "\" is no colour, using black");
    background = GdkRGBA{0, 0, 0, 1};
  }
  webkit_web_view_set_background_color(w->view, &background);

  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  if (!config.file_drop) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
  }

  GtkWindow* gw = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(gw);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, config.width, config.height);
  if (config.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_size->first;
    geometry.min_height = config.min_size->second;
    gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
  if (config.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(gw);
  g_signal_connect(gw, "delete-event", G_CALLBACK(on_delete), w);
  gtk_widget_show(GTK_WIDGET(w->view));
  if (config.visible) {
    gtk_container_add(GTK_CONTAINER(gw), GTK_WIDGET(w->view));
    gtk_widget_show(w->window);
  } else {
    w->offscreen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(w->offscreen), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(w->offscreen), GTK_WIDGET(w->view));
    gtk_widget_show(w->offscreen);
  }

  windows_.emplace(config.label, std::move(window));
  return {};
}

void GtkHost::set_command_handler(CommandHandler handler) {
  auto shared = std::make_shared<CommandHandler>(std::move(handler));
  call_on_main([this, shared] {
    router_.set_command_handler(std::move(*shared));
    return true;
  });
}

void GtkHost::set_setup_hook(std::function<void()> hook) {
  auto shared = std::make_shared<std::function<void()>>(std::move(hook));
  call_on_main([this, shared] {
    setup_hook_ = std::move(*shared);
    return true;
  });
}

void GtkHost::set_run_event_handler(std::function<void(std::string_view)> handler) {
  auto shared = std::make_shared<std::function<void(std::string_view)>>(std::move(handler));
  call_on_main([this, shared] {
    run_event_handler_ = std::move(*shared);
    return true;
  });
}

bool GtkHost::add_plugin(std::string name, PluginCommand command) {
  auto shared = std::make_shared<std::pair<std::string, PluginCommand>>(std::move(name), std::move(command));
  return call_on_main([this, shared] {
    router_.add_plugin(std::move(shared->first), std::move(shared->second));
    return true;
  });
}

void GtkHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string script = "window.__velka_event && window.__velka_event(" + json_text(std::string(event)) + ", " +
                       json_text(payload) + ");";
  queue_->post([this, script = std::move(script)] {
    for (auto& [label, window] : windows_) evaluate(window->view, script);
  });
}

Window* GtkHost::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkHost::call_on_main(std::function<bool()> fn) {
  if (on_main_thread()) return fn();
  struct Wait {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool result = false;
  };
  // Wakes the caller when the queued function has run or has been dropped.
  struct Notify {
    explicit Notify(std::shared_ptr<Wait> w) : wait(std::move(w)) {}
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    std::shared_ptr<Wait> wait;
    ~Notify() {
      {
        std::lock_guard lock(wait->mutex);
        wait->done = true;
      }
      wait->done_cv.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
  auto notify = std::make_shared<Notify>(wait);
  const bool queued = queue_->post([fn = std::move(fn), notify, wait] {
    const bool result = fn();
    std::lock_guard lock(wait->mutex);
    wait->result = result;
  });
  notify.reset();
  if (!queued) return false;
  std::unique_lock lock(wait->mutex);
  wait->done_cv.wait(lock, [&] { return wait->done; });
  return wait->result;
}

bool GtkHost::has_window(std::string_view label) {
  return call_on_main([this, label = std::string(label)] { return find(label) != nullptr; });
}

namespace {

// Moves a web view from one container to another, keeping it alive.
void move_view(WebKitWebView* view, GtkWidget* from, GtkWidget* to) {
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(from), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(to), GTK_WIDGET(view));
  g_object_unref(view);
}

}  // namespace

bool GtkHost::show_window(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    Window* w = find(label);
    if (w == nullptr) return false;
    if (w->offscreen != nullptr) {
      move_view(w->view, w->offscreen, w->window);
      gtk_widget_destroy(w->offscreen);
      w->offscreen = nullptr;
    }
    gtk_widget_show(w->window);
    return true;
  });
}

bool GtkHost::hide_window(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    Window* w = find(label);
    if (w == nullptr) return false;
    gtk_widget_hide(w->window);
    if (w->offscreen == nullptr) {
      w->offscreen = gtk_offscreen_window_new();
      GtkAllocation size{};
      gtk_widget_get_allocation(GTK_WIDGET(w->view), &size);
      gtk_window_set_default_size(GTK_WINDOW(w->offscreen), std::max(size.width, 1), std::max(size.height, 1));
      move_view(w->view, w->window, w->offscreen);
      gtk_widget_show(w->offscreen);
    }
    return true;
  });
}

bool GtkHost::focus_window(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    Window* w = find(label);
    if (w == nullptr) return false;
    gtk_window_present(GTK_WINDOW(w->window));
    return true;
  });
}

bool GtkHost::close_window(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    if (find(label) == nullptr) return false;
    request_close(label);
    return true;
  });
}

bool GtkHost::is_window_visible(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    Window* w = find(label);
    return w != nullptr && gtk_widget_get_visible(w->window);
  });
}

void GtkHost::post_to_main(std::function<void()> fn) { queue_->post(std::move(fn)); }

void GtkHost::request_close(std::string_view label) {
  if (label == "main") {
    begin_exit(0);
    return;
  }
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<Window> window = std::move(it->second);
  windows_.erase(it);
  bury(std::move(window));
}

void GtkHost::bury(std::unique_ptr<Window> window) {
  // No more calls or closes from this window; its widgets go on the next
  // turn of the loop, outside whatever signal of theirs brought us here.
  g_signal_handlers_disconnect_by_data(window->content, window.get());
  g_signal_handlers_disconnect_by_data(window->view, window.get());
  g_signal_handlers_disconnect_by_data(window->window, window.get());
  gtk_widget_hide(window->window);
  closed_.push_back(std::move(window));
  queue_->post([this] {
    for (auto& w : closed_) {
      gtk_widget_destroy(w->window);
      if (w->offscreen != nullptr) gtk_widget_destroy(w->offscreen);
      g_object_unref(w->content);
    }
    closed_.clear();
  });
}

void GtkHost::begin_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (run_event_handler_) run_event_handler_("exit-requested");
  if (run_event_handler_) run_event_handler_("exit");
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void GtkHost::exit(int code) {
  if (on_main_thread()) {
    begin_exit(code);
  } else {
    queue_->post([this, code] { begin_exit(code); });
  }
}

void GtkHost::start() {
  if (std::exchange(started_, true)) return;
  if (setup_hook_) setup_hook_();
  for (auto& [label, window] : windows_) {
    std::string page = window->config->page;
    if (page.starts_with('/')) page.erase(0, 1);
    webkit_web_view_load_uri(window->view, (kOrigin + page).c_str());
  }
}

int GtkHost::run() {
  if (!on_main_thread()) {
    log_line("run() called outside the thread that created the host");
    return 1;
  }
  if (std::exchange(ran_, true)) return exit_code_;
  loop_ = g_main_loop_new(nullptr, FALSE);
  start();
  if (!exiting_) g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  queue_->close();
  if (restart_) reexec();
  return exit_code_;
}

void GtkHost::reexec() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) {
    log_line("restart: cannot read the program's arguments");
    return;
  }
  // The program file as named at start: an update may have replaced it.
  log_line("restart: " + reexec_program(args));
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
  router_.route(Request{cmd->get<std::string>(), label, std::move(payload), std::move(responder)});
}

void GtkHost::answer(std::string_view label, std::uint64_t page, std::string_view id, bool ok,
                     std::string_view value) {
  Window* window = find(label);
  if (window == nullptr || window->page != page) return;  // closed or reloaded since
  std::string script = "window.__velka_answer && window.__velka_answer(";
  script.append(id).append(ok ? ", true, " : ", false, ").append(value).append(");");
  evaluate(window->view, script);
}

// --- automation --------------------------------------------------------------

void GtkHost::automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config_.product_name.c_str());
  std::array<guint64, 3> version{};
  std::size_t part = 0;
  for (char c : config_.version) {
    if (c == '.') {
      if (++part == version.size()) break;
    } else if (c >= '0' && c <= '9') {
      version[part] = version[part] * 10 + guint64(c - '0');
    } else {
      break;
    }
  }
  webkit_application_info_set_version(info, version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);

  if (session_ != nullptr) {
    g_signal_handlers_disconnect_by_data(session_, this);
    g_object_remove_weak_pointer(G_OBJECT(session_), reinterpret_cast<gpointer*>(&session_));
  }
  session_ = session;
  g_object_add_weak_pointer(G_OBJECT(session_), reinterpret_cast<gpointer*>(&session_));
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), this);
}

WebKitWebView* GtkHost::automation_view() {
  Window* main = find("main");
  return main != nullptr ? main->view : nullptr;
}

}  // namespace velka::platform::gtk

namespace velka::platform {

std::expected<std::unique_ptr<Host>, std::string> make_gtk_host(const HostConfig& config,
                                                                const GtkHostOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("no display: GTK cannot open one (DISPLAY or WAYLAND_DISPLAY unset or unreachable)");
  }
  auto host = std::make_unique<gtk::GtkHost>(config, options);
  if (auto made = host->create(); !made) return std::unexpected(made.error());
  return host;
}

}  // namespace velka::platform
