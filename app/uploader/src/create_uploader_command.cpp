// create_uploader: exports the open project as a standalone uploader.
// Waits for the build lock, prepares the tool context, finds the template
// beside the program and runs the export job on the blocking pool; a
// failed export is an answer, not a rejection.
#include <chrono>

#include <fmt/format.h>

#include <velka/build/analysis_project_json.hpp>
#include <velka/build/build_command.hpp>
#include <velka/startup/cleanup.hpp>
#include <velka/shell/commands.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/states.hpp>
#include <velka/uploader/export_job.hpp>

namespace velka::uploader {

namespace {

std::uint64_t seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

platform::Task<shell::Reply> create_uploader(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(project, args.required<build::ProjectArgument>("project"));
  VELKA_CO_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_CO_ARG(out_dir, args.required_path("outDir"));
  VELKA_CO_ARG(overwrite, args.optional<bool>("overwrite"));
  VELKA_CO_ARG(boards_dir, args.optional_path("boardsDir"));
  VELKA_CO_ARG(check_duplicate_coils, args.optional<bool>("checkDuplicateCoils"));
  VELKA_CO_ARG(ladder_enabled, args.optional<bool>("ladderEnabled"));
  VELKA_CO_ARG(verify_after_upload, args.optional<bool>("verifyAfterUpload"));

  ExportInputs inputs;
  inputs.project = std::move(project.project);
  inputs.board_id = std::move(board_id);
  inputs.out_dir = std::move(out_dir);
  inputs.overwrite = overwrite.value_or(false);
  inputs.boards_dir = boards_dir ? std::filesystem::path(*boards_dir) : startup::boards_dir();
  inputs.check_duplicate_coils = check_duplicate_coils.value_or(false);
  inputs.ladder_enabled = ladder_enabled.value_or(true);
  inputs.verify_after_upload = verify_after_upload.value_or(false);

  platform::AsyncLock::Guard guard = co_await app.state<shell::BuildLock>().lock.lock();
  auto context = build::prepare_cli_context(app);
  if (!context) co_return shell::reject(std::move(context.error()));
  inputs.language = context->language;
  auto program_dir = startup::exe_dir();
  if (!program_dir) co_return shell::reject(std::move(program_dir.error()));
  inputs.template_path = *program_dir / "uploader" / "velka-uploader.exe";
  auto sketch_root = startup::projects_temp_dir();
  if (!sketch_root) co_return shell::reject(std::move(sketch_root.error()));
  inputs.sketch_root = std::move(*sketch_root);
  inputs.context = std::move(*context);

  // The inputs stay in this frame while the job runs; the job captures only
  // their address (g++ 12 mishandles non-trivial temporaries in co_await).
  ExportInputs* job_inputs = &inputs;
  auto result = co_await app.runtime().blocking([job_inputs] {
    job_inputs->export_time = seconds_since_epoch();
    return export_uploader(*job_inputs);
  });
  guard.unlock();
  if (!result) co_return shell::reject(fmt::format("uploader task join 실패: {}", result.error().text));
  co_return uploader_result_json(*result);
}

}  // namespace

VELKA_ASYNC_COMMAND(create_uploader, create_uploader);

}  // namespace velka::uploader
