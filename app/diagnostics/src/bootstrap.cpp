// The diagnostics start-up: crash detection, the process marker, the panic
// hook, the pending-crash state and the outbox uploader task.
#include <velka/diagnostics/bootstrap.hpp>

#include <unistd.h>

#include <memory>

#include <velka/diagnostics/panic_hook.hpp>
#include <velka/diagnostics/session.hpp>
#include <velka/diagnostics/uploader.hpp>
#include <velka/platform/process.hpp>
#include <velka/shell/diagnostics_hook.hpp>

namespace velka::diagnostics {

namespace fs = std::filesystem;

namespace {

// The report uploader task; its arguments live in the coroutine's frame.
platform::Task<void> outbox_uploader(platform::Runtime& runtime, fs::path outbox, fs::path config_dir,
                                     UploaderConfig config, ReportMode mode) {
  // Named, not a temporary: g++ 12 destroys the captures of a lambda
  // built inside a co_await'ed call twice when the task ends suspended.
  const auto pass = [outbox, config_dir, config, mode] { (void)outbox_tick(config_dir, outbox, config, mode); };
  co_await run_upload_schedule(runtime, steady_uploader_clock(runtime), pass);
}

}  // namespace

std::expected<void, std::string> bootstrap_diagnostics(shell::App& app) {
  auto data = app.data_dir();
  if (!data) return std::unexpected("app_data_dir resolve 실패: " + data.error());
  const AppInfo info = current_app_info();
  const ReportMode mode = report_mode();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  DiagnosticsBootstrap tracked =
      start_session_tracking(*data, info, pid, mode, [](std::uint32_t p) { return platform::process_exists(p); });

  install_panic_hook(PanicHookContext{info, tracked.install_id, outbox_dir(*data), sessions_dir(*data), mode},
                     *data / "logs" / "app.log");

  auto config = app.config_dir();
  if (!config) return std::unexpected("app_config_dir resolve 실패: " + config.error());
  // Without an endpoint there is nothing to send to: no uploader, and the
  // reports wait in the outbox.
  std::optional<UploaderConfig> uploader;
  if (UploaderConfig configured = load_uploader_config(*config); !configured.endpoint.empty()) uploader = configured;

  auto state = std::make_shared<DiagnosticsState>();
  state->data_dir = *data;
  state->uploader = uploader;
  if (!tracked.crashes.empty()) state->pending_crash = tracked.crashes.front();
  app.manage(state);

  if (uploader) {
    platform::Runtime& runtime = app.runtime();
    const fs::path outbox = outbox_dir(*data);
    const fs::path config_dir = *config;
    const UploaderConfig copy = *uploader;
    runtime.spawn([&runtime, outbox, config_dir, copy, mode] { return outbox_uploader(runtime, outbox, config_dir, copy, mode); });
  }
  return {};
}

namespace {
[[maybe_unused]] const bool registered = shell::register_diagnostics_bootstrap(bootstrap_diagnostics);
}  // namespace

}  // namespace velka::diagnostics
