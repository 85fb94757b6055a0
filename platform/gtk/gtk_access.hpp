// Announcements to screen readers from the window's own accessibility
// layer, and whether an assistive technology is at work (gtk_access.cpp).
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <string>

namespace velka::platform::gtk {

// Tells assistive technology `text` (UTF-8) as a notification in the status
// bar of `window` (said as the text alone), or as an alert of the window
// when `assertive`; false when there is nothing to tell or
// the window has no accessible. Main thread only.
bool announce(GtkWidget* window, const std::string& text, bool assertive);

// Has the accessible object of `widget` tell the widget's states
// (sensitive and enabled, visible, showing, focusable) along with its own.
// The web view's accessible, which only holds the page's accessibility
// tree, tells none of them; GTK still reports it as the focus when its
// window gets the keyboard back (as when a dialog over it closes), and a
// screen reader then speaks it as unavailable ("grayed") before the page's
// focused element. Main thread only; for a widget whose accessible is not
// GTK's own (those tell the widget's states already).
void lend_widget_states(GtkWidget* widget);

}  // namespace velka::platform::gtk

namespace velka::platform::gtk {

// Whether an assistive technology works with the desktop: the session's
// accessibility status names a screen reader as on, or a client of the
// accessibility bus listens to its events (what a screen reader, a
// magnifier or any other reader of applications does as it starts; the
// registry drops its listeners when it goes). Learnt from the session bus
// and the accessibility bus without blocking; `changed` is called on the
// main loop with each new answer. No bus: never active.
class AssistiveWatch {
 public:
  explicit AssistiveWatch(std::function<void(bool)> changed);
  ~AssistiveWatch();
  AssistiveWatch(const AssistiveWatch&) = delete;
  AssistiveWatch& operator=(const AssistiveWatch&) = delete;

  bool active() const { return screen_reader_ || listeners_ > 0; }

 private:
  static void on_session(GObject* source, GAsyncResult* result, gpointer self);
  static void on_status(GObject* source, GAsyncResult* result, gpointer self);
  static void on_address(GObject* source, GAsyncResult* result, gpointer self);
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_events(GObject* source, GAsyncResult* result, gpointer self);
  void ask_status();
  void ask_events();
  void update(bool screen_reader, std::size_t listeners);

  std::function<void(bool)> changed_;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* session_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint status_signal_ = 0;
  guint registered_signal_ = 0;
  guint deregistered_signal_ = 0;
  bool screen_reader_ = false;
  std::size_t listeners_ = 0;
};

}  // namespace velka::platform::gtk
