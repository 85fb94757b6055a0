// The desktop transport of the web-view host: GTK3 windows with a WebKitGTK
// web view each.
//
// Pages are served from the custom scheme "velka" (registered as secure and
// CORS-enabled): a window's page "index.html" loads as
// velka://app/index.html, every path is looked up exactly in the asset
// table, answers carry the content type of the path and the header
// Content-Security-Policy: kContentSecurityPolicy, and a path the table
// lacks answers 404. The bridge script is served at kBridgePath and is not
// injected: every page includes
//   <script src="/__velka/bridge.js"></script>
// before its own scripts, exactly as over the loopback transport.
//
// Calls arrive through the script-message handler "velka"; the calling
// window is the one whose web view sent the message (the page never names
// it). Answers and events go back to the page by evaluating
// window.__velka_answer / window.__velka_event on the main loop. An answer
// for a page that has since been reloaded or closed is dropped.
//
// Closing the window "main" (by the user, by the page, or close_window)
// ends the application: the run events "exit-requested" and "exit", then
// run() returns 0. exit(code) raises the same two run events. Closing any
// other window only closes it. When a window's `file_drop` is false, files
// and links dragged in from other programs are refused; drags inside the
// page still work.
//
// A resizable window without decorations has resize edges of its own, since
// no frame of the window manager's surrounds it: a band of 5 pixels along
// each side and a square of 12 at each corner, over the page's edge, with
// the resize cursors, that start the window manager's resize while the
// window is neither maximised nor full screen. A press there never reaches
// the page; every other press does.
//
// Calls from another thread (window calls, the setters) wait until the main
// loop has done them; once run() has returned they do nothing and window
// calls answer false. In a sanitizer build, programs on this host need the
// suppression files next to its sources (platform/gtk/*-suppressions.txt):
// WebKit is built without RTTI and keeps its caches until exit.
//
// One host per process. The configuration is copied; its asset table must
// outlive the host.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <velka/platform/host.hpp>

namespace velka::platform {

struct GtkHostOptions {
  // Lets WebKitWebDriver drive the pages: the studio sets it when started
  // with the argument --automation. (The driver adds that argument only to
  // its own default browser; a session for our program names it in
  // "webkitgtk:browserOptions": {"binary": ..., "args": ["--automation"]}.)
  // Every web view is then created as controlled by automation, and the
  // driver's session is handed the main window's web view.
  bool automation = false;
  // The calls of a page after which, once the pages have settled (no call,
  // answer or event for 2 s, or 8 s at most), the web process gives back the
  // memory its page no longer needs, as it does after every page load:
  // calls after which the page lets go of much (a project opened, which
  // the page builds anew). The release is done by the studio's extension of
  // the web process, from webext/ beside the program; without it, a line
  // in the host's log says so and the memory waits for the web process's
  // memory pressure handler.
  std::vector<std::string> release_memory_after;
};

// Opens the display and creates the windows of the configuration (pages
// load when run() starts, after the set-up hook). Fails with a text when
// there is no display (the caller then uses the loopback transport) or the
// configuration has no window, a duplicate label or no window "main".
std::expected<std::unique_ptr<Host>, std::string> make_gtk_host(const HostConfig& config,
                                                                const GtkHostOptions& options = {});

}  // namespace velka::platform
