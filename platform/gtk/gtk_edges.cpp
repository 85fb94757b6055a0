// Resize edges of a resizable window that has no native frame: the window
// manager draws no border to take hold of, so the window brings its own.
//
// Eight input-only windows lie over the page, children of the top-level
// window: a thin band along each side and a larger square at each corner.
// The page draws its own controls up to the window's edge (the title bar's
// buttons in the corner, the menu titles along the top, the status bar, the
// code editor's scroll bar), so a band decides nothing by itself: it asks
// the page what lies under the pointer.
// - Over a control of the page (a button, a field, a link, a scroll bar,
//   anything focusable or with a cursor of its own), the band shows the
//   page's cursor and hands the press and everything up to its release to
//   the page, as if it were not there. Along a side (not in a corner) the
//   band holds the press first, so that the edge resizes along its whole
//   length: a press that then moves across the edge past the drag
//   threshold starts the window manager's resize, and the page never sees
//   it; one let go, moved along the edge (a scroll bar's drag) or held
//   still for a moment is the page's, which then gets it from the press.
// - Over nothing the page would take a press on (a background, the title
//   bar's drag area), it shows its resize cursor, and a press that then
//   moves starts the window manager's resize. A press let go where it was
//   goes to the page as the click it was, so a double click on the top band
//   maximises the window like one on the title bar.
// - The wheel and the pointer's moves always go to the page.
// While the window is maximised or full screen the bands are hidden.
#include "gtk_host_impl.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velka::platform::gtk {
namespace {

// Logical pixels: the band along a side, and the square at a corner.
constexpr int kBand = 5;
constexpr int kCorner = 12;

// Indexed by GdkWindowEdge (north-west 0 … south-east 7).
constexpr std::array<const char*, 8> kCursors{"nw-resize", "n-resize", "ne-resize", "w-resize",
                                              "e-resize",  "sw-resize", "s-resize", "se-resize"};

// Run in a script world of its own (the page's scripts cannot see or
// replace it): whether the page would take a press at (x, y).
constexpr std::string_view kHitTest = R"js(
const at = document.elementFromPoint(x, y);
const controls = 'a[href], button, input, select, textarea, label, summary, iframe, [contenteditable],' +
  ' [tabindex]:not([tabindex="-1"]), [role="button"], [role="link"], [role="menuitem"], [role="menuitemcheckbox"],' +
  ' [role="menuitemradio"], [role="tab"], [role="checkbox"], [role="radio"], [role="switch"], [role="option"],' +
  ' [role="combobox"], [role="slider"], [role="scrollbar"], [role="spinbutton"], [role="textbox"],' +
  ' [role="treeitem"], [role="gridcell"], [role="separator"]';
const quiet = new Set(['auto', 'default', 'none', '']);
for (let e = at; e; e = e.parentElement) {
  if (e.hasAttribute('data-drag-region')) return false;
  if (e.matches(controls)) return true;
  if (e === at && !quiet.has(getComputedStyle(e).cursor)) return true;
  // A scroll bar: the page's own (the code editor draws its bars), or the
  // one the engine draws beside the content of a scrolling element.
  const bar = (n) => typeof n.className === 'string' && /(^|[\s_-])scrollbar($|[\s_-])/.test(n.className);
  if (bar(e)) return true;
  // One that lies under what the page draws over it (the code editor's
  // overview ruler lies over its scroll bar).
  for (const c of e.children) {
    if (!bar(c)) continue;
    const r = c.getBoundingClientRect();
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  if (e.scrollHeight > e.clientHeight || e.scrollWidth > e.clientWidth) {
    const r = e.getBoundingClientRect();
    if (x >= r.left + e.clientLeft + e.clientWidth || y >= r.top + e.clientTop + e.clientHeight) return true;
  }
}
return false;
)js";
constexpr const char* kHitWorld = "velka-window-edges";

// Where the edge lies in a window of width x height.
GdkRectangle edge_area(int edge, int width, int height) {
  const int corner = std::min({kCorner, width / 2, height / 2});
  const int band = std::min(kBand, corner);
  const int across = std::max(width - 2 * corner, 1);
  const int down = std::max(height - 2 * corner, 1);
  switch (GdkWindowEdge(edge)) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return {0, 0, corner, corner};
    case GDK_WINDOW_EDGE_NORTH: return {corner, 0, across, band};
    case GDK_WINDOW_EDGE_NORTH_EAST: return {width - corner, 0, corner, corner};
    case GDK_WINDOW_EDGE_WEST: return {0, corner, band, down};
    case GDK_WINDOW_EDGE_EAST: return {width - band, corner, band, down};
    case GDK_WINDOW_EDGE_SOUTH_WEST: return {0, height - corner, corner, corner};
    case GDK_WINDOW_EDGE_SOUTH: return {corner, height - band, across, band};
    case GDK_WINDOW_EDGE_SOUTH_EAST: return {width - corner, height - corner, corner, corner};
  }
  return {0, 0, 1, 1};
}

