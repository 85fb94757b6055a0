// reset_program: replaces the board's program with an empty one that
// switches every output OFF, and with eraseEeprom also erases the EEPROM
// and waits for the board to confirm it. Takes the same locks as an upload.
#include <fmt/format.h>

#include <velka/build/build_command.hpp>
#include <velka/build/reset_job.hpp>
#include <velka/build/upload_command.hpp>
#include <velka/shell/commands.hpp>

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
  VELKA_CO_ARG(target, read_board_target(args));
  VELKA_CO_ARG(erase, args.optional<bool>("eraseEeprom"));
  VELKA_CO_ARG(verify, args.optional<bool>("verifyAfterUpload"));
  shell::UploadControl& control = app.state<shell::UploadControl>();

  ResetRun run;
  run.project = std::move(target.project);
  run.board_id = std::move(target.board_id);
  run.boards_dir = std::move(target.boards_dir);
  run.erase = erase.value_or(false);
  run.context.port = std::move(target.port);
  run.context.verify = verify.value_or(false);

  auto session = co_await open_board_session(app);
  if (!session) co_return shell::reject(std::move(session.error()));
  const EventEmitter emitter = app_emitter(app);
  run.sketch_root = std::move(session->sketch_root);
  run.context.config_file = session->context.config_file;
  run.context.stages = app_stage_sink(emitter);
  run.context.tool_folder = session->context.data_dir;
  run.context.download = session->context.download;
  run.context.output = &emitter;
  run.context.control = &control;
  run.context.language = session->context.language;

  const ResetRun* job = &run;
  auto result = co_await app.runtime().blocking([job] { return run_reset_job(*job); });
  session->release();
  if (!result) co_return shell::reject(fmt::format("reset task join 실패: {}", result.error().text));
  co_return upload_result_json(*result);
}

}  // namespace

VELKA_ASYNC_COMMAND(reset_program, reset_program);

}  // namespace velka::build
