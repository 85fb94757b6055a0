// Announcements to screen readers from the window's own accessibility
// layer. The web view does not tell the accessibility bus when the text of
// a live region changes, so the page sends such texts here (the event
// "a11y:announce" that it emits, gtk_plugins.cpp) and the window
// shows them to assistive technology as a notification of its own: an
// accessible object named by the text that becomes showing. Screen readers
// speak such an object as it appears; nothing is drawn on the screen.
// - A polite text is a notification inside the window's status bar (an
//   accessible of that role, a child of the window's): a screen reader
//   says a status bar's notification as its text alone, after what it is
//   saying, as it says a live region's text.
// - An assertive text is an alert, a child of the window's accessible,
//   which a screen reader says at once with its role.
#include "gtk_access.hpp"

#include <atk/atk.h>

#include <cstddef>
#include <string>
#include <utility>

namespace velka::platform::gtk {
namespace {

// The longest text announced; a longer one is cut at a character boundary.
constexpr std::size_t kMaxText = 1000;

struct Announcement {
  AtkObject parent;
};

struct AnnouncementClass {
  AtkObjectClass parent_class;
};

GType announcement_get_type();

G_DEFINE_TYPE(Announcement, announcement, ATK_TYPE_OBJECT)

AtkStateSet* announcement_ref_state_set(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(announcement_parent_class)->ref_state_set(object);
  atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  atk_state_set_add_state(states, ATK_STATE_SHOWING);
  return states;
}

void announcement_class_init(AnnouncementClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = announcement_ref_state_set;
}

void announcement_init(Announcement*) {}

// The window keeps its newest announcement of each kind alive, so that a
// screen reader that asks about it after the event still finds it; the one
// before it goes. An alert is kept apart: the polite texts that follow it
// at once (the status of what the failure left) do not take it away before
// it has been read.
constexpr char kKey[] = "velka-announcement";
constexpr char kAlertKey[] = "velka-announcement-alert";
// The window's status bar, the parent of its polite announcements, made on
// the first one and kept as long as the window.
constexpr char kStatusKey[] = "velka-announcement-status";

AtkObject* status_bar(GtkWidget* window, AtkObject* parent) {
  if (auto* bar = static_cast<AtkObject*>(g_object_get_data(G_OBJECT(window), kStatusKey))) return bar;
  auto* bar = ATK_OBJECT(g_object_new(announcement_get_type(), nullptr));
  atk_object_set_role(bar, ATK_ROLE_STATUSBAR);
  atk_object_set_parent(bar, parent);
  g_object_set_data_full(G_OBJECT(window), kStatusKey, bar, g_object_unref);
  return bar;
}

// The text cut to kMaxText bytes without splitting a UTF-8 sequence.
std::string clipped(std::string text) {
  if (text.size() <= kMaxText) return text;
  std::size_t end = kMaxText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

bool announce(GtkWidget* window, const std::string& text, bool assertive) {
  const std::string said = clipped(text);
  if (said.empty()) return false;
  AtkObject* parent = gtk_widget_get_accessible(window);
  if (parent == nullptr) return false;
  auto* object = ATK_OBJECT(g_object_new(announcement_get_type(), nullptr));
  atk_object_set_role(object, assertive ? ATK_ROLE_ALERT : ATK_ROLE_NOTIFICATION);
  atk_object_set_parent(object, assertive ? parent : status_bar(window, parent));
  atk_object_set_name(object, said.c_str());
  // Replaces (and releases) the window's previous announcement of its kind.
  g_object_set_data_full(G_OBJECT(window), assertive ? kAlertKey : kKey, object, g_object_unref);
  atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
  return true;
}

// --- the states of a widget on an accessible of another kind ---------------

namespace {

constexpr char kWidgetKey[] = "velka-accessible-widget";

// The state-set function that an accessible class had before it was given
// the widget's states, kept on its type.
GQuark own_states_quark() {
  static const GQuark quark = g_quark_from_static_string("velka-own-ref-state-set");
  return quark;
}

using RefStateSet = AtkStateSet* (*)(AtkObject*);

AtkStateSet* ref_state_set_with_widget(AtkObject* object) {
  // A function that was given to the class after this one and calls it in
  // turn ends here; it answers alone.
  static thread_local bool asking = false;
  if (asking) return atk_state_set_new();
  RefStateSet own = nullptr;
  for (GType type = G_OBJECT_TYPE(object); own == nullptr && type != 0; type = g_type_parent(type)) {
    own = reinterpret_cast<RefStateSet>(g_type_get_qdata(type, own_states_quark()));
  }
  asking = true;
  AtkStateSet* states = own != nullptr ? own(object) : atk_state_set_new();
  asking = false;
  auto* slot = static_cast<GtkWidget**>(g_object_get_data(G_OBJECT(object), kWidgetKey));
  GtkWidget* widget = slot != nullptr ? *slot : nullptr;
  if (widget == nullptr || atk_state_set_contains_state(states, ATK_STATE_DEFUNCT)) return states;
  if (gtk_widget_is_sensitive(widget)) {
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
  }
  if (gtk_widget_get_visible(widget)) atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  if (gtk_widget_get_mapped(widget)) atk_state_set_add_state(states, ATK_STATE_SHOWING);
  if (gtk_widget_get_can_focus(widget)) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
  return states;
}

// The class asks for the widget's states; the function it has answers first.
void wrap_state_set(AtkObject* accessible) {
  AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(accessible);
  if (klass->ref_state_set == ref_state_set_with_widget) return;
  g_type_set_qdata(G_OBJECT_TYPE(accessible), own_states_quark(), reinterpret_cast<gpointer>(klass->ref_state_set));
  klass->ref_state_set = ref_state_set_with_widget;
}

}  // namespace

void lend_widget_states(GtkWidget* widget) {
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (accessible == nullptr || GTK_IS_ACCESSIBLE(accessible)) return;
  // The widget, held weakly: the accessible may outlive it.
  auto* slot = new GtkWidget*(widget);
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
  g_object_set_data_full(G_OBJECT(accessible), kWidgetKey, slot, [](gpointer data) {
    auto* held = static_cast<GtkWidget**>(data);
    if (*held != nullptr) g_object_remove_weak_pointer(G_OBJECT(*held), reinterpret_cast<gpointer*>(held));
    delete held;
  });
  wrap_state_set(accessible);
  // The class's function can be replaced after this (the accessibility
  // bridge gives a socket one that asks the page it holds, whose root tells
  // no state either): it is wrapped again as the widget shows and before
  // GTK reports it as the focus.
  g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) { wrap_state_set(gtk_widget_get_accessible(w)); }),
                   nullptr);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
    wrap_state_set(gtk_widget_get_accessible(w));
    return FALSE;
  }), nullptr);
}

}  // namespace velka::platform::gtk