bool maximised_or_full(GdkWindow* toplevel) {
  return (gdk_window_get_state(toplevel) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

int edge_of(const Window& w, GdkWindow* window) {
  if (window == nullptr) return -1;
  const auto it = std::find(w.edges.begin(), w.edges.end(), window);
  return it == w.edges.end() ? -1 : int(std::distance(w.edges.begin(), it));
}

// The point of an event in a band, in the page's coordinates.
bool page_point(Window& w, GdkWindow* band, double x, double y, double& px, double& py) {
  GdkWindow* view = gtk_widget_get_window(GTK_WIDGET(w.view));
  if (view == nullptr || gdk_window_get_parent(view) != gdk_window_get_parent(band)) return false;
  double tx = 0, ty = 0;
  gdk_window_coords_to_parent(band, x, y, &tx, &ty);
  gdk_window_coords_from_parent(view, tx, ty, &px, &py);
  return true;
}

// Hands an event of a band to the web view, at the same place on the
// screen: the page gets it as if the band were not there.
void forward(Window& w, const GdkEvent* event) {
  GdkWindow* view = gtk_widget_get_window(GTK_WIDGET(w.view));
  if (view == nullptr) return;
  GdkEvent* copy = gdk_event_copy(event);
  GdkWindow* band = copy->any.window;
  double* x = nullptr;
  double* y = nullptr;
  switch (copy->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      x = &copy->button.x;
      y = &copy->button.y;
      break;
    case GDK_MOTION_NOTIFY:
      x = &copy->motion.x;
      y = &copy->motion.y;
      copy->motion.is_hint = FALSE;
      break;
    case GDK_SCROLL:
      x = &copy->scroll.x;
      y = &copy->scroll.y;
      break;
    default: gdk_event_free(copy); return;
  }
  double px = 0, py = 0;
  if (band == nullptr || !page_point(w, band, *x, *y, px, py)) {
    gdk_event_free(copy);
    return;
  }
  *x = px;
  *y = py;
  copy->any.window = GDK_WINDOW(g_object_ref(view));
  g_object_unref(band);
  gtk_main_do_event(copy);
  gdk_event_free(copy);
}

// How long a press on a control under a side is held while it neither
// moves nor is let go; then it is the page's.
constexpr guint kDecideMs = 300;

bool along_side(int edge) {
  switch (GdkWindowEdge(edge)) {
    case GDK_WINDOW_EDGE_NORTH:
    case GDK_WINDOW_EDGE_WEST:
    case GDK_WINDOW_EDGE_EAST:
    case GDK_WINDOW_EDGE_SOUTH: return true;
    default: return false;
  }
}

void drop_gesture(EdgeGesture& g) {
  if (g.decide_timer != 0) g_source_remove(std::exchange(g.decide_timer, 0));
  if (g.press != nullptr) gdk_event_free(std::exchange(g.press, nullptr));
  for (GdkEvent* e : g.held) gdk_event_free(e);
  g.held.clear();
  g.phase = EdgeGesture::Phase::idle;
}

struct HitQuestion {
  std::shared_ptr<MainQueue> queue;
  GtkHost* host;
  std::string label;
  std::uint64_t ask;
  bool hover;
};

void answered(GtkHost& host, const std::string& label, std::uint64_t ask, bool hover, bool control);

void on_hit_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HitQuestion> question(static_cast<HitQuestion*>(data));
  // A page that cannot answer (not loaded yet, gone) has no control there.
  const bool control =
      ScriptResult(view, result, webkit_web_view_call_async_javascript_function_finish).is_true();
  question->queue->post([host = question->host, label = std::move(question->label), ask = question->ask,
                         hover = question->hover, control] { answered(*host, label, ask, hover, control); });
}

void ask_page(Window& w, double x, double y, std::uint64_t ask, bool hover) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "x", g_variant_new_double(x));
  g_variant_builder_add(&args, "{sv}", "y", g_variant_new_double(y));
  call_page_function(w.view, kHitTest, g_variant_builder_end(&args), kHitWorld, on_hit_answer,
                     new HitQuestion{w.host->queue(), w.host, w.config->label, ask, hover});
}

