// The upload job, the upload run of the Arduino tool, the classification of
// its failures and the result record.
#include <velka/build/upload_job.hpp>

#include <fmt/format.h>

#include <velka/build/compile_run.hpp>
#include <velka/build/library_search.hpp>
#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/hal/sram_budget.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/sketch/files.hpp>

#include "job_steps.hpp"

namespace velka::build {

namespace {

// Carries out one upload, from project to board, and shapes its outcome into a result record and a
// JSON reply. upload_job is the entry: it runs run_upload_steps, which generates the sketch and
// hands settings and callbacks to detail::compile_and_upload. The steps share one UploadResult,
// filling in its log, files and errors as they go, and upload_job reads it at the end to choose
// the closing stage. The remaining functions build the tool's upload command and word the failures
// in the job's language.
struct FailureTexts {
  const char* complete;
  const char* sketch_dir;
  const char* compile_spawn;
  const char* upload_spawn;
  const char* verify;
  const char* port_in_use;
  const char* not_responding;
  const char* port_not_found;
  const char* generic;
  const char* disconnected;
  const char* stalled;
};

// Rows follow the language index (Korean, English, Japanese) and strings follow the field order of
// FailureTexts. They are matched by position alone, so a new field needs its text at the same
// place in all three rows. The verify and generic texts are returned unformatted and take no {};
// the others take exactly one.
constexpr FailureTexts kTexts[3] = {
    {"\n업로드 완료: {}\n", "sketch dir 준비 실패: {}", "arduino-cli spawn 실패 (compile): {}",
     "arduino-cli spawn 실패 (upload): {}",
     "업로드 후 검증에 실패했습니다 — 보드에 쓴 내용이 프로그램과 다릅니다. 다시 업로드하세요.",
     "포트 '{}'에 접근할 수 없습니다. 시리얼 모니터나 다른 프로그램이 포트를 점유 중인지 확인하세요.",
     "보드가 응답하지 않습니다. 케이블 연결을 확인하고 보드 reset 후 재시도하세요 (포트: {}).",
     "포트 '{}'를 찾을 수 없습니다. 보드를 다시 연결하고 포트 목록을 새로고침하세요.",
     "arduino-cli upload 실패. 위 로그에서 에러를 확인하세요.",
     "업로드 중에 보드 연결이 끊어졌습니다 (포트: {}). 보드에 쓴 내용은 완전하지 않을 수 있습니다. 보드를 다시 연결하고 "
     "포트 목록을 새로고침한 뒤 다시 시도하세요.",
     "업로드 중에 보드가 응답을 멈췄습니다 (포트: {}). 보드에 쓴 내용은 완전하지 않을 수 있습니다. 보드를 reset 하거나 "
     "다시 연결한 뒤 다시 시도하세요."},
    {"\nUpload complete: {}\n", "Failed to prepare sketch directory: {}", "Failed to spawn arduino-cli (compile): {}",
     "Failed to spawn arduino-cli (upload): {}",
     "Verification after upload failed — the board contents differ from the program. Upload again.",
     "Cannot access port '{}'. Check whether the serial monitor or another program is using the port.",
     "The board is not responding. Check the cable connection and retry after resetting the board (port: {}).",
     "Port '{}' not found. Reconnect the board and refresh the port list.",
     "arduino-cli upload failed. Check the log above for errors.",
     "The board was disconnected during the upload (port: {}). What was written to the board may be incomplete. "
     "Reconnect the board, refresh the port list and try again.",
     "The board stopped answering during the upload (port: {}). What was written to the board may be incomplete. "
     "Reset or reconnect the board and try again."},
    {"\nアップロード完了: {}\n", "スケッチディレクトリの準備に失敗しました: {}",
     "arduino-cli の起動に失敗しました (compile): {}", "arduino-cli の起動に失敗しました (upload): {}",
     "アップロード後の検証に失敗しました — ボードの内容がプログラムと一致しません。もう一度アップロードしてください。",
     "ポート '{}' にアクセスできません。シリアルモニタや他のプログラムがポートを使用していないか確認してください。",
     "ボードが応答しません。ケーブルの接続を確認し、ボードをリセットしてから再試行してください (ポート: {})。",
     "ポート '{}' が見つかりません。ボードを接続し直し、ポート一覧を更新してください。",
     "arduino-cli のアップロードに失敗しました。上のログでエラーを確認してください。",
     "アップロード中にボードの接続が切れました (ポート: {})。ボードへの書き込みは不完全な可能性があります。"
     "ボードを接続し直し、ポート一覧を更新してから再試行してください。",
     "アップロード中にボードが応答しなくなりました (ポート: {})。ボードへの書き込みは不完全な可能性があります。"
     "ボードをリセットするか接続し直してから再試行してください。"},
};

const FailureTexts& texts(int language) { return support::pick(kTexts, support::job_language(language)); }

// An empty sink is skipped, so callers need not test for one. Without a percent the event carries
// none, which differs from 0.
void send(const StageSink& stages, UploadStage stage, std::optional<std::uint8_t> percent = std::nullopt) {
  if (stages) stages(UploadStageEvent{stage, percent, std::nullopt});
}

// Everything up to the final stage.
void run_upload_steps(const UploadJobInputs& in, UploadResult& out) {
  const int lang = language_slot(in.language);

  auto generated = generate_job_sketch({.project = in.project, .board_id = in.board_id, .boards_dir = in.boards_dir,
                                        .tool_folder = in.tool_folder, .config_file = in.config_file,
                                        .libraries_dir = in.libraries_dir,
                                        .check_duplicate_coils = in.check_duplicate_coils,
                                        .ladder_enabled = in.ladder_enabled, .language = lang},
                                       out.log);
  if (!generated) return detail::fail_job(out, std::move(generated.error()), "error: {}\n");
  // Board and sketch point into generated, which therefore has to stay alive until
  // compile_and_upload below has returned.
  const velkac::Board* board = &generated->board;
  const velkac::sketch::SketchOutput* sketch = &generated->sketch;
  // Copied rather than moved: the callback below writes these files to disk, and the reply lists
  // the same set.
  out.files = sketch->files;
  out.warnings = std::move(generated->warnings);

  detail::BoardFlash flash{.fqbn = project_fqbn(*board, in.project),
                           .port = in.port, .tool_folder = in.tool_folder, .download = in.download, .libraries_dir = in.libraries_dir,
                           .config_file = in.config_file, .emitter = in.emitter, .control = in.control,
                           .stages = in.stages, .language = lang, .verify = in.verify};
  const std::string completion = fmt::format(fmt::runtime(texts(lang).complete), in.port);

  // Deferred as a callback, so nothing is written to the sketch folder at this point.
  const auto write_folder = [&] { return prepare_sketch_dir(in.sketch_root, in.project, in.board_id, out.files); };
  const velkac::HeapReport heap{sketch->runtime_allocates_memory, sketch->m_count, sketch->d_count, sketch->r_count};
  // True means the program does not fit and the upload must stop. The linked flag is false after a
  // failed compile and true after a successful one.
  const auto too_large = [&](const detail::CompileRun& run, bool linked) {
    // Passed as a function, so the tool is asked for the board's maximum only if the fit check
    // calls it.
    const auto package_maximum = [&] { return board_flash_maximum(run.tool, flash.fqbn, in.config_file); };
    return record_program_fit(
        out, check_program_fit(board->mcu, heap, run.sketch_dir, run.output, linked, package_maximum, out.log, lang));
  };
  // A program too large for the board, told with its sizes, after a failed
  // compile and after a successful one; the SRAM budget after the compile,
  // as for a build.
  flash.explain_failed_compile = [&](const detail::CompileRun& run) { return too_large(run, false); };
  // Returns true to let the upload go on. SRAM is checked first, and an overflow there returns at
  // once, so the flash check is skipped and only one of the two overflows is reported.
  const auto within_budget = [&](const detail::CompileRun& run) {
    if (auto overflow = velkac::check_build_sram_budget(board->mcu.ram_size, heap, run.sketch_dir, out.log, lang)) {
      // Copy first, then move: swapping these two lines would leave error with a moved-from
      // string.
      out.error = *overflow;
      out.sram_overflow = std::move(*overflow);
      return false;
    }
    return !too_large(run, true);
  };
  // The callbacks hold references to locals of this function, so they must not be kept or called
  // after it returns.
  detail::compile_and_upload(flash, out, write_folder, within_budget, completion);
}

}  // namespace

void serialize_files_map_field(nlohmann::ordered_json& object, const SketchFiles& files) {
  // ordered_json keeps insertion order, so the sorted order of the map carries over into the
  // reply.
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  for (const auto& [name, text] : files) map[name] = text;  // std::map: ascending byte order
  object["files"] = std::move(map);
}

nlohmann::ordered_json upload_result_json(const UploadResult& result) {
  // An absent text becomes null instead of a missing key, so the reply has the same keys whatever
  // the outcome.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["success"] = result.success;
  reply["log"] = result.log;
  serialize_files_map_field(reply, result.files);
  reply["error"] = text_or_null(result.error);
  reply["sram_overflow"] = text_or_null(result.sram_overflow);
  reply["flash_overflow"] = text_or_null(result.flash_overflow);
  reply["warnings"] = result.warnings;
  reply["cancelled"] = result.cancelled;
  reply["flashed"] = result.flashed;
  return reply;
}

// Builds the argument list without running anything. Arguments are separate list entries, so a
// path with spaces needs no quoting.
ToolCommand upload_command(const UploadRunRequest& request) {
  ToolCommand command;
  command.program = request.tool;
  command.args = {"upload", "--verbose"};
  if (request.verify) command.args.push_back("--verify");
  command.args.insert(command.args.end(), {"--fqbn", request.fqbn, "--port", request.port});
  if (request.config_file) {
    command.args.push_back("--config-file");
    command.args.push_back(request.config_file->string());
  }
  // The upload takes the binaries already built in the sketch's build folder, so the compile must
  // have put them there first.
  command.args.push_back("--input-dir");
  command.args.push_back((request.sketch_dir / "build").string());
  command.args.push_back(request.sketch_dir.string());
  command.environment.emplace_back("ARDUINO_LOCALE", std::string(arduino_locale(request.language)));
  return command;
}

std::expected<ToolOutput, std::string> run_arduino_cli_upload(const UploadRunRequest& request) {
  StreamOptions options;
  options.emitter = request.emitter;
  options.control = request.control;
  options.progress = request.progress;
  options.port = request.port;
  options.stall_limit = request.stall_limit;
  return run_with_job_object(upload_command(request), options);
}

// Shortened form for the log: --verbose, the config file and the locale are left out, and paths
// are not quoted. With verify off, fqbn arduino:avr:uno, port /dev/ttyACM0 and folder /tmp/s it
// reads "$ arduino-cli upload --fqbn arduino:avr:uno --port /dev/ttyACM0 --input-dir /tmp/s/build
// /tmp/s". A change to the arguments in upload_command has to be repeated here by hand.
std::string upload_command_echo(std::string_view fqbn, std::string_view port, const std::filesystem::path& sketch_dir,
                                bool verify) {
  return fmt::format("\n$ arduino-cli upload{} --fqbn {} --port {} --input-dir {} {}\n", verify ? " --verify" : "",
                     fqbn, port, (sketch_dir / "build").string(), sketch_dir.string());
}

void append_output_text(std::string& log, std::string_view text) {
  // Besides adding no blank line, this guards the call to back(), which is undefined on an empty
  // view.
  if (text.empty()) return;
  log += text;
  // Makes the next log text start on its own line: "ok" gains a newline, "ok\n" stays as it is.
  if (text.back() != '\n') log += '\n';
}

// Searches the tool's output for known phrases, group by group, and the first group with a match
// decides. Output such as "Timed out: port not found" fits two groups and is reported as a board
// not responding, because that group is tested before the missing port. Moving a group changes the
// message for such mixed output.
std::string classify_upload_failure(std::string_view port, std::string_view error_output, int language) {
  const FailureTexts& t = texts(language);
  // The output is lowercased once, so "Permission denied" matches. New patterns must be written in
  // lower case or they can never match.
  const std::string lower = detail::unicode_lowercase(error_output);
  const auto any = [&](std::initializer_list<std::string_view> patterns) {
    for (std::string_view p : patterns) {
      if (lower.find(p) != std::string::npos) return true;
    }
    return false;
  };
  if (any({"verification error", "content mismatch"})) return t.verify;
  if (any({"access is denied", "permission denied", "resource busy", "port busy", "in use"})) {
    return fmt::format(fmt::runtime(t.port_in_use), port);
  }
  if (any({"not responding", "out of sync", "timeout", "timed out"})) {
    return fmt::format(fmt::runtime(t.not_responding), port);
  }
  if (any({"no such file", "not found", "invalid port"})) return fmt::format(fmt::runtime(t.port_not_found), port);
  // Reached when no phrase matches, empty output included; this text sends the user to the log.
  return t.generic;
}

// classify_upload_failure never returns this text or the stalled one below; a caller has to choose
// them on other grounds.
std::string board_disconnected_text(int language, std::string_view port) {
  return fmt::format(fmt::runtime(texts(language).disconnected), port);
}

std::string board_stalled_text(int language, std::string_view port) {
  return fmt::format(fmt::runtime(texts(language).stalled), port);
}

std::string upload_spawn_failure_text(int language, std::string_view start_error) {
  return fmt::format(fmt::runtime(texts(language).upload_spawn), start_error);
}

std::string compile_spawn_failure_text(int language, std::string_view start_error) {
  return fmt::format(fmt::runtime(texts(language).compile_spawn), start_error);
}

std::string sketch_dir_failure_text(int language, std::string_view io_error) {
  return fmt::format(fmt::runtime(texts(language).sketch_dir), io_error);
}

// Sends Transpile first and exactly one closing stage last: Done, Cancelled or Failed. Failures
// are read from the result, so the caller gets a record with the log so far in those cases too.
UploadResult upload_job(const UploadJobInputs& inputs) {
  UploadResult result;
  send(inputs.stages, UploadStage::Transpile);
  run_upload_steps(inputs, result);
  // Success is tested before cancelled, so a result with both set still closes as Done.
  if (result.success) {
    send(inputs.stages, UploadStage::Done, 100);
  } else {
    send(inputs.stages, result.cancelled ? UploadStage::Cancelled : UploadStage::Failed);
  }
  return result;
}

}  // namespace velka::build
