// Resize edges of a resizable window that has no native frame: the window
// manager draws no border to take hold of, so the window brings its own.
//
// Eight input-only windows lie over the page, children of the top-level
// window: a thin band along each side and a larger square at each corner.
// Each shows its resize cursor (the X server switches cursors as the pointer
// crosses them, so the page's own cursor is back the moment the pointer
// leaves a band) and hands a primary press to the window manager's resize.
// Their events go to the top-level widget, never to the web view: a press
// in a band does not reach the page, one beside it reaches the page alone.
// While the window is maximised or full screen they are hidden.
#include "gtk_host_impl.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <iterator>

namespace velka::platform::gtk {
namespace {

// Logical pixels: the band along a side, and the square at a corner.
constexpr int kBand = 5;
constexpr int kCorner = 12;

// Indexed by GdkWindowEdge (north-west 0 … south-east 7).
constexpr std::array<const char*, 8> kCursors{"nw-resize", "n-resize", "ne-resize", "w-resize",
                                              "e-resize",  "sw-resize", "s-resize", "se-resize"};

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

void create_edges(Window& w, GdkWindow* toplevel) {
  GdkDisplay* display = gdk_window_get_display(toplevel);
  for (std::size_t i = 0; i < w.edges.size(); ++i) {
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.width = 1;
    attributes.height = 1;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK;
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

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (event->window == nullptr) return FALSE;
  const auto it = std::find(w.edges.begin(), w.edges.end(), event->window);
  if (it == w.edges.end()) return FALSE;
  GdkWindow* toplevel = gtk_widget_get_window(widget);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY && toplevel != nullptr &&
      !maximised_or_full(toplevel)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(widget), GdkWindowEdge(std::distance(w.edges.begin(), it)),
                                 gint(event->button), gint(event->x_root), gint(event->y_root), event->time);
  }
  return TRUE;  // the band's own: no other handler of the window acts on it
}

void on_unrealize(GtkWidget*, gpointer data) { remove_resize_edges(*static_cast<Window*>(data)); }

}  // namespace

void add_resize_edges(Window& w) {
  if (!w.config->resizable || w.config->decorations) return;
  g_signal_connect_after(w.window, "realize", G_CALLBACK(on_realize), &w);
  g_signal_connect_after(w.window, "size-allocate", G_CALLBACK(on_size_allocate), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(w.window, "button-press-event", G_CALLBACK(on_press), &w);
  g_signal_connect(w.window, "unrealize", G_CALLBACK(on_unrealize), &w);
  g_signal_connect_after(w.view, "realize", G_CALLBACK(on_view_realize), &w);
}

void remove_resize_edges(Window& w) {
  for (GdkWindow*& edge : w.edges) {
    if (edge == nullptr) continue;
    gtk_widget_unregister_window(w.window, edge);
    gdk_window_destroy(edge);
    edge = nullptr;
  }
}

}  // namespace velka::platform::gtk
