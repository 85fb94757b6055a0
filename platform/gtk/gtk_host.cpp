// The GTK3 + WebKitGTK host: windows, the custom scheme that serves the
// embedded assets, the script-message bridge and the main-loop queue.
#include "gtk_host_impl.hpp"

#include <velka/platform/process.hpp>

#include <gdk/gdkx.h>
// After gdkx.h, which brings Xlib.
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace velka::platform::gtk {
namespace {

// Whether the window is on the screen with its page.
bool on_screen(const Window& w) {
  return gtk_widget_get_visible(w.window) && gtk_widget_get_mapped(w.window) && !w.concealed && !w.veiled &&
         w.offscreen == nullptr;
}

// A source attached on one thread and dispatched by the main loop: GLib
// orders the two (under the context's lock), but it is not built with
// ThreadSanitizer, which cannot see that and would take what the posting
// thread wrote for the callback's data as a race with the callback. The
// order is told to it here; nothing else is hidden.
void handed_to_main_loop([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(data);
#endif
}
void taken_on_main_loop([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#endif
}

constexpr const char* kScheme = "velka";
constexpr const char* kOrigin = "velka://app/";
constexpr const char* kMessageHandler = "velka";

void log_line(const std::string& text) { std::fprintf(stderr, "velka gtk host: %s\n", text.c_str()); }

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
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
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
  host->post_to_main([host, label] { host->request_user_close(label); });
  return TRUE;  // the host decides; the widget is destroyed by request_close
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkHost* host = window->host;
  std::string label = window->config->label;
  host->post_to_main([host, label] { host->request_close(label); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    ++window->page;
    window->painted = false;
    window->loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window->loaded = true;
    window->host->page_loaded(*window);
  }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Window*>(data)->last_press =
        PointerPress{event->button, gint(event->x_root), gint(event->y_root), event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& press = static_cast<Window*>(data)->last_press;
  if (press && press->button == event->button) press->released = true;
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

// The work area of the monitor a window opens on (the primary one, or the
// first), in the display's logical pixels: with a large display scale (a
// 1280-pixel screen at 400 % is 320 wide) it can be smaller than a
// window's least size.
std::optional<GdkRectangle> work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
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
    handed_to_main_loop(self);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          taken_on_main_loop(data);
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
  if (close_timer_ != 0) g_source_remove(close_timer_);
  for (auto& [label, window] : windows_) closed_.push_back(std::move(window));
  windows_.clear();
  for (auto& window : closed_) {
    if (window->reveal_timer != 0) g_source_remove(window->reveal_timer);
    remove_resize_edges(*window);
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

  conceal_ = GDK_IS_X11_DISPLAY(gdk_display_get_default());
  assistive_ = std::make_unique<AssistiveWatch>([this](bool active) { emit("a11y:state", {{"active", active}}); });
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
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);
  if (!config.file_drop) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
  }

  GtkWindow* gw = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(gw);
  gtk_window_set_title(gw, config.title.c_str());
  // The window's role is its label, so that a window manager (and a test)
  // can tell the windows apart while their titles are alike.
  gtk_window_set_role(gw, config.label.c_str());
  // Neither the size nor the least size goes beyond the work area: a window
  // wider or higher than the screen would put its own controls off it, where
  // the page, which reflows to any width, has no way to bring them back.
  const std::optional<GdkRectangle> area = work_area();
  const auto fit = [&](int size, bool across) {
    return area ? std::min(size, across ? area->width : area->height) : size;
  };
  const int width = fit(config.width, true);
  const int height = fit(config.height, false);
  gtk_window_set_default_size(gw, width, height);
  if (config.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = fit(config.min_size->first, true);
    geometry.min_height = fit(config.min_size->second, false);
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
  add_resize_edges(*w);
  gtk_widget_show(GTK_WIDGET(w->view));
  if (conceal_) {
    // Every window starts concealed; a visible one shows once its page has
    // painted.
    gtk_container_add(GTK_CONTAINER(gw), GTK_WIDGET(w->view));
    conceal(*w);
    w->show_when_painted = config.visible;
  } else if (config.visible) {
    gtk_container_add(GTK_CONTAINER(gw), GTK_WIDGET(w->view));
    veil(*w);
    gtk_widget_show(w->window);
    wait_to_reveal(*w);
  } else {
    w->offscreen = gtk_offscreen_window_new();
    // Laid out at the size the window will show with.
    gtk_window_set_default_size(GTK_WINDOW(w->offscreen), width, height);
    gtk_container_add(GTK_CONTAINER(w->offscreen), GTK_WIDGET(w->view));
    gtk_widget_show(w->offscreen);
  }
  // Once the view is in its window: its accessible, made now, takes the
  // window's as its parent (one made before has none, and a screen reader
  // takes it for an object that is gone).
  lend_widget_states(GTK_WIDGET(w->view));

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
  static constexpr std::string_view kEvent = "if (window.__velka_event) window.__velka_event(e, JSON.parse(p));";
  queue_->post([this, event = std::string(event), payload = json_text(payload)] {
    for (auto& [label, window] : windows_) call_page(window->view, kEvent, {{"e", event}, {"p", payload}});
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
    return w != nullptr && show(*w);
  });
}

// How long a window asked to show waits for its page's first paint; a page
// that has not painted by then is shown as it is.
constexpr guint kRevealWaitMs = 5'000;

bool GtkHost::show(Window& w) {
  if (w.concealed) {
    if (w.painted) {
      reveal(w);
    } else {
      w.show_when_painted = true;
      wait_to_reveal(w);
    }
    return true;
  }
  if (w.offscreen != nullptr) {
    move_view(w.view, w.offscreen, w.window);
    gtk_widget_destroy(w.offscreen);
    w.offscreen = nullptr;
    veil(w);
  }
  gtk_widget_show(w.window);
  if (w.veiled) {
    probe_veiled(w);
    wait_to_reveal(w);
  }
  return true;
}

namespace {

void probe_later(Window* w);

// While veiled, what the window drew is wiped: the compositor gets a fully
// transparent buffer of the window's size. The first such draw tells that
// the compositor has given the window its size: the page is asked then.
gboolean on_veil_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->veiled) return FALSE;
  if (!w->veil_drawn) {
    w->veil_drawn = true;
    probe_later(w);
  }
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void on_veil_realize(GtkWidget* widget, gpointer data) {
  if (!static_cast<Window*>(data)->veiled) return;
  cairo_region_t* nothing = cairo_region_create();
  gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), nothing, 0, 0);
  cairo_region_destroy(nothing);
}

void on_veil_size(GtkWidget*, GdkRectangle*, gpointer data);
gboolean on_veil_map(GtkWidget*, GdkEvent*, gpointer data);

GtkCssProvider* veil_style() {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    // No opaque region is announced for a window without a background:
    // the compositor blends it, so that its transparent pixels show what
    // lies below.
    gtk_css_provider_load_from_data(p, "window.velka-veiled { background: none; }", -1, nullptr);
    return p;
  }();
  return provider;
}

}  // namespace

void GtkHost::veil(Window& w) {
  if (w.veiled) return;
  GtkWidget* widget = w.window;
  if (g_object_get_data(G_OBJECT(widget), "velka-veil") == nullptr) {
    g_object_set_data(G_OBJECT(widget), "velka-veil", GINT_TO_POINTER(1));
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
    if (rgba != nullptr && !gtk_widget_get_realized(widget)) gtk_widget_set_visual(widget, rgba);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(veil_style()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect_after(widget, "draw", G_CALLBACK(on_veil_draw), &w);
    g_signal_connect_after(widget, "realize", G_CALLBACK(on_veil_realize), &w);
    g_signal_connect_after(w.view, "size-allocate", G_CALLBACK(on_veil_size), &w);
    g_signal_connect_after(widget, "map-event", G_CALLBACK(on_veil_map), &w);
  }
  w.veiled = true;
  w.veil_drawn = false;
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "velka-veiled");
  if (GdkWindow* window = gtk_widget_get_window(widget)) {
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(window, nothing, 0, 0);
    cairo_region_destroy(nothing);
  }
}

void GtkHost::unveil(Window& w) {
  if (!w.veiled) return;
  if (w.reveal_timer != 0) {
    g_source_remove(w.reveal_timer);
    w.reveal_timer = 0;
  }
  w.veiled = false;
  gtk_style_context_remove_class(gtk_widget_get_style_context(w.window), "velka-veiled");
  if (GdkWindow* window = gtk_widget_get_window(w.window)) gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
  gtk_widget_queue_draw(w.window);
  if (on_screen(w)) shown_on_screen(w);
}

namespace {

struct VeilProbe {
  std::shared_ptr<MainQueue> queue;
  GtkHost* host;
  std::string label;
  std::uint64_t page;
  std::uint64_t probe;
};

void on_veil_probe(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<VeilProbe> probe(static_cast<VeilProbe*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  int width = -1, height = -1;
  if (value != nullptr && jsc_value_is_array(value)) {
    JSCValue* w = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* h = jsc_value_object_get_property_at_index(value, 1);
    width = jsc_value_to_int32(w);
    height = jsc_value_to_int32(h);
    g_object_unref(w);
    g_object_unref(h);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  probe->queue->post([host = probe->host, label = std::move(probe->label), page = probe->page, n = probe->probe,
                      width, height] { host->veil_probed(label, page, n, width, height); });
}

// A new size, or the window on the screen, while veiled: the page is asked
// again, at this size.
void probe_later(Window* w) {
  if (!w->veiled || !w->loaded) return;
  w->host->post_to_main([host = w->host, label = w->config->label] {
    if (Window* window = host->find(label)) host->probe_veiled(*window);
  });
}

void on_veil_size(GtkWidget*, GdkRectangle*, gpointer data) { probe_later(static_cast<Window*>(data)); }

gboolean on_veil_map(GtkWidget*, GdkEvent*, gpointer data) {
  probe_later(static_cast<Window*>(data));
  return FALSE;
}

}  // namespace

void GtkHost::probe_veiled(Window& w) {
  // Asked once the page has loaded and the window is on the screen, at the
  // size it got there (GTK draws it first once the compositor has given
  // that size).
  if (!w.veiled || !w.loaded || !w.veil_drawn || !gtk_widget_get_mapped(w.window)) return;
  // Two animation frames: the second one runs once the first has been
  // drawn and handed to the window.
  static constexpr std::string_view kProbe =
      "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame("
      "() => done([innerWidth, innerHeight]))));";
  webkit_web_view_call_async_javascript_function(
      w.view, kProbe.data(), gssize(kProbe.size()), nullptr, nullptr, nullptr, nullptr, on_veil_probe,
      new VeilProbe{queue_, this, w.config->label, w.page, ++w.veil_probe});
}

void GtkHost::veil_probed(std::string_view label, std::uint64_t page, std::uint64_t probe, int width, int height) {
  Window* w = find(label);
  if (w == nullptr || !w->veiled || w->page != page || w->veil_probe != probe) return;
  GtkWidget* view = GTK_WIDGET(w->view);
  if (width == gtk_widget_get_allocated_width(view) && height == gtk_widget_get_allocated_height(view)) {
    unveil(*w);
  } else {
    probe_veiled(*w);  // laid out for an older size still
  }
}

void GtkHost::conceal(Window& w) {
  GtkWindow* gw = GTK_WINDOW(w.window);
  // Out of the window manager's lists and focus while it is not seen.
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_skip_pager_hint(gw, TRUE);
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_focus_on_map(gw, FALSE);
  // Shaped on its own X window before it is mapped, so that not one frame
  // of it reaches the screen.
  gtk_widget_realize(w.window);
  GdkWindow* x_window = gtk_widget_get_window(w.window);
  cairo_region_t* nothing = cairo_region_create();
  gdk_window_shape_combine_region(x_window, nothing, 0, 0);
  gdk_window_input_shape_combine_region(x_window, nothing, 0, 0);
  cairo_region_destroy(nothing);
  // GDK may send its shape after the map; the server has this one first.
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(x_window));
  const ::Window xid = gdk_x11_window_get_xid(x_window);
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XShapeCombineRectangles(display, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XFlush(display);
  gtk_widget_show(w.window);
  w.concealed = true;
}

void GtkHost::wait_to_reveal(Window& w) {
  if (w.reveal_timer != 0) return;
  struct Wait {
    GtkHost* host;
    std::string label;
  };
  w.reveal_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kRevealWaitMs,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (Window* window = wait->host->find(wait->label)) {
          window->reveal_timer = 0;
          if (window->concealed && window->show_when_painted) wait->host->reveal(*window);
          if (window->veiled) wait->host->unveil(*window);
        }
        return G_SOURCE_REMOVE;
      },
      new Wait{this, w.config->label}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void GtkHost::reveal(Window& w) {
  if (w.reveal_timer != 0) {
    g_source_remove(w.reveal_timer);
    w.reveal_timer = 0;
  }
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_set_skip_taskbar_hint(gw, w.config->skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, w.config->skip_taskbar);
  gtk_window_set_accept_focus(gw, TRUE);
  gtk_window_set_focus_on_map(gw, TRUE);
  GdkWindow* x_window = gtk_widget_get_window(w.window);
  gdk_window_shape_combine_region(x_window, nullptr, 0, 0);
  gdk_window_input_shape_combine_region(x_window, nullptr, 0, 0);
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(x_window));
  const ::Window xid = gdk_x11_window_get_xid(x_window);
  XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
  XShapeCombineMask(display, xid, ShapeInput, 0, 0, None, ShapeSet);
  // Drawn now from what the web view holds, not on a later turn of the
  // loop: the screen gets the page with the window.
  gdk_window_invalidate_rect(x_window, nullptr, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(x_window, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gdk_display_flush(gdk_window_get_display(x_window));
  w.concealed = false;
  w.show_when_painted = false;
  if (std::exchange(w.focus_when_shown, false)) gtk_window_present(gw);
  if (on_screen(w)) shown_on_screen(w);
}

namespace {

struct PaintProbe {
  std::shared_ptr<MainQueue> queue;
  GtkHost* host;
  std::string label;
  std::uint64_t page;
};

void on_paint_probe(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PaintProbe> probe(static_cast<PaintProbe*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    g_error_free(error);
    return;  // a page that went away; its successor sends a probe of its own
  }
  probe->queue->post([host = probe->host, label = std::move(probe->label), page = probe->page] {
    host->page_painted(label, page);
  });
}

}  // namespace

void GtkHost::page_loaded(Window& window) {
  if (window.veiled) {
    probe_veiled(window);
    wait_to_reveal(window);
    return;
  }
  if (!window.concealed) return;
  // Two animation frames: the second one runs once the first has been
  // drawn and handed to the window.
  static constexpr std::string_view kProbe =
      "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";
  webkit_web_view_call_async_javascript_function(
      window.view, kProbe.data(), gssize(kProbe.size()), nullptr, nullptr, nullptr, nullptr, on_paint_probe,
      new PaintProbe{queue_, this, window.config->label, window.page});
}

void GtkHost::page_painted(std::string_view label, std::uint64_t page) {
  Window* w = find(label);
  if (w == nullptr || w->page != page) return;
  w->painted = true;
  if (w->concealed && w->show_when_painted) reveal(*w);
}

bool GtkHost::hide_window(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    Window* w = find(label);
    if (w == nullptr) return false;
    if (conceal_) {
      if (!w->concealed) conceal(*w);
      w->show_when_painted = false;
      w->focus_when_shown = false;
      return true;
    }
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
    if (w->concealed) {
      // Focused when it shows.
      w->focus_when_shown = w->show_when_painted;
      return true;
    }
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

namespace {

// Whether the X server shows the window: mapped, and so are the frame the
// window manager put it in and every window above. GTK takes a window as
// mapped once it has asked for the map; the window manager maps it some
// time later.
bool server_shows(const Window& w) {
  GdkWindow* x_window = gtk_widget_get_window(w.window);
  if (x_window == nullptr || !GDK_IS_X11_WINDOW(x_window)) return true;
  XWindowAttributes attributes{};
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(x_window));
  gdk_x11_display_error_trap_push(gdk_window_get_display(x_window));
  const Status got = XGetWindowAttributes(display, gdk_x11_window_get_xid(x_window), &attributes);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(x_window));
  return got == 0 || attributes.map_state == IsViewable;
}

// How often, and how long at most, a window the server does not show yet
// is looked at again before what waits for it runs anyway.
constexpr guint kServerShowsPollMs = 5;
constexpr gint64 kServerShowsWaitUs = 2'000'000;

struct ServerShowsWait {
  GtkHost* host;
  std::string label;
  gint64 deadline;
};

gboolean on_server_shows_poll(gpointer data) {
  auto* wait = static_cast<ServerShowsWait*>(data);
  Window* window = wait->host->find(wait->label);
  if (window == nullptr) return G_SOURCE_REMOVE;
  if (!server_shows(*window) && g_get_monotonic_time() < wait->deadline) return G_SOURCE_CONTINUE;
  wait->host->run_on_shown(*window);
  return G_SOURCE_REMOVE;
}

void on_shown_paint(GdkFrameClock*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Run from the loop, outside the frame clock's signal, once the server
  // has the window on the screen too.
  w->host->post_to_main([host = w->host, label = w->config->label] {
    Window* window = host->find(label);
    if (window == nullptr) return;
    if (server_shows(*window)) {
      host->run_on_shown(*window);
      return;
    }
    g_timeout_add_full(G_PRIORITY_DEFAULT, kServerShowsPollMs, on_server_shows_poll,
                       new ServerShowsWait{host, label, g_get_monotonic_time() + kServerShowsWaitUs},
                       [](gpointer data) { delete static_cast<ServerShowsWait*>(data); });
  });
  g_signal_handler_disconnect(w->shown_clock, std::exchange(w->shown_paint, 0));
  w->shown_clock = nullptr;
}

}  // namespace

void GtkHost::when_window_shown(std::string_view label, std::function<void()> then) {
  post_to_main([this, label = std::string(label), then = std::move(then)]() mutable {
    Window* w = find(label);
    if (w == nullptr) {
      then();
      return;
    }
    w->on_shown.push_back(std::move(then));
    if (on_screen(*w)) shown_on_screen(*w);
  });
}

void GtkHost::shown_on_screen(Window& w) {
  if (w.on_shown.empty() || w.shown_paint != 0) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(w.window);
  if (clock == nullptr) {
    run_on_shown(w);
    return;
  }
  // The frame that follows: by then the window's page has gone to the
  // screen (the compositor has it before anything that is asked after it).
  w.shown_clock = clock;
  w.shown_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(on_shown_paint), &w);
  gtk_widget_queue_draw(w.window);
}

void GtkHost::run_on_shown(Window& w) {
  if (w.shown_paint != 0) g_signal_handler_disconnect(w.shown_clock, std::exchange(w.shown_paint, 0));
  w.shown_clock = nullptr;
  for (auto& then : std::exchange(w.on_shown, {})) then();
}

bool GtkHost::is_window_visible(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    Window* w = find(label);
    return w != nullptr && gtk_widget_get_visible(w->window) && !w->concealed && !w->veiled;
  });
}

