// The web process asked to give back the memory its page no longer needs
// once the pages have settled: after a page's load, and after the calls
// named in the host's options (opening a project). The studio's extension
// in the web process (web_extension.cpp, in webext/ beside the program)
// does the release and answers with the time it took; without it the web
// process's memory pressure handler alone gives the memory back, when it
// next looks.
#include "gtk_host_impl.hpp"

#include <velka/platform/folders.hpp>

#include <algorithm>
#include <filesystem>

namespace velka::platform::gtk {
namespace {

constexpr const char* kReleaseMessage = "velka:release-memory";
constexpr const char* kExtensionFolder = "webext";
constexpr const char* kExtensionFile = "libvelka-web-extension.so";
// Settled: no call from a page, and no answer or event to one, for this
// long, in ms; and never later than kSettleLongest after what asked for it,
// for pages that stay busy (a monitoring board's events, say).
constexpr guint kSettleQuiet = 2000;
constexpr gint64 kSettleLongest = 8 * G_USEC_PER_SEC;

void on_released(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (reply == nullptr) {
    log_line(std::string("the web process did not release its memory: ") +
             (error != nullptr ? error->message : "no answer"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  gboolean released = FALSE;
  gdouble ms = 0;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bd)"))) {
    g_variant_get(parameters, "(bd)", &released, &ms);
  }
  char took[32];
  g_snprintf(took, sizeof took, "%.0f", ms);
  log_line(released ? std::string("the web process released its memory in ") + took + " ms"
                    : std::string("the web process gave back only its free heap pages (") + took +
                          " ms): this WebKit has no memory release to call");
  g_object_unref(reply);
}

}  // namespace

void GtkHost::find_web_extension() {
  auto dir = exe_dir();
  if (!dir) {
    log_line("no web-process extension: the program's folder is unknown (" + dir.error() + ")");
    return;
  }
  const std::filesystem::path folder = *dir / kExtensionFolder;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / kExtensionFile, ec)) {
    log_line("no web-process extension at " + (folder / kExtensionFile).string() +
             ": the web process's memory is given back by its memory pressure handler alone");
    return;
  }
  webkit_web_context_set_web_extensions_directory(context_, folder.c_str());
  web_extension_ = true;
}

void GtkHost::release_when_settled() {
  if (!web_extension_) return;
  release_by_ = g_get_monotonic_time() + kSettleLongest;
  settle();
}

void GtkHost::page_called(std::string_view command) {
  if (!web_extension_) return;
  if (std::find(options_.release_memory_after.begin(), options_.release_memory_after.end(), command) !=
      options_.release_memory_after.end()) {
    release_when_settled();
  } else {
    pages_busy();
  }
}

void GtkHost::pages_busy() {
  if (settle_timer_ != 0) settle();
}

void GtkHost::settle() {
  if (settle_timer_ != 0) g_source_remove(settle_timer_);
  const gint64 left_ms = std::max<gint64>(0, (release_by_ - g_get_monotonic_time()) / 1000);
  settle_timer_ = g_timeout_add(guint(std::min<gint64>(kSettleQuiet, left_ms)), &GtkHost::on_settled, this);
}

gboolean GtkHost::on_settled(gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  host->settle_timer_ = 0;
  host->release_now();
  return G_SOURCE_REMOVE;
}

void GtkHost::release_now() {
  // Every page shares the main page's web process.
  Window* main = find("main");
  if (main == nullptr || !main->loaded) return;
  webkit_web_view_send_message_to_page(main->view, webkit_user_message_new(kReleaseMessage, nullptr), nullptr,
                                       on_released, nullptr);
}

}  // namespace velka::platform::gtk
