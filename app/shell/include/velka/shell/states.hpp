// The managed states that live as long as the application, registered at
// start in this order: SerialState, UploadControl, BuildLock, LspManager,
// SplashState. Their owners (serial link, build pipeline, language-server
// bridge, splash hand-over) give them their use; start-up only creates them.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <velka/platform/runtime.hpp>
#include <velka/shell/app.hpp>

namespace velka::shell {

struct SerialSession;    // the open serial session (serial link)
struct ProcessJob;       // the process group of a running tool (build pipeline)
struct LanguageServer;   // the running language server (language-server bridge)

struct SerialState {
  std::mutex mutex;                         // the state lock, over `session`
  std::shared_ptr<SerialSession> session;   // no session at start
  platform::AsyncLock port_lock;            // one permit, free at start
};

struct UploadControlInner {
  std::mutex mutex;
  std::optional<int> running_pid;       // the running Arduino tool's process
  std::shared_ptr<ProcessJob> job;      // its process group
  bool cancel = false;
};

struct UploadControl {
  std::shared_ptr<UploadControlInner> inner = std::make_shared<UploadControlInner>();
};

struct BuildLock {
  platform::AsyncLock lock;  // held by build, upload, program reset and uploader export
};

struct LspManagerInner {
  std::mutex mutex;
  std::shared_ptr<LanguageServer> server;
};

struct LspManager {
  std::shared_ptr<LspManagerInner> inner = std::make_shared<LspManagerInner>();
};

struct SplashState {
  explicit SplashState(std::chrono::steady_clock::time_point start) : shown_at(start) {}
  std::mutex mutex;                               // over shown_at and hand_over_decided
  std::chrono::steady_clock::time_point shown_at;  // the start, then the first splash paint
  bool hand_over_decided = false;                  // a paint after this no longer delays main
  std::atomic<bool> render_recorded{false};
  std::atomic<bool> handed_over{false};
};

// The managed states, in this order: SerialState, UploadControl, BuildLock,
// LspManager, SplashState.
void register_managed_states(App& app);

}  // namespace velka::shell
