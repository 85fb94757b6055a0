// reset_program: replaces the board's program with an empty one that
// switches every output OFF, and with eraseEeprom also erases the EEPROM
// and waits for the board to confirm it. Takes the same locks as an upload.
#include <fmt/format.h>

#include <velka/build/analysis_project_json.hpp>
#include <velka/build/build_command.hpp>
#include <velka/build/reset_job.hpp>
#include <velka/build/upload_command.hpp>
#include <velka/build/upload_control.hpp>
#include <velka/shell/cleanup.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/folders.hpp>

namespace velka::build {

namespace {

struct ResetRun {
  velkac::Project project;
  std::string board_id;
  std::filesystem::path boards_dir;
  std::filesystem::path sketch_root;
  ResetJobContext context;
  bool erase = false;
};

// The body on the blocking pool: the worker, then the final stage.
UploadResult run_reset_job(const ResetRun& run) {
  UploadResult result = reset_and_wait_eeprom(run.project, run.board_id, run.boards_dir, run.sketch_root,
                                              run.context, run.erase);
  if (run.context.stages) run.context.stages(final_stage_of(result));
  return result;
}

platform::Task<shell::Reply> reset_program(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(project, args.required<ProjectArgument>("project"));
  VELKA_CO_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_CO_ARG(port, args.required<std::string>("port"));
  VELKA_CO_ARG(boards_dir, args.optional<std::string>("boardsDir"));
  VELKA_CO_ARG(erase, args.optional<bool>("eraseEeprom"));
  VELKA_CO_ARG(verify, args.optional<bool>("verifyAfterUpload"));
  shell::UploadControl& control = app.state<shell::UploadControl>();

  ResetRun run;
  run.project = std::move(project.project);
  run.board_id = std::move(board_id);
  run.boards_dir = boards_dir ? std::filesystem::path(*boards_dir) : shell::boards_dir();
  run.erase = erase.value_or(false);
  run.context.port = std::move(port);
  run.context.verify = verify.value_or(false);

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
  run.sketch_root = std::move(*sketch_root);
  run.context.config_file = context->config_file;
  run.context.stages = app_stage_sink(emitter);
  run.context.tool_folder = context->data_dir;
  run.context.output = &emitter;
  run.context.control = &control;
  run.context.language = language_index(context->language);
  reset_upload_control(control);

  const ResetRun* job = &run;
  auto result = co_await app.runtime().blocking([job] { return run_reset_job(*job); });
  release();
  if (!result) co_return shell::reject(fmt::format("reset task join 실패: {}", result.error().text));
  co_return upload_result_json(*result);
}

}  // namespace

VELKA_ASYNC_COMMAND(reset_program, reset_program);

}  // namespace velka::build
