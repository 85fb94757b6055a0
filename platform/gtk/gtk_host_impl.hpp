// Inside the GTK transport: the host object shared by the window code
// (gtk_host.cpp), the first frame's veil and reveal (gtk_reveal.cpp), the
// bridge to the pages (gtk_bridge.cpp), the main-loop queue
// (gtk_main_queue.cpp), the signal handlers (gtk_signals.cpp), the resize
// edges (gtk_edges.cpp) and the plug-in commands (gtk_plugins.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <velka/platform/gtk_host.hpp>
#include <velka/platform/routing.hpp>

#include "gtk_access.hpp"

namespace velka::platform::gtk {

// Functions waiting to run on the main loop. Shared with every Responder
// and every idle source, so that a late answer after the host is gone finds
// a closed queue instead of a freed object.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // False (and `fn` dropped) once the queue is closed.
  bool post(std::function<void()> fn);
  // Runs what is queued (main loop only); nothing once closed.
  void drain();
  // Drops what is queued and everything posted later (when run() ends).
  void close();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

// What a script run in a page ended with, taken in the callback of its
// call by `finish` (webkit_web_view_evaluate_javascript_finish, or
// webkit_web_view_call_async_javascript_function_finish): the value, let go
// with this, and the error, let go at once.
class ScriptResult {
 public:
  using Finish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);
  ScriptResult(GObject* view, GAsyncResult* result, Finish finish);
  ~ScriptResult();
  ScriptResult(const ScriptResult&) = delete;
  ScriptResult& operator=(const ScriptResult&) = delete;

  // None when the script failed (its page went away, say).
  [[nodiscard]] JSCValue* value() const { return value_; }
  [[nodiscard]] bool failed() const { return failed_; }
  // Whether the script's value is the boolean true.
  [[nodiscard]] bool is_true() const;

 private:
  JSCValue* value_ = nullptr;
  bool failed_ = false;
};

struct PointerPress {
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
  // Let go already: nothing to drag from any more.
  bool released = false;
};

class GtkHost;

// A press in a resize band, while the page is asked whether it has a
// control there (gtk_edges.cpp).
struct EdgeGesture {
  enum class Phase {
    idle,
    asking,      // the page is asked; the band holds what comes meanwhile
    armed,       // nothing of the page's there: a move resizes, a release clicks
    deciding,    // a control of the page under a side: a move across the edge
                 // resizes; a release, a move along it or a press held still
                 // is the page's
    forwarding,  // the page's: everything goes to it up to the release
  };
  Phase phase = Phase::idle;
  int edge = 0;
  GdkEvent* press = nullptr;
  std::vector<GdkEvent*> held;
  std::uint64_t ask = 0;
  // Hands a press held still while deciding to the page.
  guint decide_timer = 0;
  // The pointer over a band: the page is asked what it shows there, one
  // question at a time.
  int hover_edge = -1;
  double hover_x = 0;
  double hover_y = 0;
  bool hover_asking = false;
  bool hover_again = false;
  std::uint64_t hover_ask = 0;
};

struct Window {
  GtkHost* host = nullptr;
  const WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // A hidden window stays mapped, so that its page keeps rendering and its
  // animation frames keep running (the main page reports ready from them).
  // On X11 it is concealed: mapped with an empty shape, so the screen shows
  // nothing of it, and shown by lifting the shape once its page has painted
  // (no window is ever seen blank). Elsewhere its web view lives in this
  // offscreen window while hidden.
  GtkWidget* offscreen = nullptr;
  bool concealed = false;
  // Elsewhere (Wayland) a window that shows is veiled at first: on the
  // screen, but drawn fully transparent and taking no input, until its page
  // has painted at the window's own size (the compositor gives that size
  // only once the window shows); the screen never sees a blank window or a
  // page laid out for another size.
  bool veiled = false;
  std::uint64_t veil_probe = 0;
  // GTK has drawn the veiled window since it showed. A window's first draw
  // waits for the compositor's first configure, which gives its size (a
  // maximised window's, say): until then its page may match the size it was
  // made with, and that page would be the first frame seen.
  bool veil_drawn = false;
  // The page has finished loading.
  bool loaded = false;
  // When the page was last loaded again after its web process ended
  // (g_get_monotonic_time), 0 if never.
  gint64 reloaded_after_end = 0;
  // The page has painted a frame since it loaded; a window asked to show
  // before that shows when it has.
  bool painted = false;
  bool show_when_painted = false;
  bool focus_when_shown = false;
  // Shows a window asked to show whose page has not painted by then.
  guint reveal_timer = 0;
  // What waits for the window to be on the screen (when_window_shown), run
  // after the first frame the window draws once it shows, and the handler
  // on its frame clock that waits for that frame.
  std::vector<std::function<void()>> on_shown;
  GdkFrameClock* shown_clock = nullptr;
  gulong shown_paint = 0;
  WebKitUserContentManager* content = nullptr;
  // Counts page loads, so that an answer for an earlier page is dropped.
  std::uint64_t page = 0;
  std::optional<PointerPress> last_press;
  // The resize edges of a resizable window without a native frame, indexed
  // by GdkWindowEdge (gtk_edges.cpp); none for other windows.
  std::array<GdkWindow*, 8> edges{};
  EdgeGesture edge_gesture;
};

// Gives a resizable window without a native frame its resize edges: a band
// along each side and a larger square at each corner, shown while the
// window is neither maximised nor full screen. Where the page has a control
// under a band, the band hands it every press, except that along a side a
// press that moves across the edge resizes; elsewhere it shows its resize
// cursor and a press that moves starts the window manager's resize.
// The wheel and the pointer's moves always go to the page. Other windows
// get none. Called once, before the window is realized.
void add_resize_edges(Window& window);
// Destroys the edges; before the window's widgets go.
void remove_resize_edges(Window& window);

