// The handlers of the signals of the web context, the automation session,
// the windows and their web views: each hands its event to the host.
#include "gtk_signals.hpp"

namespace velka::platform::gtk {

// Turns GTK and WebKit signals into calls on the host or into state kept on the window. Closes are
// posted to the main loop, while messages, load events and the end of a web process are handed
// over directly. The load handler keeps the page counter and the flags that the veil and paint
// probes check, and the button handlers keep the last press. The drag handlers share one test, so
// that a foreign drag of files or links is swallowed at every stage.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkHost*>(data)->serve(request);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The check comes first because the conversion below would turn an object into text too, such as
  // "[object Object]".
  if (!jsc_value_is_string(value)) {
    log_line("dropped a message from window \"" + window->config->label + "\": not a text");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  window->host->receive(*window, message);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkHost* host = window->host;
  // The closure takes a copy of the label instead of the window pointer, since the window may be
  // gone when the loop runs it.
  std::string label = window->config->label;
  host->post_to_main([host, label] { host->request_user_close(label); });
  return TRUE;  // the host decides; the widget is destroyed by request_close
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkHost* host = window->host;
  std::string label = window->config->label;
  host->post_to_main([host, label] { host->request_close(label); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // Counted up at the start of a load so that late probe answers fall away: one sent for page 3
    // no longer matches once this makes it 4.
    ++window->page;
    window->painted = false;
    window->loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Set before the call, because probe_veiled returns early while this is false.
    window->loaded = true;
    window->host->page_loaded(*window);
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->host->web_process_ended(*window, reason);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // GDK reports a double click as a further event of another type after the plain presses, which
  // is left out here.
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Window*>(data)->last_press =
        PointerPress{event->button, gint(event->x_root), gint(event->y_root), event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& press = static_cast<Window*>(data)->last_press;
  if (press && press->button == event->button) press->released = true;
  return FALSE;
}

namespace {

// A drag from another program (no source widget in this process) that
// carries a list of files or links.
bool external_uri_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  static const GdkAtom kUriList = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == kUriList) return true;
  }
  return false;
}

}  // namespace

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!external_uri_drag(context)) return FALSE;
  // Action 0 tells the source that nothing can be dropped here.
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;  // handled: the web view never sees the drag
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!external_uri_drag(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*, guint,
                           guint time, gpointer) {
  if (!external_uri_drag(context)) return;
  // This signal has no return value to claim it with, so its emission is stopped by name.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gtk_drag_finish(context, FALSE, FALSE, time);
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // The view was not shown the motion, so it is spared the leave as well.
  if (external_uri_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  static_cast<GtkHost*>(data)->automation_started(session);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkHost*>(data)->automation_view();
}

}  // namespace velka::platform::gtk