void set_band_cursor(Window& w, int edge, bool control) {
  GdkWindow* band = w.edges[std::size_t(edge)];
  if (control) {
    // The one the page shows there (the web view has it by now: the move
    // that brought the pointer reached the page before the question).
    GdkWindow* view = gtk_widget_get_window(GTK_WIDGET(w.view));
    gdk_window_set_cursor(band, view != nullptr ? gdk_window_get_cursor(view) : nullptr);
  } else {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(band), kCursors[std::size_t(edge)]);
    gdk_window_set_cursor(band, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
  }
}

void hover_at(Window& w, int edge, double x, double y) {
  EdgeGesture& g = w.edge_gesture;
  g.hover_edge = edge;
  g.hover_x = x;
  g.hover_y = y;
  if (g.hover_asking) {
    g.hover_again = true;  // asked again once the answer is in
    return;
  }
  double px = 0, py = 0;
  if (!page_point(w, w.edges[std::size_t(edge)], x, y, px, py)) return;
  g.hover_asking = true;
  g.hover_again = false;
  ask_page(w, px, py, ++g.hover_ask, true);
}

void begin_resize(Window& w, guint32 time) {
  EdgeGesture& g = w.edge_gesture;
  const GdkEventButton& press = g.press->button;
  gtk_window_begin_resize_drag(GTK_WINDOW(w.window), GdkWindowEdge(g.edge), gint(press.button), gint(press.x_root),
                               gint(press.y_root), time);
  drop_gesture(g);
}

bool beyond_threshold(Window& w, const GdkEvent* motion) {
  const GdkEventButton& press = w.edge_gesture.press->button;
  return gtk_drag_check_threshold(w.window, gint(press.x_root), gint(press.y_root), gint(motion->motion.x_root),
                                  gint(motion->motion.y_root));
}

// A press held while deciding is the page's after all: it gets the press
// and what the band held since, and everything else up to the release.
void hand_to_page(Window& w) {
  EdgeGesture& g = w.edge_gesture;
  if (g.decide_timer != 0) g_source_remove(std::exchange(g.decide_timer, 0));
  g.phase = EdgeGesture::Phase::forwarding;
  forward(w, g.press);
  std::vector<GdkEvent*> held = std::move(g.held);
  g.held.clear();
  for (GdkEvent* e : held) {
    forward(w, e);
    gdk_event_free(e);
  }
}

// A move of a press held while deciding: past the drag threshold, across
// the edge it resizes, along it the press is the page's.
void decide_on_motion(Window& w, const GdkEvent* motion) {
  EdgeGesture& g = w.edge_gesture;
  const GdkEventButton& press = g.press->button;
  const double dx = std::abs(motion->motion.x_root - press.x_root);
  const double dy = std::abs(motion->motion.y_root - press.y_root);
  if (!gtk_drag_check_threshold(w.window, gint(press.x_root), gint(press.y_root), gint(motion->motion.x_root),
                                gint(motion->motion.y_root))) {
    g.held.push_back(gdk_event_copy(motion));
    return;
  }
  const bool sideways = g.edge == GDK_WINDOW_EDGE_WEST || g.edge == GDK_WINDOW_EDGE_EAST;
  const double across = sideways ? dx : dy;
  const double along = sideways ? dy : dx;
  if (across >= along) {
    begin_resize(w, gdk_event_get_time(motion));
    return;
  }
  g.held.push_back(gdk_event_copy(motion));
  hand_to_page(w);
}

void decide_on_release(Window& w, const GdkEvent* release) {
  hand_to_page(w);
  forward(w, release);
  drop_gesture(w.edge_gesture);
}

struct DecideWait {
  GtkHost* host;
  std::string label;
  std::uint64_t ask;
};

