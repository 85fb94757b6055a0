// A host without windows on screen: records window calls and events, runs
// posted functions at once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <velka/platform/host.hpp>

namespace velka::shell::testing {

class FakeHost final : public platform::Host {
 public:
  // Starts as the program does before the hand-over: the main window exists but is hidden, and the
  // splash is visible.
  FakeHost() {
    windows_["main"] = false;
    windows_["splashscreen"] = true;
  }
  void set_command_handler(platform::CommandHandler) override {}
  void set_setup_hook(std::function<void()>) override {}
  void set_run_event_handler(std::function<void(std::string_view)>) override {}
  // Keeps the payload as compact JSON text, so a test compares strings.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload.dump());
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  bool show_window(std::string_view label) override { return act("show", label, true); }
  bool hide_window(std::string_view label) override { return act("hide", label, false); }
  bool focus_window(std::string_view label) override { return act("focus", label, std::nullopt); }
  // The call is logged even when the window does not exist. Closing erases the entry, so
  // `has_window` is false afterwards and a second close returns false.
  bool close_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls.push_back("close " + std::string(label));
    return windows_.erase(std::string(label)) > 0;
  }
  bool is_window_visible(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it != windows_.end() && it->second;
  }
  // At once, unless the test holds the windows back from the screen
  // (`hold_shown`) and lets them show itself (`show_held`).
  void when_window_shown(std::string_view, std::function<void()> then) override {
    // Releases the lock before `then` runs, since the callback may call window methods that take
    // the same mutex.
    std::unique_lock lock(mutex_);
    if (!hold_shown) {
      lock.unlock();
      then();
      return;
    }
    held_.push_back(std::move(then));
  }
  void show_held() {
    std::vector<std::function<void()>> held;
    {
      // Takes the whole list out under the lock and runs it outside. A callback that registers
      // another one while `hold_shown` is still set adds to the new list, which waits for the next
      // `show_held`.
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& then : held) then();
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  int run() override { return 0; }
  void exit(int) override {}

  // Takes a window away without a log entry, so a test can set up a missing window and still
  // compare the calls exactly.
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  std::vector<std::string> call_log() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  // These public fields are written or read under `mutex_` by the methods. Direct access from a
  // test takes no lock, so it must not overlap with calls from another thread; `call_log` gives a
  // locked copy of `calls`.
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> calls;
  bool hold_shown = false;

 private:
  // Logs before looking the window up, so failed calls appear too: showing "main" adds "show
  // main". An empty `visible`, as for focus, leaves the visibility unchanged.
  bool act(const char* what, std::string_view label, std::optional<bool> visible) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::string(what) + " " + std::string(label));
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return false;
    if (visible) it->second = *visible;
    return true;
  }
  std::mutex mutex_;
  std::map<std::string, bool> windows_;
  std::vector<std::function<void()>> held_;
};

// Answers of one call, captured.
struct Captured {
  // Guards the other fields, as the answer may come on another thread. There is no signal, so a
  // waiting test has to poll `done` under this lock.
  std::mutex mutex;
  bool done = false;
  bool ok = false;
  std::string json;
};

// The responder shares ownership of the result, so an answer that arrives after the caller has let
// go still writes to live memory.
inline platform::Responder capture(std::shared_ptr<Captured> into) {
  return platform::Responder([into](bool ok, std::string json) {
    std::lock_guard lock(into->mutex);
    into->done = true;
    into->ok = ok;
    into->json = std::move(json);
  });
}

}  // namespace velka::shell::testing
