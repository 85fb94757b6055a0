// The studio's extension of the web process, loaded by WebKit from the
// folder the host names (webext/ beside the program). It answers one
// message from the host, kReleaseMessage: the web process gives back what
// it no longer needs now, as its memory pressure handler does when it finds
// the process above its limit (caches, compiled code, a full collection of
// the page's script heap, the allocators' free pages), and glibc's free
// pages too; the reply tells whether WebKit's release ran and how long it
// all took. The host asks once the pages have settled after a load and
// after a project was opened, when the page has just let go of most of
// what it built; the handler alone would only do it when it next looks.
//
// WebKit offers no public call for this. Its own release is reached by the
// names its engine library exports; when this WebKit exports them no more,
// only glibc's pages are given back and the reply says so. A collection
// through the public JSGarbageCollect was tried and gave nothing: that call
// only tells the engine that much may be garbage, and the memory after a
// load is mostly outside the script heap.
//
// A message of any other name is left unhandled (WebKit then answers its
// sender that nobody handled it).
#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cstring>

namespace {

constexpr const char* kReleaseMessage = "velka:release-memory";

// WTF::MemoryPressureHandler::singleton() and its releaseMemory(Critical,
// Synchronous), both enums of bool; a member function takes the object
// first.
using Singleton = void* (*)();
using ReleaseMemory = void (*)(void*, bool, bool);
constexpr const char* kSingleton = "_ZN3WTF21MemoryPressureHandler9singletonEv";
constexpr const char* kReleaseMemory = "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE";

struct WebKitRelease {
  Singleton singleton = nullptr;
  ReleaseMemory release = nullptr;
};

const WebKitRelease& webkit_release() {
  static const WebKitRelease found = [] {
    WebKitRelease r;
    r.singleton = reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, kSingleton));
    r.release = reinterpret_cast<ReleaseMemory>(dlsym(RTLD_DEFAULT, kReleaseMemory));
    if (r.singleton == nullptr || r.release == nullptr) r = WebKitRelease{};
    return r;
  }();
  return found;
}

gboolean on_user_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::strcmp(name, kReleaseMessage) != 0) return FALSE;
  const gint64 began = g_get_monotonic_time();
  const WebKitRelease& webkit = webkit_release();
  if (webkit.release != nullptr) {
    // Critical (compiled code and the script heap as well), and now.
    webkit.release(webkit.singleton(), true, true);
  }
  malloc_trim(0);
  const double ms = double(g_get_monotonic_time() - began) / 1000.0;
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kReleaseMessage, g_variant_new("(bd)", gboolean(webkit.release != nullptr), ms)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
