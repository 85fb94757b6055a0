// The reset and erase worker.
#include <velka/build/reset_job.hpp>

#include <fmt/format.h>

#include <velka/build/compile_run.hpp>
#include <velka/build/reset_sketch.hpp>
#include <velka/build/sketch_folder.hpp>
#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/sketch/checks.hpp>

#include "job_steps.hpp"

namespace velka::build {

namespace {

// Format strings for one language. They are used through fmt::runtime, so the compiler does not
// check them: a string with more {} than its call has arguments throws at run time. The order
// matters as well. erase_uploaded takes the port, the shown seconds and the waited seconds, while
// timeout takes the waited seconds before the shown ones.
struct ResetTexts {
  const char* reset_announcement;
  const char* erase_announcement;
  const char* reset_done;
  const char* erase_uploaded;
  const char* erased;
  const char* timeout;
  const char* port;
  const char* cancel;
  const char* disconnected;
};

// One row for each language slot: Korean, English, Japanese. The strings are matched to the fields
// by position, so a new field needs its text at the same place in all three rows.
constexpr ResetTexts kTexts[3] = {
    {"프로그램 초기화: {} 에 빈 프로그램을 올립니다 (모든 출력 OFF, 정전유지 값 유지)\n",
     "EEPROM 초기화: {} 에 빈 프로그램을 올리고 EEPROM 전체를 지웁니다 (모든 출력 OFF, 정전유지 값 포함 EEPROM 0xFF)\n",
     "\n프로그램 초기화 완료: {}\n",
     "\n업로드 완료: {} — 보드가 EEPROM 을 지우는 중입니다(처음엔 최대 약 {}초). 완료 신호를 최대 {}초 기다립니다. 보드 "
     "전원을 끄지 마세요.\n",
     "\nEEPROM 초기화 완료: {} ({} 바이트를 0xFF 로)\n",
     "EEPROM 초기화 완료 신호를 {}초 안에 받지 못했습니다. 보드가 아직 지우는 중일 수 있으니 최대 약 {}초 동안 전원을 "
     "끄지 말고 기다린 뒤, 확실히 하려면 EEPROM 초기화를 다시 실행하세요.",
     "EEPROM 초기화 완료를 확인하려고 {} 를 열지 못했습니다({}). 업로드는 끝났고 보드는 EEPROM 을 지우는 중일 수 "
     "있습니다 — 최대 약 {}초 동안 전원을 끄지 마세요.",
     "EEPROM 초기화 완료 확인을 취소했습니다. 보드는 계속 지우고 있을 수 있으니 최대 약 {}초 동안 전원을 끄지 마세요.",
     "EEPROM 초기화 완료를 확인하기 전에 보드 연결이 끊어졌습니다 (포트: {}). 초기화 프로그램은 올라갔지만 EEPROM 이 "
     "일부만 지워졌을 수 있습니다. 보드를 다시 연결하고 EEPROM 초기화를 다시 실행하세요."},
    {"Reset program: uploading an empty program to {} (all outputs OFF, retained values kept)\n",
     "Reset EEPROM: uploading an empty program to {} that erases the whole EEPROM (all outputs OFF, EEPROM incl. "
     "retained values set to 0xFF)\n",
     "\nProgram reset complete: {}\n",
     "\nUpload complete: {} — the board is now erasing its EEPROM (up to about {} seconds the first time). Waiting up "
     "to {} seconds for its completion signal. Do not power off the board.\n",
     "\nEEPROM reset complete: {} ({} bytes set to 0xFF)\n",
     "No EEPROM reset completion signal within {} seconds. The board may still be erasing, so keep it powered for up "
     "to about {} seconds; to be sure, run Reset EEPROM again.",
     "Could not open {} to confirm the EEPROM reset ({}). The upload finished and the board may be erasing its EEPROM "
     "— keep it powered for up to about {} seconds.",
     "Stopped waiting for the EEPROM reset to finish. The board may still be erasing — keep it powered for up to about "
     "{} seconds.",
     "The board was disconnected before it confirmed the EEPROM reset (port: {}). The erase program was uploaded, but "
     "the EEPROM may be only partly erased. Reconnect the board and run Reset EEPROM again."},
    {"プログラム初期化: {} に空のプログラムを書き込みます (全出力 OFF、停電保持値は維持)\n",
     "EEPROM 初期化: {} に空のプログラムを書き込み、EEPROM 全体を消去します (全出力 OFF、停電保持値を含め EEPROM を "
     "0xFF に)\n",
     "\nプログラム初期化完了: {}\n",
     "\nアップロード完了: {} — ボードが EEPROM を消去しています(初回は最大約{}秒)。完了信号を最大 {} "
     "秒待ちます。ボードの電源を切らないでください。\n",
     "\nEEPROM 初期化完了: {} ({} バイトを 0xFF に)\n",
     "EEPROM 初期化の完了信号を {} 秒以内に受信できませんでした。ボードがまだ消去中の可能性があるため、最大約{}"
     "秒間電源を切らずに待ち、確実にするには EEPROM 初期化を再実行してください。",
     "EEPROM 初期化の完了を確認するため {} を開けませんでした({})。アップロードは完了しており、ボードは EEPROM "
     "を消去中の可能性があります — 最大約{}秒間電源を切らないでください。",
     "EEPROM 初期化の完了確認をキャンセルしました。ボードは消去を続けている可能性があるため、最大約{}"
     "秒間電源を切らないでください。",
     "EEPROM 初期化の完了を確認する前にボードの接続が切れました (ポート: {})。初期化プログラムは書き込まれましたが、"
     "EEPROM が一部しか消去されていない可能性があります。ボードを接続し直し、EEPROM 初期化を再実行してください。"},
};

// These stages carry no percent; max_secs is given only for the EEPROM wait, as the time to show.
void send(const StageSink& stages, UploadStage stage, std::optional<std::uint32_t> max_secs = std::nullopt) {
  if (stages) stages(UploadStageEvent{stage, std::nullopt, max_secs});
}

// The wait after an erase upload, folded into the result.
void wait_and_fold(UploadResult& out, const ResetJobContext& ctx, const EepromEraseTiming& timing, int lang) {
  const ResetTexts& t = support::pick(kTexts, support::job_language(lang));
  // Sent as live output only. The same text is already in the log, because reset_and_wait_eeprom
  // passes it to compile_and_upload as the completion.
  emit_upload_output(ctx.output, fmt::format(fmt::runtime(t.erase_uploaded), ctx.port, timing.shown_secs,
                                             timing.wait_secs));
  send(ctx.stages, UploadStage::Eeprom, timing.shown_secs);
  // Blocks until the board answers, the time runs out, the port fails or the user cancels. The
  // limit is wait_secs, not the shown_secs that the stage above announced.
  const EepromWaitOutcome outcome =
      wait_eeprom_erased(ctx.port, std::chrono::seconds(timing.wait_secs), ctx.control, ctx.wait_timing);
  // Marks where the outcome's text begins, so that the last line of this function emits just that
  // part and not the whole log again.
  const std::size_t before = out.log.size();
  // The upload has already set success. Erased leaves it set; the other kinds clear it and put the
  // reason in error. flashed stays true throughout, since the program is on the board however the
  // wait ends.
  switch (outcome.kind) {
    case EepromWaitOutcome::Kind::Erased:
      out.log += fmt::format(fmt::runtime(t.erased), ctx.port, outcome.erased);
      break;
    case EepromWaitOutcome::Kind::TimedOut: {
      std::string text = fmt::format(fmt::runtime(t.timeout), timing.wait_secs, timing.shown_secs);
      out.log += fmt::format("\nwarning: {}\n", text);
      out.error = std::move(text);
      out.success = false;
      break;
    }
    case EepromWaitOutcome::Kind::PortUnavailable: {
      std::string text = fmt::format(fmt::runtime(t.port), ctx.port, outcome.port_error, timing.shown_secs);
      out.log += fmt::format("\nwarning: {}\n", text);
      out.error = std::move(text);
      out.success = false;
      break;
    }
    case EepromWaitOutcome::Kind::Disconnected: {
      std::string text = fmt::format(fmt::runtime(t.disconnected), ctx.port);
      out.log += fmt::format("\nwarning: {}\n", text);
      out.error = std::move(text);
      out.success = false;
      break;
    }
    // The cancelled flag is what makes final_stage_of report Cancelled instead of Failed.
    case EepromWaitOutcome::Kind::Cancelled: {
      std::string text = fmt::format(fmt::runtime(t.cancel), timing.shown_secs);
      out.log += fmt::format("\n{}\n", text);
      out.error = std::move(text);
      out.success = false;
      out.cancelled = true;
      break;
    }
  }
  emit_upload_output(ctx.output, std::string_view(out.log).substr(before));
}

}  // namespace

// Runs on the calling thread and blocks until the board is done. A failure at any step is told
// inside the result, in both error and log, and ends the run. The final stage is not sent from
// here; the caller derives it with final_stage_of once the result is complete.
UploadResult reset_and_wait_eeprom(const velkac::Project& project, const std::string& board_id,
                                   const std::filesystem::path& boards_dir, const std::filesystem::path& sketch_root,
                                   const ResetJobContext& ctx, bool erase) {
  const int lang = language_slot(ctx.language);
  const ResetTexts& t = support::pick(kTexts, support::job_language(lang));
  UploadResult out;

  // Checked loading: the id never names a file outside the boards folder.
  auto board = velkac::load_board_file(boards_dir, board_id);
  if (!board) {
    detail::fail_job(out, velkac::localize_model_error(board.error(), lang), "error: {}\n");
    return out;
  }
  // Checked before the sketch is built, so a project with serial buffers the board does not accept
  // fails without the tool being started or the board touched.
  if (auto sizes = velkac::sketch::validate_serial_buffers(project.serial_buffers, *board); !sizes) {
    const velkac::ProjectFileError error{velkac::ProjectFileError::Validation{std::move(sizes.error())}};
    detail::fail_job(out, velkac::localize_project_file_error(error, lang), "error: {}\n");
    return out;
  }

  // Points into the caller's project, and is null when the project has no modules.
  const velkac::ModuleConfig* modules = project.modules ? &*project.modules : nullptr;
  const std::string sketch_name(erase ? kEraseSketchName : kResetSketchName);
  const std::string file_name = sketch_name + ".ino";
  // Must be filled before compile_and_upload, because the folder step below writes whatever
  // out.files holds when it is called.
  out.files[file_name] = build_reset_sketch(*board, modules, erase);

  out.log += fmt::format(fmt::runtime(erase ? t.erase_announcement : t.reset_announcement), board->board.display_name);
  out.log += fmt::format("  {}  ({} bytes)\n", file_name, out.files[file_name].size());

  const detail::BoardFlash flash{.fqbn = project_fqbn(*board, project),
                                 .port = ctx.port, .tool_folder = ctx.tool_folder, .download = ctx.download, .libraries_dir = ctx.libraries_dir,
                                 .config_file = ctx.config_file, .emitter = ctx.output, .control = ctx.control,
                                 .stages = ctx.stages, .language = lang, .verify = ctx.verify};
  // One timing serves both the completion text and the wait, so the seconds the user reads are the
  // seconds applied.
  const EepromEraseTiming timing = eeprom_erase_timing(board->mcu.chip);
  // For an erase, the end of the upload is not the end of the job, so this text only announces the
  // wait. The completion line proper is added by wait_and_fold once the board confirms.
  const std::string completion = erase ? fmt::format(fmt::runtime(t.erase_uploaded), ctx.port, timing.shown_secs,
                                                     timing.wait_secs)
                                       : fmt::format(fmt::runtime(t.reset_done), ctx.port);

  // Captures by reference and runs inside the call below, while flash, sketch_name and out are
  // still alive.
  const auto write_folder = [&] { return prepare_reset_sketch_dir(sketch_root, flash.fqbn, sketch_name, out.files); };
  // No after-compile step is passed: a reset has nothing more to check between compile and upload.
  detail::compile_and_upload(flash, out, write_folder, nullptr, completion);
  // flashed is the condition, so a failed compile, a failed upload or a cancel before the write
  // does not lead to waiting for a signal that no new program would send.
  if (erase && out.flashed) wait_and_fold(out, ctx, timing, lang);
  return out;
}

// Success is tested first and gives Done at 100 percent. The other two stages carry no percent,
// because the run stopped at an unknown point.
UploadStageEvent final_stage_of(const UploadResult& result) {
  if (result.success) return UploadStageEvent{UploadStage::Done, 100, std::nullopt};
  return UploadStageEvent{result.cancelled ? UploadStage::Cancelled : UploadStage::Failed, std::nullopt, std::nullopt};
}

}  // namespace velka::build
