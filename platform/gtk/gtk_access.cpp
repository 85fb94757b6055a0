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

}  // namespace velka::platform::gtk
