// The compile-only job: sketch generated, folder written, the Arduino
// tool's compile run and the SRAM budget checked, all told in one log.
#include <velka/build/build_job.hpp>

#include <fmt/format.h>

#include <velka/build/compile_run.hpp>
#include <velka/build/library_search.hpp>
#include <velka/build/tool_location.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/hal/sram_budget.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/sketch/files.hpp>

namespace velka::build {

namespace {

// The slots hold Korean, English and Japanese in that order, the same as in kTexts of
// compile_run.cpp, and support::pick chooses among them, so a new language needs an entry in each
// table.
constexpr const char* kSketchDirFailed[3] = {"sketch dir 준비 실패: {}", "Failed to prepare sketch directory: {}",
                                             "スケッチディレクトリの準備に失敗しました: {}"};
constexpr const char* kSpawnFailed[3] = {"arduino-cli spawn 실패: {}", "Failed to spawn arduino-cli: {}",
                                         "arduino-cli の起動に失敗しました: {}"};

// A stream's text in the log, ending with a line break.
void append_stream(std::string& log, const std::string& text) {
  if (text.empty()) return;
  log += text;
  if (text.back() != '\n') log += '\n';
}

// Takes the outcome by value, so a caller moves its own in and the log, files and warnings
// gathered so far come back with the failure. `log_form` needs one placeholder for the message.
// The log line is formatted first, because the message is then moved into the error.
BuildOutcome fail(BuildOutcome outcome, std::string message, std::string_view log_form) {
  outcome.log += fmt::format(fmt::runtime(log_form), message);
  outcome.error = std::move(message);
  return outcome;
}

}  // namespace

// Each step returns early with what was gathered until then, and `success` is set only after the
// compile and both size checks have passed. The artifacts are filled in at that same point, so a
// failed outcome carries none from here.
BuildOutcome build_project_sketch(const BuildJobInputs& in) {
  const int lang = language_slot(in.language);
  BuildOutcome out;

  auto generated = generate_job_sketch({.project = in.project, .board_id = in.board_id, .boards_dir = in.boards_dir,
                                        .tool_folder = in.cache_root, .config_file = in.config_file,
                                        .libraries_dir = in.libraries_dir,
                                        .check_duplicate_coils = in.check_duplicate_coils,
                                        .ladder_enabled = in.ladder_enabled, .language = lang},
                                       out.log);
  if (!generated) return fail(std::move(out), std::move(generated.error()), "error: {}\n");
  // Both pointers look into `generated`, which lives until the function returns. The board may
  // therefore be moved out only in the last step.
  velkac::Board* board = &generated->board;
  const velkac::sketch::SketchOutput* sketch = &generated->sketch;
  out.files = sketch->files;
  out.warnings = std::move(generated->warnings);

  auto tool = ensure_arduino_cli(in.cache_root, out.log, lang, in.download);
  if (!tool) {
    // Only the error is set here, without fail(), since ensure_arduino_cli was given the log to
    // write to itself.
    out.error = std::move(tool.error());
    return out;
  }
  out.log += fmt::format("\nUsing arduino-cli: {}\n", tool->string());

  auto sketch_dir = prepare_sketch_dir(in.sketch_root, in.project, in.board_id, out.files);
  if (!sketch_dir) {
    return fail(std::move(out), fmt::format(fmt::runtime(support::pick(kSketchDirFailed, support::job_language(lang))), sketch_dir.error().message()),
                "\nerror: {}\n");
  }
  out.log += fmt::format("Sketch directory: {}\n\n", sketch_dir->string());

  const std::string fqbn = project_fqbn(*board, in.project);
  const std::string sketch_name = pick_sketch_name(in.project.code, out.files);
  // A shortened echo for the reader: compile_command also passes the build path, the build
  // properties and, where set, the configuration file and libraries folder.
  out.log += fmt::format("$ arduino-cli compile --fqbn {} {}\n", fqbn, sketch_dir->string());

  CompileRequest request;
  request.tool = *tool;
  request.fqbn = fqbn;
  request.sketch_dir = *sketch_dir;
  request.libraries_dir = in.libraries_dir;
  request.config_file = in.config_file;
  request.language = lang;
  auto compiled = run_arduino_cli_compile(request);
  if (!compiled) {
    return fail(std::move(out), fmt::format(fmt::runtime(support::pick(kSpawnFailed, support::job_language(lang))), compiled.error()), "\nerror: {}\n");
  }
  append_stream(out.log, compiled->stdout_text);
  append_stream(out.log, compiled->stderr_text);
  out.log += fmt::format("\n[arduino-cli exit {}]\n", compiled->exit_code);
  const velkac::HeapReport heap{sketch->runtime_allocates_memory, sketch->m_count, sketch->d_count, sketch->r_count};
  // `linked` tells whether the link succeeded. The package maximum is handed over as a function,
  // so that the tool is asked for it only when its compile output names no maximum.
  const auto too_large = [&](bool linked) {
    const auto package_maximum = [&] { return board_flash_maximum(*tool, fqbn, in.config_file); };
    return record_program_fit(
        out, check_program_fit(board->mcu, heap, *sketch_dir, *compiled, linked, package_maximum, out.log, lang));
  };
  // Size comes first after a failed compile: if the program did not fit, that is the reason to
  // report, and explain_compile_failure would give only its general text.
  if (compiled->exit_code != 0) {
    if (too_large(false)) return out;
    return fail(std::move(out), explain_compile_failure(fqbn, compiled->stderr_text, lang), "\n{}\n");
  }

  if (auto overflow = velkac::check_build_sram_budget(board->mcu.ram_size, heap, *sketch_dir, out.log, lang)) {
    // Copied first and moved second, since the other order would leave the error empty.
    out.error = *overflow;
    out.sram_overflow = std::move(*overflow);
    return out;
  }
  if (too_large(true)) return out;

  out.success = true;
  out.artifacts = BuildArtifacts{*sketch_dir, sketch_name, fqbn, *tool, std::move(*board)};
  return out;
}

}  // namespace velka::build