namespace {

// The web view drawn as the window shows it: the frame the page last
// handed to the window, nothing of what lies over the window on the screen.
std::expected<WindowImage, std::string> draw_view(Window& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  if (!gtk_widget_get_realized(view) || w.concealed || w.offscreen != nullptr) {
    return std::unexpected("the window \"" + w.config->label + "\" is not shown");
  }
  const int width = gtk_widget_get_allocated_width(view);
  const int height = gtk_widget_get_allocated_height(view);
  if (width <= 0 || height <= 0) return std::unexpected("the window \"" + w.config->label + "\" has no size");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::unexpected("no memory for a picture of " + std::to_string(width) + " x " + std::to_string(height));
  }
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  WindowImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < height; ++row) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + std::size_t(row) * std::size_t(stride));
    std::uint8_t* out = &image.rgba[std::size_t(row) * std::size_t(width) * 4];
    for (int col = 0; col < width; ++col, out += 4) {
      // Premultiplied native-endian ARGB to straight RGBA.
      const std::uint32_t p = in[col];
      const std::uint32_t a = p >> 24;
      auto channel = [a](std::uint32_t c) -> std::uint8_t {
        return a == 0 ? 0 : std::uint8_t(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      out[0] = channel((p >> 16) & 0xff);
      out[1] = channel((p >> 8) & 0xff);
      out[2] = channel(p & 0xff);
      out[3] = std::uint8_t(a);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace

std::optional<std::expected<WindowImage, std::string>> GtkHost::window_image(std::string_view label) {
  std::expected<WindowImage, std::string> image = std::unexpected(std::string("the studio is ending"));
  call_on_main([this, label = std::string(label), &image] {
    Window* w = find(label);
    image = w == nullptr ? std::unexpected("no window \"" + label + "\"") : draw_view(*w);
    return true;
  });
  return image;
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

namespace {

// How long the main page may take to say whether it takes a window
// manager's close over; a page that says nothing by then is hung, and the
// window closes.
constexpr guint kCloseAnswerMs = 10'000;

struct CloseQuestion {
  std::shared_ptr<MainQueue> queue;
  GtkHost* host;
  std::uint64_t ask;
};

void on_close_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseQuestion> question(static_cast<CloseQuestion*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool taken_over = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  // Through the queue: once the loop has ended the answer finds it closed.
  question->queue->post([host = question->host, ask = question->ask, taken_over] {
    host->close_answered(ask, taken_over);
  });
}

}  // namespace

void GtkHost::request_user_close(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr || exiting_) return;
  if (label != "main") {
    request_close(label);
    return;
  }
  if (close_asking_) return;  // the page has the question already
  close_asking_ = true;
  const std::uint64_t ask = ++close_ask_;
  static constexpr std::string_view kAsk =
      "window.__velka_close_requested ? window.__velka_close_requested() === true : false";
  webkit_web_view_evaluate_javascript(w->view, kAsk.data(), gssize(kAsk.size()), nullptr, nullptr, nullptr,
                                      on_close_answer, new CloseQuestion{queue_, this, ask});
  close_timer_ = g_timeout_add(
      kCloseAnswerMs,
      [](gpointer data) -> gboolean {
        auto* host = static_cast<GtkHost*>(data);
        host->close_timer_ = 0;
        host->close_answered(host->close_ask_, false);
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkHost::close_answered(std::uint64_t ask, bool taken_over) {
  if (ask != close_ask_ || !close_asking_) return;  // answered already
  close_asking_ = false;
  if (close_timer_ != 0) {
    g_source_remove(close_timer_);
    close_timer_ = 0;
  }
  // A page that took the close over closes the window itself once the
  // user has agreed; the next close of the window manager asks it again.
  if (!taken_over) request_close("main");
}

void GtkHost::bury(std::unique_ptr<Window> window) {
  // No more calls or closes from this window; its widgets go on the next
  // turn of the loop, outside whatever signal of theirs brought us here.
  if (window->reveal_timer != 0) g_source_remove(std::exchange(window->reveal_timer, 0));
  // What waited for it to show does not wait for ever.
  run_on_shown(*window);
  remove_resize_edges(*window);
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
  // The windows shown at start (the splash) load first: each page gets a web
  // process of its own, and on a busy machine the one started first is the
  // first to paint.
  for (const bool visible : {true, false}) {
    for (auto& [label, window] : windows_) {
      if (window->config->visible != visible) continue;
      std::string page = window->config->page;
      if (page.starts_with('/')) page.erase(0, 1);
      webkit_web_view_load_uri(window->view, (kOrigin + page).c_str());
    }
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
  static constexpr std::string_view kAnswer =
      "if (window.__velka_answer) window.__velka_answer(JSON.parse(i), o === 'true', JSON.parse(v));";
  call_page(window->view, kAnswer, {{"i", id}, {"o", ok ? "true" : "false"}, {"v", value}});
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

namespace {

// True when this machine has a GPU render node this process may use.
bool render_node_usable() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool usable = false;
  for (const gchar* name = g_dir_read_name(dir); name != nullptr && !usable; name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      const std::string path = std::string("/dev/dri/") + name;
      usable = ::access(path.c_str(), R_OK | W_OK) == 0;
    }
  }
  g_dir_close(dir);
  return usable;
}

}  // namespace

std::expected<std::unique_ptr<Host>, std::string> make_gtk_host(const HostConfig& config,
                                                                const GtkHostOptions& options) {
  // Without a GPU render node (a virtual machine, a headless X server) the
  // web view's buffer-sharing renderer falls back to copies that reach the
  // screen hundreds of milliseconds after the page drew them, and starts
  // far slower; the renderer that draws into the X window directly keeps
  // the screen with the page. A choice the user made in the environment
  // stands. Set before the first web context reads it.
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr && g_getenv("WEBKIT_FORCE_DMABUF_RENDERER") == nullptr &&
      !render_node_usable()) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  // GLib makes the home folder's name once, on its first use, and its pool
  // threads build paths from it. Made here, before GTK and the web context
  // start any thread, it is written before every thread that reads it
  // exists; made later under GLib's own lock (a futex, which the thread
  // sanitizer does not see), each read on a pool thread is reported.
  g_get_home_dir();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("no display: GTK cannot open one (DISPLAY or WAYLAND_DISPLAY unset or unreachable)");
  }
  auto host = std::make_unique<gtk::GtkHost>(config, options);
  if (auto made = host->create(); !made) return std::unexpected(made.error());
  return host;
}

}  // namespace velka::platform