// --- whether an assistive technology is at work ------------------------------

namespace velka::platform::gtk {
namespace {

constexpr char kBusName[] = "org.a11y.Bus";
constexpr char kBusPath[] = "/org/a11y/bus";
constexpr char kStatus[] = "org.a11y.Status";
constexpr char kRegistry[] = "org.a11y.atspi.Registry";
constexpr char kRegistryPath[] = "/org/a11y/atspi/registry";

// The answer of a finished call, or null when it failed or was cancelled
// (then the watch may be gone, and nothing more is done).
GVariant* answer_of(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error != nullptr) g_error_free(error);
  return answer;
}

// A connection that was made (`finish` is the finishing call), or null as above.
template <typename Finish>
GDBusConnection* connection_of(Finish finish) {
  GError* error = nullptr;
  GDBusConnection* made = finish(&error);
  if (error != nullptr) g_error_free(error);
  return made;
}

}  // namespace

AssistiveWatch::AssistiveWatch(std::function<void(bool)> changed)
    : changed_(std::move(changed)), cancel_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, &AssistiveWatch::on_session, this);
}

AssistiveWatch::~AssistiveWatch() {
  g_cancellable_cancel(cancel_);
  if (session_ != nullptr && status_signal_ != 0) g_dbus_connection_signal_unsubscribe(session_, status_signal_);
  if (bus_ != nullptr) {
    if (registered_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, registered_signal_);
    if (deregistered_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, deregistered_signal_);
    g_object_unref(bus_);
  }
  if (session_ != nullptr) g_object_unref(session_);
  g_object_unref(cancel_);
}

