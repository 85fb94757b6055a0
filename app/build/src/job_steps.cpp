// The steps the upload job and the reset worker share: tool, sketch folder,
// compile, cancel check, upload and the classification of its failure.
#include "job_steps.hpp"

#include <memory>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <velka/build/compile_run.hpp>
#include <velka/build/tool_location.hpp>
#include <velka/build/upload_control.hpp>

namespace velka::build::detail {

namespace {

// An empty sink is allowed, so callers that show no stages need no stub.
void send(const StageSink& stages, UploadStage stage) {
  if (stages) stages(UploadStageEvent{stage, std::nullopt, std::nullopt});
}

}  // namespace

// The log is written before the message is moved into the error. `log_form` needs one placeholder.
void fail_job(UploadResult& result, std::string message, std::string_view log_form) {
  result.log += fmt::format(fmt::runtime(log_form), message);
  result.error = std::move(message);
}

// A cancelled job also carries an error text, so a reader has to look at `cancelled` to tell it
// from a failure.
void mark_job_cancelled(UploadResult& result, int language) {
  result.log += cancellation_log_text(language);
  result.error = std::string(cancellation_text(language));
  result.cancelled = true;
}

// The outcome is told only through `out`, whose success and flashed flags are set at the very end.
// `write_sketch_folder` must be callable, while the other hooks may be empty.
void compile_and_upload(const BoardFlash& flash, UploadResult& out, const SketchFolderStep& write_sketch_folder,
                        const AfterCompileStep& after_compile, std::string_view completion) {
  const int lang = flash.language;
  send(flash.stages, UploadStage::Prepare);
  auto tool = ensure_arduino_cli(flash.tool_folder, out.log, lang, flash.download);
  if (!tool) {
    out.error = std::move(tool.error());
    return;
  }
  out.log += fmt::format("\nUsing arduino-cli: {}\n", tool->string());

  auto sketch_dir = write_sketch_folder();
  if (!sketch_dir) return fail_job(out, sketch_dir_failure_text(lang, sketch_dir.error().message()), "\nerror: {}\n");
  out.log += fmt::format("Sketch directory: {}\n\n", sketch_dir->string());
  out.log += fmt::format("$ arduino-cli compile --fqbn {} --build-path {} {}\n", flash.fqbn,
                         (*sketch_dir / "build").string(), sketch_dir->string());

  send(flash.stages, UploadStage::Compile);
  auto compiled = run_arduino_cli_compile(CompileRequest{.tool = *tool, .fqbn = flash.fqbn, .sketch_dir = *sketch_dir,
                                                        .libraries_dir = flash.libraries_dir,
                                                        .config_file = flash.config_file, .language = lang,
                                                        .emitter = flash.emitter});
  if (!compiled) return fail_job(out, compile_spawn_failure_text(lang, compiled.error()), "\nerror: {}\n");
  append_output_text(out.log, compiled->stdout_text);
  append_output_text(out.log, compiled->stderr_text);
  out.log += fmt::format("\n[arduino-cli compile exit {}]\n", compiled->exit_code);
  if (compiled->exit_code != 0) {
    // The hook returns true when it has dealt with the failure, and must then have filled in the
    // result itself, as nothing more is written here. False leads to the general explanation.
    if (flash.explain_failed_compile && flash.explain_failed_compile({*tool, *sketch_dir, *compiled})) return;
    return fail_job(out, explain_compile_failure(flash.fqbn, compiled->stderr_text, lang), "\n{}\n");
  }
  // Returning false stops the job before the board is touched, and the hook has to record the
  // reason.
  if (after_compile && !after_compile({*tool, *sketch_dir, *compiled})) return;

  // The compile request carries no control, so a cancel made during the compile takes effect here,
  // before anything is written to the board.
  if (flash.control != nullptr && is_upload_cancelled(*flash.control)) return mark_job_cancelled(out, lang);

  send(flash.stages, UploadStage::Write);
  // Each upload gets a new progress filter, so no state carries over from an earlier job.
  auto uploaded = run_arduino_cli_upload(UploadRunRequest{
      .tool = *tool, .fqbn = flash.fqbn, .port = flash.port, .sketch_dir = *sketch_dir,
      .config_file = flash.config_file, .verify = flash.verify, .language = lang, .emitter = flash.emitter,
      .control = flash.control,
      .progress = upload_progress_sink(std::make_shared<UploadProgressFilter>(), flash.stages)});
  if (!uploaded) return fail_job(out, upload_spawn_failure_text(lang, uploaded.error()), "\nerror: {}\n");
  // The echo is added after the run, so an upload that could not be started leaves no command line
  // in the log.
  out.log += upload_command_echo(flash.fqbn, flash.port, *sketch_dir, flash.verify);
  append_output_text(out.log, uploaded->stdout_text);
  append_output_text(out.log, uploaded->stderr_text);
  out.log += fmt::format("\n[arduino-cli upload exit {}]\n", uploaded->exit_code);
  if (uploaded->exit_code != 0) {
    // The order decides the reason: a cancel by the user comes before a lost port, then a stall,
    // then the tool's own words. Because this is asked only after a nonzero exit, a cancel that
    // arrives too late to stop a finished upload still ends in success.
    if (flash.control != nullptr && is_upload_cancelled(*flash.control)) return mark_job_cancelled(out, lang);
    // Whatever the tool said last, a board that went away is the reason.
    if (uploaded->port_lost) return fail_job(out, board_disconnected_text(lang, flash.port), "\n{}\n");
    if (uploaded->stalled) return fail_job(out, board_stalled_text(lang, flash.port), "\n{}\n");
    return fail_job(out, classify_upload_failure(flash.port, uploaded->stderr_text, lang), "\n{}\n");
  }
  out.log += completion;
  out.success = true;
  out.flashed = true;
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace velka::build::detail