void start_deciding(Window& w) {
  EdgeGesture& g = w.edge_gesture;
  g.phase = EdgeGesture::Phase::deciding;
  g.decide_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kDecideMs,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<DecideWait*>(data);
        if (Window* window = wait->host->find(wait->label)) {
          EdgeGesture& gesture = window->edge_gesture;
          if (gesture.phase == EdgeGesture::Phase::deciding && gesture.ask == wait->ask) {
            gesture.decide_timer = 0;
            hand_to_page(*window);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new DecideWait{w.host, w.config->label, g.ask}, [](gpointer data) { delete static_cast<DecideWait*>(data); });
}

// The press was not the page's and has been let go where it was: the page
// gets it as the click it was.
void replay_click(Window& w, const GdkEvent* release) {
  EdgeGesture& g = w.edge_gesture;
  forward(w, g.press);
  forward(w, release);
  drop_gesture(g);
}

void answered(GtkHost& host, const std::string& label, std::uint64_t ask, bool hover, bool control) {
  Window* w = host.find(label);
  if (w == nullptr || w->edges[0] == nullptr) return;
  EdgeGesture& g = w->edge_gesture;
  if (hover) {
    if (ask != g.hover_ask) return;
    g.hover_asking = false;
    if (g.hover_edge >= 0) set_band_cursor(*w, g.hover_edge, control);
    if (g.hover_again && g.hover_edge >= 0) hover_at(*w, g.hover_edge, g.hover_x, g.hover_y);
    return;
  }
  if (ask != g.ask || g.phase != EdgeGesture::Phase::asking) return;
  std::vector<GdkEvent*> held = std::move(g.held);
  g.held.clear();
  const guint button = g.press->button.button;
  if (control && along_side(g.edge)) {
    start_deciding(*w);
    for (GdkEvent* e : held) {
      if (g.phase == EdgeGesture::Phase::deciding) {
        if (e->type == GDK_MOTION_NOTIFY) {
          decide_on_motion(*w, e);
        } else if (e->type == GDK_BUTTON_RELEASE && e->button.button == button) {
          decide_on_release(*w, e);
        } else if (e->type == GDK_SCROLL) {
          forward(*w, e);
        }
      } else if (g.phase == EdgeGesture::Phase::forwarding) {
        forward(*w, e);
        if (e->type == GDK_BUTTON_RELEASE && e->button.button == button) drop_gesture(g);
      }
    }
  } else if (control) {
    g.phase = EdgeGesture::Phase::forwarding;
    forward(*w, g.press);
    for (GdkEvent* e : held) {
      if (g.phase != EdgeGesture::Phase::forwarding) break;
      forward(*w, e);
      if (e->type == GDK_BUTTON_RELEASE && e->button.button == button) drop_gesture(g);
    }
  } else {
    g.phase = EdgeGesture::Phase::armed;
    for (GdkEvent* e : held) {
      if (g.phase != EdgeGesture::Phase::armed) break;
      if (e->type == GDK_MOTION_NOTIFY && beyond_threshold(*w, e)) {
        begin_resize(*w, gdk_event_get_time(e));
      } else if (e->type == GDK_BUTTON_RELEASE && e->button.button == button) {
        replay_click(*w, e);
      } else if (e->type == GDK_SCROLL || e->type == GDK_MOTION_NOTIFY) {
        forward(*w, e);
      }
    }
    set_band_cursor(*w, g.edge, false);
  }
  for (GdkEvent* e : held) gdk_event_free(e);
}

void create_edges(Window& w, GdkWindow* toplevel) {
  GdkDisplay* display = gdk_window_get_display(toplevel);
  for (std::size_t i = 0; i < w.edges.size(); ++i) {
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.width = 1;
    attributes.height = 1;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                            GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK;
    GdkCursor* cursor = gdk_cursor_new_from_name(display, kCursors[i]);
    attributes.cursor = cursor;
    const gint mask = cursor != nullptr ? GDK_WA_CURSOR : 0;
    GdkWindow* edge = gdk_window_new(toplevel, &attributes, mask);
    if (cursor != nullptr) g_object_unref(cursor);
    // A window of the X server's own: it decides which of the windows under
    // the pointer gets the press and whose cursor shows, whatever kind of
    // window the web view draws in.
    if (GDK_IS_X11_DISPLAY(display)) gdk_window_ensure_native(edge);
    gtk_widget_register_window(w.window, edge);
    w.edges[i] = edge;
  }
}

// Creates the edges once the top-level window exists, then fits them to
// its size and shows them unless it is maximised or full screen.
void update_edges(Window& w) {
  GdkWindow* toplevel = gtk_widget_get_window(w.window);
  if (toplevel == nullptr) return;
  if (w.edges[0] == nullptr) create_edges(w, toplevel);
  if (maximised_or_full(toplevel)) {
    for (GdkWindow* edge : w.edges) gdk_window_hide(edge);
    drop_gesture(w.edge_gesture);
    return;
  }
  const int width = gdk_window_get_width(toplevel);
  const int height = gdk_window_get_height(toplevel);
  for (std::size_t i = 0; i < w.edges.size(); ++i) {
    const GdkRectangle area = edge_area(int(i), width, height);
    gdk_window_move_resize(w.edges[i], area.x, area.y, area.width, area.height);
    gdk_window_show(w.edges[i]);  // also above the web view's window
  }
}

void on_realize(GtkWidget*, gpointer data) { update_edges(*static_cast<Window*>(data)); }

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { update_edges(*static_cast<Window*>(data)); }

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if ((event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
    update_edges(*static_cast<Window*>(data));
  }
  return FALSE;
}

// The web view's window is made when the view is realized, above what the
// top-level window holds already: the edges go back on top of it.
void on_view_realize(GtkWidget*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.edges[0] == nullptr) return;
  GdkWindow* toplevel = gtk_widget_get_window(w.window);
  if (toplevel == nullptr || maximised_or_full(toplevel)) return;
  for (GdkWindow* edge : w.edges) gdk_window_raise(edge);
}

