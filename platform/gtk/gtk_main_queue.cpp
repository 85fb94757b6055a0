// The main-loop queue: functions posted from any thread, run on the main
// loop in order until the queue closes.
#include "gtk_host_impl.hpp"

#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace velka::platform::gtk {
namespace {

// A source attached on one thread and dispatched by the main loop: GLib
// orders the two (under the context's lock), but it is not built with
// ThreadSanitizer, which cannot see that and would take what the posting
// thread wrote for the callback's data as a race with the callback. The
// order is told to it here; nothing else is hidden.
void handed_to_main_loop([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(data);
#endif
}
void taken_on_main_loop([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#endif
}

}  // namespace

bool MainQueue::post(std::function<void()> fn) {
  bool queued = false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      queue_.push_back(std::move(fn));
      queued = true;
      wake = !std::exchange(wake_pending_, true);
    }
  }
  if (!queued) return false;  // closed: `fn` is dropped on return, outside the lock
  if (wake) {
    // Always a new source, also on the main thread: posting never runs
    // anything in the caller's stack.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    handed_to_main_loop(self);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          taken_on_main_loop(data);
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    if (closed_) return;
    batch.swap(queue_);
  }
  for (auto& fn : batch) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) break;
    }
    fn();
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed here, outside the lock: a dropped Responder answers into the
  // closed queue.
}
}  // namespace velka::platform::gtk
