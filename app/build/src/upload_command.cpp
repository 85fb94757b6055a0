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
#include <velka/startup/cleanup.hpp>
#include <velka/shell/commands.hpp>
#include <velka/startup/folders.hpp>

namespace velka::build {

platform::Task<platform::AsyncLock::Guard> acquire_serial_port_lock(shell::SerialState& serial) {
  co_return co_await serial.port_lock.lock();
}

std::expected<BoardTarget, std::string> read_board_target(const shell::Arguments& args) {
  auto project = args.required<ProjectArgument>("project");
  if (!project) return std::unexpected(std::move(project.error()));
  auto board_id = args.required<std::string>("boardId");
  if (!board_id) return std::unexpected(std::move(board_id.error()));
  auto port = args.required<std::string>("port");
  if (!port) return std::unexpected(std::move(port.error()));
  auto boards_dir = args.optional_path("boardsDir");
  if (!boards_dir) return std::unexpected(std::move(boards_dir.error()));
  return BoardTarget{std::move(project->project), std::move(*board_id), std::move(*port),
                     *boards_dir ? std::filesystem::path(**boards_dir) : startup::boards_dir()};
}

platform::Task<std::expected<BoardSession, std::string>> open_board_session(shell::App& app) {
  platform::AsyncLock::Guard build_guard = co_await app.state<shell::BuildLock>().lock.lock();
  platform::AsyncLock::Guard port_guard = co_await acquire_serial_port_lock(app.state<shell::SerialState>());
  // On the returns below the guards drop in reverse order: the port lock
  // first, then the build lock.
  auto context = prepare_cli_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto sketch_root = startup::projects_temp_dir();
  if (!sketch_root) co_return std::unexpected(std::move(sketch_root.error()));
  reset_upload_control(app.state<shell::UploadControl>());
  co_return BoardSession{std::move(build_guard), std::move(port_guard), std::move(*context), std::move(*sketch_root)};
}

namespace {

platform::Task<shell::Reply> upload_sketch(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(target, read_board_target(args));
  VELKA_CO_ARG(check_duplicate_coils, args.optional<bool>("checkDuplicateCoils"));
  VELKA_CO_ARG(ladder_enabled, args.optional<bool>("ladderEnabled"));
  VELKA_CO_ARG(verify, args.optional<bool>("verifyAfterUpload"));
  shell::UploadControl& control = app.state<shell::UploadControl>();

  UploadJobInputs inputs;
  inputs.project = std::move(target.project);
  inputs.board_id = std::move(target.board_id);
  inputs.port = std::move(target.port);
  inputs.boards_dir = std::move(target.boards_dir);
  inputs.check_duplicate_coils = check_duplicate_coils.value_or(false);
  inputs.ladder_enabled = ladder_enabled.value_or(true);
  inputs.verify = verify.value_or(false);

  auto session = co_await open_board_session(app);
  if (!session) co_return shell::reject(std::move(session.error()));
  const EventEmitter emitter = app_emitter(app);
  inputs.tool_folder = session->context.data_dir;
  inputs.download = session->context.download;
  inputs.libraries_dir = session->context.library_dir;
  inputs.config_file = session->context.config_file;
  inputs.language = session->context.language;
  inputs.emitter = &emitter;
  inputs.control = &control;
  inputs.stages = app_stage_sink(emitter);
  inputs.sketch_root = std::move(session->sketch_root);

  // The inputs stay in this frame while the job runs; the job captures only
  // their address (g++ 12 mishandles non-trivial temporaries in co_await).
  const UploadJobInputs* job_inputs = &inputs;
  auto result = co_await app.runtime().blocking([job_inputs] { return upload_job(*job_inputs); });
  session->release();
  if (!result) co_return shell::reject(fmt::format("upload task join 실패: {}", result.error().text));
  co_return upload_result_json(*result);
}

}  // namespace

VELKA_ASYNC_COMMAND(upload_sketch, upload_sketch);

}  // namespace velka::build
