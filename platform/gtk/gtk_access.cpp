// Announcements to screen readers from the window's own accessibility
// layer. The web view does not tell the accessibility bus when the text of
// a live region changes, so the page sends such texts here (the event
// "a11y:announce" that it emits, gtk_plugins.cpp) and the window
// shows them to assistive technology as a notification of its own: an
// accessible object with the role of a notification (an alert when
// assertive) named by the text, a child of the window's accessible, that
// becomes showing. Screen readers speak a notification, or an alert, that
// appears this way; nothing is drawn on the screen.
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

// The window keeps its newest announcement alive, so that a screen reader
// that asks about it after the event still finds it; the one before goes.
constexpr char kKey[] = "velka-announcement";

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
  atk_object_set_parent(object, parent);
  atk_object_set_name(object, said.c_str());
  // Replaces (and releases) the window's previous announcement.
  g_object_set_data_full(G_OBJECT(window), kKey, object, g_object_unref);
  atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
  return true;
}

}  // namespace velka::platform::gtk
