// The diagnostics commands of the dispatcher.
#include <unistd.h>

#include <memory>

#include <velka/diagnostics/foundations.hpp>
#include <velka/diagnostics/session.hpp>
#include <velka/diagnostics/staging.hpp>
#include <velka/diagnostics/uploader.hpp>
#include <velka/diagnostics/user_reports.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/shell/commands.hpp>

namespace velka::shell {

// Carries the diagnostics commands from JSON arguments to a Reply. The ArgCodec specialisations
// decode the payloads; a handler then finds the application folders, calls the worker function and
// answers with its value or a rejection text. Submissions and the upload run as a job on the
// blocking pool and are awaited, while the other handlers work within the call. The uploader and
// the pending crash kept from start-up are looked up in DiagnosticsState, which may be absent.
template <>
struct ArgCodec<diagnostics::BugReportPayload> {
  static auto decode(const nlohmann::json& v) { return diagnostics::bug_report_payload_from_json(v); }
};
template <>
struct ArgCodec<diagnostics::ImprovementRequestPayload> {
  static auto decode(const nlohmann::json& v) { return diagnostics::improvement_payload_from_json(v); }
};
template <>
struct ArgCodec<diagnostics::JsErrorPayload> {
  static auto decode(const nlohmann::json& v) { return diagnostics::js_error_payload_from_json(v); }
};

}  // namespace velka::shell