class GtkHost final : public Host {
 public:
  GtkHost(const HostConfig& config, const GtkHostOptions& options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Creates the web context and the windows (main thread, after gtk_init).
  std::expected<void, std::string> create();

  void set_command_handler(CommandHandler handler) override;
  void set_setup_hook(std::function<void()> hook) override;
  void set_run_event_handler(std::function<void(std::string_view)> handler) override;
  bool add_plugin(std::string name, PluginCommand command) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool has_window(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool close_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) override;
  void when_window_shown(std::string_view label, std::function<void()> then) override;
  std::optional<std::expected<WindowImage, std::string>> window_image(std::string_view label) override;
  void post_to_main(std::function<void()> fn) override;
  int run() override;
  void exit(int code) override;

  // Main loop only, from here on.
  Window* find(std::string_view label);
  void request_close(std::string_view label);
  // The window manager's close: the main page is asked first, so that it
  // can keep unsaved work; other windows close at once.
  void request_user_close(std::string_view label);
  void close_answered(std::uint64_t ask, bool taken_over);
  void begin_exit(int code);
  void request_restart() { restart_ = true; }
  // The page of `window` has loaded; its first painted frame reveals the
  // window when it waits to be shown.
  void page_loaded(Window& window);
  // The web process of the window's page ended under it (a crash, say): the
  // page is loaded again, so the window does not stay dead, unless it ended
  // again soon after such a load.
  void web_process_ended(Window& window, WebKitWebProcessTerminationReason reason);
  void page_painted(std::string_view label, std::uint64_t page);
  void serve(WebKitURISchemeRequest* request);
  void receive(Window& window, std::string_view text);
  void answer(std::string_view label, std::uint64_t page, std::string_view id, bool ok, std::string_view value);
  WebKitWebView* automation_view();
  const std::shared_ptr<MainQueue>& queue() const { return queue_; }
  // The veil of a window that shows off X11 (see Window::veiled).
  void veil(Window& window);
  void unveil(Window& window);
  void probe_veiled(Window& window);
  void veil_probed(std::string_view label, std::uint64_t page, std::uint64_t probe, int width, int height);
  void automation_started(WebKitAutomationSession* session);
  // Runs what waits for the window to be on the screen.
  void run_on_shown(Window& window);
  // Whether an assistive technology works with the desktop now; each
  // change goes to the pages as the event "a11y:state" {active}.
  bool assistive_active() const { return assistive_ != nullptr && assistive_->active(); }
  // The web process gives back what its page no longer needs once the
  // pages have settled (gtk_release_memory.cpp): asked for after a page's
  // load and after the calls of GtkHostOptions::release_memory_after; each
  // call from a page, and each answer or event to one, puts the release off
  // until they are quiet.
  void release_when_settled();
  void page_called(std::string_view command);
  void pages_busy();

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `fn` on the main loop and waits for its result; false when the
  // loop has ended before it ran.
  bool call_on_main(std::function<bool()> fn);
  std::expected<void, std::string> create_window(const WindowConfig& config);
  void start();
  void bury(std::unique_ptr<Window> window);
  void conceal(Window& window);
  void reveal(Window& window);
  // Once the window is on the screen: what waits for it runs after its next
  // frame (the one that brings its page to the screen).
  void shown_on_screen(Window& window);
  void wait_to_reveal(Window& window);
  bool show(Window& window);
  void reexec();
  // Names the studio's web-process extension to the context, when it is
  // beside the program (before the first web view).
  void find_web_extension();
  void settle();
  static gboolean on_settled(gpointer data);
  void release_now();

  HostConfig config_;
  GtkHostOptions options_;
  Router router_{config_};
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  WebKitWebContext* context_ = nullptr;
  WebKitAutomationSession* session_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Closed windows whose widgets are destroyed on the next turn of the loop
  // (never inside one of their own signals).
  std::vector<std::unique_ptr<Window>> closed_;
  std::function<void()> setup_hook_;
  std::function<void(std::string_view)> run_event_handler_;
  GMainLoop* loop_ = nullptr;
  bool ran_ = false;
  bool started_ = false;
  bool exiting_ = false;
  // Windows are hidden by an empty shape (X11) rather than offscreen.
  bool conceal_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  // The window manager's close of `main` while the page is asked about it:
  // the number of the question and the timer that closes when the page
  // never answers.
  std::uint64_t close_ask_ = 0;
  bool close_asking_ = false;
  guint close_timer_ = 0;
  std::unique_ptr<AssistiveWatch> assistive_;
  // The web-process extension is loaded; the release waits on the timer
  // until the pages are quiet, at the latest until release_by_ (monotonic
  // time in microseconds).
  bool web_extension_ = false;
  guint settle_timer_ = 0;
  gint64 release_by_ = 0;
};

// A line of the host's log, on standard error.
void log_line(const std::string& text);

// Calls the function `body` in the page of `view` with `arguments` (a
// vardict, or none), in `world` (the page's own when none), `done` called
// with its result. The arguments are taken (a floating one sunk first) and
// let go once the call has them: the web view takes a reference of its own
// without sinking a floating one, so a floating vardict handed to it as it
// is was never freed (about the size of its texts, every call).
void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments, const char* world,
                        GAsyncReadyCallback done, gpointer data);

// The plug-in commands (dialogs, clipboard, window, process), registered on
// the host's router.
void register_plugins(Router& router, GtkHost& host);

}  // namespace velka::platform::gtk
