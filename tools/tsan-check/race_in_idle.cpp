// A real data race between a function of ours that the GLib main loop calls
// (queued with g_idle_add_full, as the desktop host queues its work) and a
// thread of ours. Run under ThreadSanitizer with the preset's suppression
// file, it must still be reported: the file may hide what happens inside
// the libraries, never our code that they call.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

long counter = 0;  // written by both, with nothing in between
std::atomic<bool> thread_done{false};

// Ours; the main loop reaches it through g_main_dispatch.
__attribute__((noinline)) void bump_from_the_main_loop() { counter = counter + 1; }

gboolean on_idle(gpointer data) {
  bump_from_the_main_loop();
  if (!thread_done) return G_SOURCE_CONTINUE;
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

__attribute__((noinline)) void bump_from_our_thread() { counter = counter + 1; }

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_idle, loop, nullptr);
  std::thread ours([] {
    for (int i = 0; i < 200; ++i) {
      bump_from_our_thread();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    thread_done = true;
  });
  g_main_loop_run(loop);
  ours.join();
  g_main_loop_unref(loop);
  return counter > 0 ? 0 : 1;
}