// Every pointer event of a band: its own, no other handler of the window
// acts on it.
gboolean on_band_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  const int edge = edge_of(w, event->any.window);
  if (edge < 0) return FALSE;
  EdgeGesture& g = w.edge_gesture;
  using Phase = EdgeGesture::Phase;
  switch (event->type) {
    case GDK_SCROLL:
      if (g.phase == Phase::asking) {
        g.held.push_back(gdk_event_copy(event));
      } else {
        forward(w, event);
      }
      return TRUE;
    case GDK_MOTION_NOTIFY:
      if (g.phase == Phase::asking) {
        g.held.push_back(gdk_event_copy(event));
      } else if (g.phase == Phase::armed && beyond_threshold(w, event)) {
        begin_resize(w, gdk_event_get_time(event));
      } else if (g.phase == Phase::deciding) {
        decide_on_motion(w, event);
      } else {
        forward(w, event);
        if (g.phase == Phase::idle) hover_at(w, edge, event->motion.x, event->motion.y);
      }
      return TRUE;
    case GDK_BUTTON_PRESS: {
      if (g.phase == Phase::forwarding) {
        forward(w, event);  // another button while one is held for the page
        return TRUE;
      }
      if (g.phase != Phase::idle) return TRUE;  // another button while the first is asked about
      double px = 0, py = 0;
      if (!page_point(w, event->any.window, event->button.x, event->button.y, px, py)) return TRUE;
      g.edge = edge;
      g.press = gdk_event_copy(event);
      if (event->button.button != GDK_BUTTON_PRIMARY) {
        // Only the primary button resizes: the others are the page's.
        g.phase = Phase::forwarding;
        forward(w, g.press);
        return TRUE;
      }
      g.phase = Phase::asking;
      ask_page(w, px, py, ++g.ask, false);
      return TRUE;
    }
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      // The web view counts clicks itself, from the presses it gets.
      if (g.phase == Phase::forwarding) forward(w, event);
      return TRUE;
    case GDK_BUTTON_RELEASE:
      if (g.phase == Phase::asking) {
        g.held.push_back(gdk_event_copy(event));
      } else if (g.phase == Phase::armed && event->button.button == g.press->button.button) {
        replay_click(w, event);
      } else if (g.phase == Phase::deciding) {
        if (event->button.button == g.press->button.button) decide_on_release(w, event);
      } else if (g.phase == Phase::forwarding) {
        forward(w, event);
        if (event->button.button == g.press->button.button) drop_gesture(g);
      }
      return TRUE;
    default: return FALSE;
  }
}

void on_unrealize(GtkWidget*, gpointer data) { remove_resize_edges(*static_cast<Window*>(data)); }

}  // namespace

void add_resize_edges(Window& w) {
  if (!w.config->resizable || w.config->decorations) return;
  g_signal_connect_after(w.window, "realize", G_CALLBACK(on_realize), &w);
  g_signal_connect_after(w.window, "size-allocate", G_CALLBACK(on_size_allocate), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"}) {
    g_signal_connect(w.window, signal, G_CALLBACK(on_band_event), &w);
  }
  g_signal_connect(w.window, "unrealize", G_CALLBACK(on_unrealize), &w);
  g_signal_connect_after(w.view, "realize", G_CALLBACK(on_view_realize), &w);
}

void remove_resize_edges(Window& w) {
  drop_gesture(w.edge_gesture);
  for (GdkWindow*& edge : w.edges) {
    if (edge == nullptr) continue;
    gtk_widget_unregister_window(w.window, edge);
    gdk_window_destroy(edge);
    edge = nullptr;
  }
}

}  // namespace velka::platform::gtk
