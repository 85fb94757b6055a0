// The application handle that commands, hooks and tasks receive: the host
// (windows, events), the asynchronous runtime, the managed states looked up
// by type, and the per-user folders.
#pragma once

#include <any>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/platform/host.hpp>
#include <velka/platform/runtime.hpp>

namespace velka::shell {

struct AppDirs {
  std::filesystem::path config_dir;
  std::filesystem::path data_dir;
};

// How the per-user folders are found; tests give folders of their own.
struct FolderSource {
  std::function<std::expected<std::filesystem::path, std::string>()> config_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
};

class App {
 public:
  App(platform::Host& host, platform::Runtime& runtime, FolderSource folders);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Host& host() { return host_; }
  platform::Runtime& runtime() { return runtime_; }

  // Sends an event with a JSON payload to the interface (any thread).
  void emit(std::string_view event, const nlohmann::ordered_json& payload) { host_.emit(event, payload); }

  // Registers a managed state; one per type, kept for the application's
  // life. A second state of the same type is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : states_) {
      if (entry.type == typeid(T)) return false;
    }
    states_.push_back({typeid(T), std::move(state)});
    return true;
  }

  // The managed state of a type, or nullptr.
  template <class T>
  std::shared_ptr<T> try_state() {
    std::lock_guard lock(mutex_);
    for (const auto& entry : states_) {
      if (entry.type == typeid(T)) return std::static_pointer_cast<T>(entry.state);
    }
    return nullptr;
  }

  // The managed state of a type; a missing one is a programming error that
  // ends the program, naming the type.
  template <class T>
  T& state() {
    auto found = try_state<T>();
    if (!found) missing_state(typeid(T).name());
    return *found;
  }

  // The registration order of the managed states (type names).
  std::vector<std::string> state_order();

  std::expected<std::filesystem::path, std::string> config_dir() const { return folders_.config_dir(); }
  std::expected<std::filesystem::path, std::string> data_dir() const { return folders_.data_dir(); }

 private:
  [[noreturn]] static void missing_state(const char* type);

  struct Entry {
    std::type_index type;
    std::shared_ptr<void> state;
  };
  platform::Host& host_;
  platform::Runtime& runtime_;
  FolderSource folders_;
  std::mutex mutex_;
  std::vector<Entry> states_;
};

// The configuration folder, then the data folder; the texts
// "app_config_dir resolve 실패: …" and "app_data_dir resolve 실패: …".
std::expected<AppDirs, std::string> resolve_app_dirs(const App& app);

}  // namespace velka::shell
