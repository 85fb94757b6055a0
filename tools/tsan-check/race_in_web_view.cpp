// A real data race between a function of ours that the web view calls and
// a thread of ours: the handler of a custom URI scheme (called by WebKit's
// own code), the handler of a script message or of a load change (signals
// that WebKit emits). The argument names the callback that races:
// uri_scheme_request, script_message or load_changed. Run under
// ThreadSanitizer with the preset's suppression file, it must still be
// reported: the file may hide what WebKit and JavaScriptCore do among their
// own threads, never our code that they call.
//
// The page, served by the scheme's handler, asks for further documents of
// the scheme and posts script messages until told to stop (the handler of
// a load change ends the run once the thread is done). Needs a display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Written by the named callback and by our thread, with nothing in between.
long counter = 0;
std::atomic<bool> thread_done{false};
std::string_view racing;
GMainLoop* loop = nullptr;
WebKitWebView* view = nullptr;
int loads = 0;

__attribute__((noinline)) void bump_from_the_uri_scheme_request() { counter = counter + 1; }
__attribute__((noinline)) void bump_from_the_script_message() { counter = counter + 1; }
__attribute__((noinline)) void bump_from_the_load_change() { counter = counter + 1; }
__attribute__((noinline)) void bump_from_our_thread() { counter = counter + 1; }

// The page: fetches a document of the scheme and posts a message, again and
// again; reloaded by the load-change handler until the thread is done.
constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>race</title><script>"
    "let n = 0;"
    "async function step() {"
    "  try { await (await fetch('velka-race://check/part?' + n)).text(); } catch (e) {}"
    "  window.webkit.messageHandlers.race.postMessage(String(n));"
    "  if (++n < 20) setTimeout(step, 1); else location.reload();"
    "}"
    "step();"
    "</script>";

void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  if (racing == "uri_scheme_request") bump_from_the_uri_scheme_request();
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  const std::string_view body = path == "/part" ? std::string_view("a part") : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                   path == "/part" ? "text/plain" : "text/html");
  g_object_unref(stream);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (racing == "script_message") bump_from_the_script_message();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (racing == "load_changed") bump_from_the_load_change();
  if (event == WEBKIT_LOAD_FINISHED && ++loads >= 2 && thread_done) g_main_loop_quit(loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s uri_scheme_request|script_message|load_changed\n", argv[0]);
    return 2;
  }
  racing = argv[1];
  gtk_init(&argc, &argv);
  loop = g_main_loop_new(nullptr, FALSE);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "velka-race", on_uri_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velka-race");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velka-race");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::race", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "race");
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // A web process that ends ends the run (the check then finds no report).
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                     std::fprintf(stderr, "the web process ended\n");
                     g_main_loop_quit(loop);
                   }),
                   nullptr);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  std::thread ours([] {
    for (int i = 0; i < 2000; ++i) {
      bump_from_our_thread();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    thread_done = true;
  });
  webkit_web_view_load_uri(view, "velka-race://check/index.html");
  g_main_loop_run(loop);
  ours.join();

  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_main_loop_unref(loop);
  return counter > 0 ? 0 : 1;
}
