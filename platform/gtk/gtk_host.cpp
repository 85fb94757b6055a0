// The GTK3 + WebKitGTK host: its windows made, shown, hidden, focused and
// closed, the question to the main page before the window manager's close,
// the window's picture, the run of the main loop, the restart, automation.
#include "gtk_host_impl.hpp"

#include "gtk_signals.hpp"

#include <velka/platform/process.hpp>

#include <gdk/gdkx.h>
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
// The memory the web process is held to, in MB, against which its memory
// pressure handler's thresholds are set (see GtkHost::create).
constexpr guint kWebMemoryLimitMb = 200;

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

void log_line(const std::string& text) { std::fprintf(stderr, "velka gtk host: %s\n", text.c_str()); }

// --- the host ----------------------------------------------------------------

GtkHost::GtkHost(const HostConfig& config, const GtkHostOptions& options) : config_(config), options_(options) {
  // Named now, before anything can replace the program file.
  (void)program_path();
}

GtkHost::~GtkHost() {
  queue_->close();
  if (close_timer_ != 0) g_source_remove(close_timer_);
  if (settle_timer_ != 0) g_source_remove(settle_timer_);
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

  // The web process keeps what it no longer needs (garbage of the page's
  // scripts, their compiled code, caches, freed pages of its heap) until it
  // is asked to give it back, by its memory pressure handler by default only
  // at a third of the machine's memory. The studio's own extension of the
  // web process gives it back once the pages have settled after a load and
  // after a project was opened (gtk_release_memory.cpp): the moments when
  // the page has just let go of most of what it built. Between them the
  // handler asks within the studio's own budget: what is cheap to make again
  // (caches, freed pages) once the process holds 80 MB of its own, and its
  // scripts' garbage and compiled code once it holds 90 MB. The page at rest
  // after a release is left alone as long as it holds less (asked every
  // time, it would compile its scripts again and again). The handler
  // measures the process by reading its whole memory map, tens of
  // milliseconds for a web process: looked at every 60 s, that is well under
  // 0.1 % of a core. The process is never ended for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  // Each threshold must lie on its side of the other's value at the time
  // it is set (the defaults are a third and a half).
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.45);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 60.0);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  find_web_extension();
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
  // Every page after the first shares the web process of those made before
  // it (and so their context, and whether automation controls them): a web
  // process of its own would cost the splash, which shows while the main
  // page loads, some 28 MiB more for those seconds.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  if (related != nullptr) {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                //
                                           "related-view", related,             //
                                           "user-content-manager", w->content,  //
                                           "settings", settings, nullptr));
  } else {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                             //
                                           "web-context", context_,                          //
                                           "user-content-manager", w->content,               //
                                           "settings", settings,                             //
                                           "is-controlled-by-automation", gboolean(options_.automation),
                                           nullptr));
  }
  g_object_unref(settings);

  GdkRGBA background;
  if (!gdk_rgba_parse(&background, config.background.c_str())) {
    log_line("window \"" + config.label + "\": background \"" + config.background + "\" is no colour, using black");
    background = GdkRGBA{0, 0, 0, 1};
  }
  webkit_web_view_set_background_color(w->view, &background);

  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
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
  const bool taken_over = ScriptResult(view, result, webkit_web_view_evaluate_javascript_finish).is_true();
  // Through the queue: once the loop has ended the answer finds it closed.
  question->queue->post([host = question->host, ask = question->ask, taken_over] {
    host->close_answered(ask, taken_over);
  });
}

}  // namespace

// A page whose web process crashed (or was ended for its size) leaves its
// window blank and deaf to every key, with nothing said. It is loaded anew,
// as a page reloaded in the browser form is: what the page held is gone
// with its process either way, and the page asks the studio for the rest.
// A page that takes its process down again within a short time of such a
// load stays as it is, rather than crash over and over.
void GtkHost::web_process_ended(Window& window, WebKitWebProcessTerminationReason reason) {
  constexpr gint64 kReloadAgainAfter = 30 * G_USEC_PER_SEC;
  const std::string which = "the web process of window \"" + window.config->label + "\"";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    log_line(which + " was ended by the studio");
    return;
  }
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? " went over its memory limit" : " crashed";
  const gint64 now = g_get_monotonic_time();
  if (window.reloaded_after_end != 0 && now - window.reloaded_after_end < kReloadAgainAfter) {
    log_line(which + why + " again soon after its page was loaded anew; the page is not loaded again");
    return;
  }
  window.reloaded_after_end = now;
  log_line(which + why + "; its page is loaded anew");
  webkit_web_view_reload(window.view);
}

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
  // The windows shown at start (the splash) load first: their pages share
  // one web process, and the page that starts loading first is the first to
  // paint.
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
