// Test kit of the language-server bridge: a host that keeps the events and
// lets a test wait for them, and the call of a command through the
// dispatcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/platform/host.hpp>
#include <velka/shell/commands.hpp>

#include "event_host.hpp"

namespace velka::lsp::testing {

using namespace std::chrono_literals;

using shell::testing::Event;
using shell::testing::EventHost;

// The error text of a result, empty for a success.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string() : std::string(result.error());
}

struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// Calls a command and waits for its answer (sync or async).
inline Answer call(shell::App& app, const std::string& command, const nlohmann::json& arguments,
                   std::chrono::milliseconds timeout = 60s) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    Answer answer;
  };
  auto slot = std::make_shared<Slot>();
  platform::Request request{command, "main", arguments, platform::Responder([slot](bool ok, std::string json) {
                              std::lock_guard lock(slot->mutex);
                              slot->done = true;
                              slot->answer = {ok, nlohmann::json::parse(json)};
                              slot->done_cv.notify_all();
                            })};
  if (!shell::dispatch_command(app, request)) return {false, "not dispatched"};
  std::unique_lock lock(slot->mutex);
  if (!slot->done_cv.wait_for(lock, timeout, [&] { return slot->done; })) return {false, "no answer in time"};
  return slot->answer;
}

// A fresh folder below the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velka-lsp-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velka::lsp::testing