void AssistiveWatch::update(bool screen_reader, std::size_t listeners) {
  const bool was = active();
  screen_reader_ = screen_reader;
  listeners_ = listeners;
  if (active() != was && changed_) changed_(active());
}

void AssistiveWatch::on_session(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* session = connection_of([result](GError** error) { return g_bus_get_finish(result, error); });
  if (session == nullptr) return;
  auto* self = static_cast<AssistiveWatch*>(data);
  self->session_ = session;
  // The status changes when the desktop's screen reader is switched.
  self->status_signal_ = g_dbus_connection_signal_subscribe(
      session, kBusName, "org.freedesktop.DBus.Properties", "PropertiesChanged", kBusPath, kStatus,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer watch) {
        static_cast<AssistiveWatch*>(watch)->ask_status();
      },
      self, nullptr);
  self->ask_status();
  g_dbus_connection_call(session, kBusName, kBusPath, kBusName, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, self->cancel_, &AssistiveWatch::on_address, self);
}

void AssistiveWatch::ask_status() {
  g_dbus_connection_call(session_, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kStatus, "ScreenReaderEnabled"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &AssistiveWatch::on_status, this);
}

void AssistiveWatch::on_status(GObject* source, GAsyncResult* result, gpointer data) {
  GVariant* answer = answer_of(source, result);
  if (answer == nullptr) return;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(answer);
  auto* self = static_cast<AssistiveWatch*>(data);
  self->update(on, self->listeners_);
}

void AssistiveWatch::on_address(GObject* source, GAsyncResult* result, gpointer data) {
  GVariant* answer = answer_of(source, result);
  if (answer == nullptr) return;
  const gchar* address = nullptr;
  g_variant_get(answer, "(&s)", &address);
  auto* self = static_cast<AssistiveWatch*>(data);
  g_dbus_connection_new_for_address(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, self->cancel_, &AssistiveWatch::on_bus, self);
  g_variant_unref(answer);
}

void AssistiveWatch::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus =
      connection_of([result](GError** error) { return g_dbus_connection_new_for_address_finish(result, error); });
  if (bus == nullptr) return;
  auto* self = static_cast<AssistiveWatch*>(data);
  self->bus_ = bus;
  const auto again = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer watch) { static_cast<AssistiveWatch*>(watch)->ask_events(); };
  self->registered_signal_ = g_dbus_connection_signal_subscribe(bus, kRegistry, kRegistry, "EventListenerRegistered",
                                                                kRegistryPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                again, self, nullptr);
  self->deregistered_signal_ = g_dbus_connection_signal_subscribe(
      bus, kRegistry, kRegistry, "EventListenerDeregistered", kRegistryPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, again,
      self, nullptr);
  self->ask_events();
}

void AssistiveWatch::ask_events() {
  g_dbus_connection_call(bus_, kRegistry, kRegistryPath, kRegistry, "GetRegisteredEvents", nullptr,
                         G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &AssistiveWatch::on_events,
                         this);
}

void AssistiveWatch::on_events(GObject* source, GAsyncResult* result, gpointer data) {
  GVariant* answer = answer_of(source, result);
  if (answer == nullptr) return;
  GVariant* list = g_variant_get_child_value(answer, 0);
  const std::size_t count = g_variant_n_children(list);
  g_variant_unref(list);
  g_variant_unref(answer);
  auto* self = static_cast<AssistiveWatch*>(data);
  self->update(self->screen_reader_, count);
}

}  // namespace velka::platform::gtk