namespace velka::diagnostics {

namespace {

using shell::Reply;
namespace fs = std::filesystem;

// The reply is null both when a report was written and when DevSuppressed held it back; only a
// failure becomes a rejection.
Reply record_js_error(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(payload, args.required<JsErrorPayload>("payload"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  auto recorded = record_js_error_report(dirs->data_dir, payload, report_mode());
  if (!recorded) return shell::reject(recorded.error());
  return nullptr;
}

// The two submit commands: one blocking job per call.
template <class Payload, class Body>
platform::Task<Reply> submit(shell::App& app, shell::Arguments args, Body body) {
  VELKA_CO_ARG(payload, args.required<Payload>("payload"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(dirs.error());
  const fs::path data = dirs->data_dir;
  // Without an endpoint the report is stored and waits in the outbox.
  std::optional<UploaderConfig> config;
  // The settings are read again for each submission, so an endpoint entered after start-up counts
  // here, while trigger_upload keeps to the uploader stored at start-up.
  if (UploaderConfig configured = load_uploader_config(dirs->config_dir); !configured.endpoint.empty()) {
    config = std::move(configured);
  }
  // Named, not a temporary: g++ 12 destroys a temporary argument of a
  // co_await'ed call twice.
  const auto job = [data, payload, config, body] { return body(data, payload, config); };
  auto joined = co_await app.runtime().blocking(job);
  // Two results are nested: the outer one fails when the job itself did not finish, the inner one
  // when the body returned an error. On success the first star opens the job's result and the
  // second the report id.
  if (!joined) co_return shell::reject("blocking 작업 대기 실패: " + joined.error().text);
  if (!*joined) co_return shell::reject(joined->error());
  co_return nlohmann::ordered_json(**joined);
}

// Not a coroutine itself: it passes on submit's task. The lambda has no captures and is copied
// into that task's frame, so it does not depend on this call.
platform::Task<Reply> submit_bug_report(shell::App& app, shell::Arguments args) {
  return submit<BugReportPayload>(app, std::move(args), [](const fs::path& data, const BugReportPayload& p,
                                                           const std::optional<UploaderConfig>& c) {
    return send_bug_report_blocking(data, p, c);
  });
}

platform::Task<Reply> submit_improvement_request(shell::App& app, shell::Arguments args) {
  return submit<ImprovementRequestPayload>(app, std::move(args), [](const fs::path& data,
                                                                    const ImprovementRequestPayload& p,
                                                                    const std::optional<UploaderConfig>& c) {
    return send_report_blocking(data, p, c);
  });
}

nlohmann::ordered_json counts(const OutboxFlushResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["uploaded"] = r.uploaded;
  out["kept"] = r.kept;
  return out;
}

platform::Task<Reply> trigger_upload(shell::App& app, shell::Arguments) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(dirs.error());
  // The auto_send switch holds for this explicit call too. When it is off, or there is no state or
  // uploader, the answer is 0 uploaded and 0 kept, not a rejection.
  if (settings::load_diagnostics_settings(dirs->config_dir).auto_send == false) co_return counts({});
  auto state = app.try_state<DiagnosticsState>();
  if (!state || !state->uploader) co_return counts({});
  const fs::path outbox = outbox_dir(state->data_dir);
  const UploaderConfig config = *state->uploader;
  const ReportMode mode = report_mode();
  const auto job = [outbox, config, mode] { return flush_outbox(outbox, config, mode); };
  auto joined = co_await app.runtime().blocking(job);
  if (!joined) co_return shell::reject("백그라운드 작업 대기 실패: " + joined.error().text);
  co_return counts(*joined);
}

Reply get_pending_crash(shell::App& app, const shell::Arguments&) {
  auto state = app.try_state<DiagnosticsState>();
  if (!state) return nullptr;
  std::optional<PendingCrash> copy;
  {
    // The mutex covers just the copy; the JSON is built after its release. Reading leaves the
    // pending crash in place.
    std::lock_guard lock(state->pending_mutex);
    copy = state->pending_crash;
  }
  return pending_crash_json(copy);
}

// Start-up tracking takes the marker of a dead process for a crash, so removing this process's own
// marker declares a clean exit. A marker already gone is no error, and a failed removal still
// answers null.
Reply clear_session_marker(shell::App& app, const shell::Arguments&) {
  auto data = app.data_dir();
  if (!data) return shell::reject("app_data_dir resolve 실패: " + data.error());
  std::error_code ec;
  fs::remove(session_marker_path(sessions_dir(*data), static_cast<std::uint32_t>(::getpid())), ec);
  return nullptr;
}

Reply capture_screenshot(shell::App& app, const shell::Arguments&) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  // Where the host shows the studio in a window of its own, that window as
  // it draws itself, and nothing else: never the screen, so that no other
  // program's content reaches a report (and on Wayland, where no program
  // reads the screen, the same way). A host whose pages are in a browser
  // has none: the browser's window is found by its title.
  const ImageSource capture = [&app]() -> std::expected<Image, std::string> {
    // The host's answer has three cases: no window of its own leads to the search by title, a
    // failed drawing is a rejection, and an image is taken over.
    auto own = app.host().window_image("main");
    if (!own) return capture_studio_image();
    // No fallback here: capture_studio_image may end at the primary monitor, which can show other
    // programs.
    if (!*own) return std::unexpected("모니터 캡처 실패: " + own->error());
    return Image{(*own)->width, (*own)->height, std::move((*own)->rgba)};
  };
  auto staged = stage_screenshot(dirs->data_dir, capture);
  if (!staged) return shell::reject(staged.error());
  return staged->string();
}

}  // namespace

}  // namespace velka::diagnostics

namespace velka::shell {
// Must stand in velka::shell, where ArgCodec belongs, and before its first use below; hence the
// namespaces are closed and opened again.
template <>
struct ArgCodec<velkac::Project> {
  static auto decode(const nlohmann::json& v) { return project_io::project_from_json(v); }
};
}  // namespace velka::shell

namespace velka::diagnostics {
namespace {

Reply stage_project_snapshot(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(project, args.required<velkac::Project>("project"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  auto staged = stage_project_snapshot_file(dirs->data_dir, project);
  if (!staged) return shell::reject(staged.error());
  return staged->string();
}

}  // namespace

// Handlers that return a Reply take the sync macro, those that return a Task<Reply> the async one;
// keep the two in step.
VELKA_SYNC_COMMAND(record_js_error, record_js_error);
VELKA_ASYNC_COMMAND(submit_bug_report, submit_bug_report);
VELKA_ASYNC_COMMAND(submit_improvement_request, submit_improvement_request);
VELKA_ASYNC_COMMAND(trigger_upload, trigger_upload);
VELKA_SYNC_COMMAND(get_pending_crash, get_pending_crash);
VELKA_SYNC_COMMAND(clear_session_marker, clear_session_marker);
VELKA_SYNC_COMMAND(capture_screenshot, capture_screenshot);
VELKA_SYNC_COMMAND(stage_project_snapshot, stage_project_snapshot);

}  // namespace velka::diagnostics
