// The first frame of a window: hidden windows concealed (X11) or kept
// offscreen, a window that shows veiled (elsewhere) until its page has
// painted at its size, the probes that tell, the reveal; and what waits
// for a window to be on the screen.
#include "gtk_host_impl.hpp"

#include <gdk/gdkx.h>
// After gdkx.h, which brings Xlib.
#include <X11/extensions/shape.h>

#include <memory>
#include <utility>

namespace velka::platform::gtk {
namespace {

// Whether the window is on the screen with its page.
bool on_screen(const Window& w) {
  return gtk_widget_get_visible(w.window) && gtk_widget_get_mapped(w.window) && !w.concealed && !w.veiled &&
         w.offscreen == nullptr;
}

// How long a window asked to show waits for its page's first paint; a page
// that has not painted by then is shown as it is.
constexpr guint kRevealWaitMs = 5'000;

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

// A question to the page about its frames: whose, of which page load, and
// (for the veil) which probe.
struct PageProbe {
  std::shared_ptr<MainQueue> queue;
  GtkHost* host;
  std::string label;
  std::uint64_t page;
  std::uint64_t probe = 0;
};

void on_veil_probe(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PageProbe> probe(static_cast<PageProbe*>(data));
  const ScriptResult answer(view, result, webkit_web_view_call_async_javascript_function_finish);
  JSCValue* value = answer.value();
  int width = -1, height = -1;
  if (value != nullptr && jsc_value_is_array(value)) {
    JSCValue* w = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* h = jsc_value_object_get_property_at_index(value, 1);
    width = jsc_value_to_int32(w);
    height = jsc_value_to_int32(h);
    g_object_unref(w);
    g_object_unref(h);
  }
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
  call_page_function(w.view, kProbe, nullptr, nullptr, on_veil_probe,
                     new PageProbe{queue_, this, w.config->label, w.page, ++w.veil_probe});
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

void on_paint_probe(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PageProbe> probe(static_cast<PageProbe*>(data));
  if (ScriptResult(view, result, webkit_web_view_evaluate_javascript_finish).failed()) {
    return;  // a page that went away; its successor sends a probe of its own
  }
  probe->queue->post([host = probe->host, label = std::move(probe->label), page = probe->page] {
    host->page_painted(label, page);
  });
}

}  // namespace

void GtkHost::page_loaded(Window& window) {
  release_when_settled();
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
  call_page_function(window.view, kProbe, nullptr, nullptr, on_paint_probe,
                     new PageProbe{queue_, this, window.config->label, window.page});
}

void GtkHost::page_painted(std::string_view label, std::uint64_t page) {
  Window* w = find(label);
  if (w == nullptr || w->page != page) return;
  w->painted = true;
  if (w->concealed && w->show_when_painted) reveal(*w);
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

}  // namespace velka::platform::gtk
