// build_sketch: compiles the open project for a board without uploading.
// Waits for the build lock, prepares the tool context and runs the build
// job on the blocking pool; a failed build is a reply, not a rejection.
#include <velka/build/build_command.hpp>

#include <optional>

#include <fmt/format.h>

#include <support/language.hpp>
#include <velka/build/analysis_project_json.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/startup/cleanup.hpp>
#include <velka/shell/commands.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/states.hpp>

namespace velka::build {

// Gathers what a run of the tool needs from the application's folders. Either failure, resolving
// the folders or writing the tool's configuration file, returns its error text and no partial
// context. The configuration file is written on each call, so build_sketch calls this only while
// it holds the build lock.
std::expected<CliContext, std::string> prepare_cli_context(shell::App& app) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  CliContext context;
  context.data_dir = dirs->data_dir;
  context.library_dir = startup::user_library_dir(dirs->config_dir, dirs->data_dir);
  auto config = startup::write_arduino_cli_config(dirs->config_dir, dirs->data_dir);
  if (!config) return std::unexpected(fmt::format("cli-config 보장 실패: {}", config.error()));
  context.config_file = std::move(*config);
  context.language = settings::load_app_language_index(dirs->config_dir);
  const settings::ToolDownloadSection download = settings::load_tool_download_settings(dirs->config_dir);
  // Settings the user left out keep their defaults here. The default digest is empty, and with it
  // no download of a missing tool is attempted.
  context.download = tool_download_settings(download.url, download.sha256);
  return context;
}

// Turns an outcome into the reply object, whose members keep the order in which they are assigned
// here. A failed compile takes this path too, with success false.
nlohmann::ordered_json build_result_json(const BuildOutcome& outcome) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [name, text] : outcome.files) files[name] = text;
  nlohmann::ordered_json reply;
  reply["success"] = outcome.success;
  reply["log"] = outcome.log;
  reply["files"] = std::move(files);
  // An absent text is written as null, so the member is present in every reply. Both branches are
  // spelled as json because the conditional operator needs a common type.
  reply["error"] = outcome.error ? nlohmann::ordered_json(*outcome.error) : nlohmann::ordered_json(nullptr);
  reply["sram_overflow"] =
      outcome.sram_overflow ? nlohmann::ordered_json(*outcome.sram_overflow) : nlohmann::ordered_json(nullptr);
  reply["flash_overflow"] =
      outcome.flash_overflow ? nlohmann::ordered_json(*outcome.flash_overflow) : nlohmann::ordered_json(nullptr);
  reply["warnings"] = outcome.warnings;
  return reply;
}

namespace {

// Arguments are read before the lock is awaited, so reading them never holds up another build.
platform::Task<shell::Reply> build_sketch(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(project, args.required<ProjectArgument>("project"));
  VELKA_CO_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_CO_ARG(boards_dir, args.optional_path("boardsDir"));
  VELKA_CO_ARG(check_duplicate_coils, args.optional<bool>("checkDuplicateCoils"));
  VELKA_CO_ARG(ladder_enabled, args.optional<bool>("ladderEnabled"));

  BuildJobInputs inputs;
  inputs.project = std::move(project.project);
  inputs.board_id = std::move(board_id);
  inputs.boards_dir = boards_dir ? std::filesystem::path(*boards_dir) : startup::boards_dir();
  inputs.check_duplicate_coils = check_duplicate_coils.value_or(false);
  // Without the argument the ladder counts as enabled, while the duplicate coil check above
  // defaults to off.
  inputs.ladder_enabled = ladder_enabled.value_or(true);

  // Held from here until the job has ended. The early rejections below release it when the guard
  // is dropped.
  platform::AsyncLock::Guard guard = co_await app.state<shell::BuildLock>().lock.lock();
  auto context = prepare_cli_context(app);
  if (!context) co_return shell::reject(std::move(context.error()));
  auto sketch_root = startup::projects_temp_dir();
  if (!sketch_root) co_return shell::reject(std::move(sketch_root.error()));
  inputs.cache_root = context->data_dir;
  inputs.download = context->download;
  inputs.libraries_dir = context->library_dir;
  inputs.config_file = context->config_file;
  inputs.language = context->language;
  inputs.sketch_root = std::move(*sketch_root);

  // The inputs stay in this frame while the job runs; the job captures only
  // their address (g++ 12 mishandles non-trivial temporaries in co_await).
  const BuildJobInputs* job_inputs = &inputs;
  auto outcome = co_await app.runtime().blocking([job_inputs] { return build_project_sketch(*job_inputs); });
  // Released before the outcome is looked at, since building the reply needs no lock.
  guard.unlock();
  // An error here means the blocking task itself failed. A build that ran and failed arrives as an
  // outcome and is answered below.
  if (!outcome) co_return shell::reject(fmt::format("build task join 실패: {}", outcome.error().text));
  co_return build_result_json(*outcome);
}

}  // namespace

VELKA_ASYNC_COMMAND(build_sketch, build_sketch);

}  // namespace velka::build
