// upload_sketch: builds the project and uploads it to the board. Waits for
// the build lock, then the port lock, prepares the tool context, clears
// the upload control and runs the upload job on the blocking pool; a
// failed upload is a reply, not a rejection.
#include <velka/build/upload_command.hpp>

#include <fmt/format.h>

#include <velka/build/analysis_project_json.hpp>
#include <velka/build/build_command.hpp>
#include <velka/build/upload_control.hpp>
#include <velka/build/upload_job.hpp>
#include <velka/shell/cleanup.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/folders.hpp>

namespace velka::build {

platform::Task<platform::AsyncLock::Guard> acquire_serial_port_lock(shell::SerialState& serial) {
  co_return co_await serial.port_lock.lock();
}

namespace {

platform::Task<shell::Reply> upload_sketch(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(project, args.required<ProjectArgument>("project"));
  VELKA_CO_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_CO_ARG(port, args.required<std::string>("port"));
  VELKA_CO_ARG(boards_dir, args.optional<std::string>("boardsDir"));
  VELKA_CO_ARG(check_duplicate_coils, args.optional<bool>("checkDuplicateCoils"));
  VELKA_CO_ARG(ladder_enabled, args.optional<bool>("ladderEnabled"));
  VELKA_CO_ARG(verify, args.optional<bool>("verifyAfterUpload"));
  shell::UploadControl& control = app.state<shell::UploadControl>();

  UploadJobInputs inputs;
  inputs.project = std::move(project.project);
  inputs.board_id = std::move(board_id);
  inputs.port = std::move(port);
  inputs.boards_dir = boards_dir ? std::filesystem::path(*boards_dir) : shell::boards_dir();
  inputs.check_duplicate_coils = check_duplicate_coils.value_or(false);
  inputs.ladder_enabled = ladder_enabled.value_or(true);
  inputs.verify = verify.value_or(false);

  // Lock order: the build lock, then the port lock; released the other way.
  platform::AsyncLock::Guard build_guard = co_await app.state<shell::BuildLock>().lock.lock();
  platform::AsyncLock::Guard port_guard = co_await acquire_serial_port_lock(app.state<shell::SerialState>());
  const auto release = [&] {
    port_guard.unlock();
    build_guard.unlock();
  };
  auto context = prepare_cli_context(app);
  if (!context) {
    release();
    co_return shell::reject(std::move(context.error()));
  }
  auto sketch_root = shell::projects_temp_dir();
  if (!sketch_root) {
    release();
    co_return shell::reject(std::move(sketch_root.error()));
  }
  const EventEmitter emitter = app_emitter(app);
  inputs.tool_folder = context->data_dir;
  inputs.libraries_dir = context->library_dir;
  inputs.config_file = context->config_file;
  inputs.language = language_index(context->language);
  inputs.emitter = &emitter;
  inputs.control = &control;
  inputs.stages = app_stage_sink(emitter);
  inputs.sketch_root = std::move(*sketch_root);
  reset_upload_control(control);

  // The inputs stay in this frame while the job runs; the job captures only
  // their address (g++ 12 mishandles non-trivial temporaries in co_await).
  const UploadJobInputs* job_inputs = &inputs;
  auto result = co_await app.runtime().blocking([job_inputs] { return upload_job(*job_inputs); });
  release();
  if (!result) co_return shell::reject(fmt::format("upload task join 실패: {}", result.error().text));
  co_return upload_result_json(*result);
}

}  // namespace

VELKA_ASYNC_COMMAND(upload_sketch, upload_sketch);

}  // namespace velka::build
