// Announcements to screen readers from the window's own accessibility
// layer (gtk_access.cpp).
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace velka::platform::gtk {

// Tells assistive technology `text` (UTF-8) as a notification in the status
// bar of `window` (said as the text alone), or as an alert of the window
// when `assertive`; false when there is nothing to tell or
// the window has no accessible. Main thread only.
bool announce(GtkWidget* window, const std::string& text, bool assertive);

}  // namespace velka::platform::gtk
