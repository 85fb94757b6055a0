// The handlers of the signals that the host connects to its web context,
// its automation session, its windows and their web views
// (gtk_signals.cpp). `data` is the host or the window.
#pragma once

#include "gtk_host_impl.hpp"

namespace velka::platform::gtk {

// The web context's custom scheme (data: the host).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
// A call from the page (data: the window).
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
// The window manager's close (data: the window).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
// The page's own window.close() (data: the window).
void on_view_close(WebKitWebView*, gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
// The page's web process ended (data: the window).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
// The last press of a pointer button, from which a window drag starts.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data);
// Files and links dragged in from other programs go nowhere (for a window
// that takes no file drops).
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer);
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer);
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*, guint,
                           guint time, gpointer);
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer);
// WebDriver's session (data: the host).
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);

}  // namespace velka::platform::gtk
