// A host without windows that keeps every event it is asked to emit and
// lets a test wait until the events so far satisfy a condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/platform/host.hpp>

namespace velka::shell::testing {

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class EventHost final : public platform::Host {
 public:
  // The handlers are dropped, so nothing registered here is ever called by this host.
  void set_command_handler(platform::CommandHandler) override {}
  void set_setup_hook(std::function<void()>) override {}
  void set_run_event_handler(std::function<void(std::string_view)>) override {}
  // Stores its own copy of name and payload, so the caller's view may end after the call. The lock
  // is released before the notification, so a woken waiter does not run straight into a held
  // mutex.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload});
    }
    changed_.notify_all();
  }
  bool has_window(std::string_view) override { return false; }
  bool show_window(std::string_view) override { return false; }
  bool hide_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  bool close_window(std::string_view) override { return false; }
  bool is_window_visible(std::string_view) override { return false; }
  // Runs `fn` on the calling thread before returning. No lock is held here, so `fn` may itself
  // emit or read events.
  void post_to_main(std::function<void()> fn) override { fn(); }
  int run() override { return 0; }
  void exit(int) override {}

  // Returns a copy, which stays valid while other threads go on emitting.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until `done` holds for the events so far; false at the limit.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // `done` runs with the mutex held, first before any waiting, so events that came earlier count
    // too. It must not call `events`, `clear` or the one-argument `count`, which would lock the
    // same mutex again; the static `count` works on the list it is given.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return count(events_, name);
  }
  // Takes no lock, which is what makes it usable inside a `wait_until` condition.
  static std::size_t count(const std::vector<Event>& events, std::string_view name) {
    std::size_t n = 0;
    for (const Event& e : events) n += e.name == name ? 1 : 0;
    return n;
  }

 private:
  // Guards `events_`; `changed_` is signalled after an append, not after `clear`.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace velka::shell::testing
