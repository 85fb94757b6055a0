// The host the browser test drives: serves the test pages over the loopback
// transport, prints the address to open on its first line and runs until the
// page closes the main window.
//
// Commands: ping → "pong"; slow {ms} → answered from another thread after
// ms milliseconds (default 100); busy {ms} → answered after keeping its
// worker for ms milliseconds (default 100), as a command that reads or
// searches for a while does; emit {..} → sends "test-event" with the
// arguments as payload; echo → the arguments, or the bytes of a raw payload
// as a list of numbers.
#include <velka/platform/loopback_host.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

std::span<const velka::platform::Asset> loopback_test_pages();

namespace {

using namespace velka::platform;

class Workers {
 public:
  template <class F>
  void start(F&& f) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::forward<F>(f));
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace

int main() {
  AssetTable assets(loopback_test_pages());
  HostConfig config;
  config.product_name = "Loopback test host";
  config.version = "0.0.0";
  config.identifier = "test.loopback";
  config.assets = &assets;
  WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = "Loopback transport";
  main_window.allowed_plugin_commands = {"plugin:dialog|open", "plugin:window|close"};
  config.windows.push_back(main_window);

  auto made = make_loopback_host(config);
  if (!made) {
    std::fprintf(stderr, "loopback test host: %s\n", made.error().c_str());
    return 1;
  }
  LoopbackHost& host = **made;
  Workers workers;

  host.set_command_handler([&](Request& r) {
    const auto* args = std::get_if<nlohmann::json>(&r.payload);
    if (r.command == "ping") {
      r.responder.resolve("pong");
    } else if (r.command == "slow") {
      int ms = 100;
      if (args != nullptr && args->is_object() && args->contains("ms") && (*args)["ms"].is_number_integer()) {
        ms = std::clamp((*args)["ms"].get<int>(), 0, 10000);
      }
      workers.start([ms, responder = std::move(r.responder)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        responder.resolve(nlohmann::ordered_json{{"slept_ms", ms}});
      });
    } else if (r.command == "busy") {
      int ms = 100;
      if (args != nullptr && args->is_object() && args->contains("ms") && (*args)["ms"].is_number_integer()) {
        ms = std::clamp((*args)["ms"].get<int>(), 0, 10000);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      r.responder.resolve(nlohmann::ordered_json{{"busy_ms", ms}});
    } else if (r.command == "emit") {
      host.emit("test-event", args != nullptr ? nlohmann::ordered_json(*args) : nlohmann::ordered_json());
      r.responder.resolve(nullptr);
    } else if (r.command == "echo") {
      if (args != nullptr) {
        r.responder.resolve(nlohmann::ordered_json(*args));
      } else {
        r.responder.resolve(std::get<std::vector<std::uint8_t>>(r.payload));
      }
    } else {
      return false;
    }
    return true;
  });

  std::printf("%s\n", host.address().c_str());
  std::fflush(stdout);
  const int code = host.run();
  workers.join();
  return code;
}
