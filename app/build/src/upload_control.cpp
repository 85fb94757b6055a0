// The upload control and the cancel_upload command.
#include <velka/build/upload_control.hpp>

#include <array>
#include <memory>
#include <optional>

#include <support/language.hpp>
#include <velka/build/runner.hpp>
#include <velka/shell/commands.hpp>

namespace velka::build {

// Holds the state through which a running upload can be cancelled: a flag, a process id and a
// process job, all guarded by one mutex. cancel_upload raises the flag and ends the recorded
// process, while is_upload_cancelled lets other code poll the flag. The reset has to come before a
// new upload starts, because it also wipes a cancel already requested.
void reset_upload_control(shell::UploadControl& control) {
  std::lock_guard lock(control.inner->mutex);
  control.inner->cancel = false;
  control.inner->running_pid.reset();
  control.inner->job.reset();
}

bool is_upload_cancelled(shell::UploadControl& control) {
  std::lock_guard lock(control.inner->mutex);
  return control.inner->cancel;
}

void cancel_upload(shell::UploadControl& control) {
  std::optional<int> pid;
  std::shared_ptr<shell::ProcessJob> job;
  {
    std::lock_guard lock(control.inner->mutex);
    // Set even when no process is recorded, so a cancel that arrives between two processes still
    // shows at the next poll.
    control.inner->cancel = true;
    pid = control.inner->running_pid;
    // The shared pointer copy keeps the job alive after the lock is released, even if the control
    // drops its own.
    job = control.inner->job;
  }
  // Outside the lock: the runner's clearing step never waits for this.
  if (pid || job) terminate_upload_job(pid, job);
}

std::string_view cancellation_log_text(int language) {
  constexpr std::array<std::string_view, 3> kTexts = {"\n업로드가 사용자에 의해 취소되었습니다.\n",
                                                      "\nUpload was cancelled by the user.\n",
                                                      "\nアップロードはユーザーによってキャンセルされました。\n"};
  return support::pick(kTexts, support::job_language(language));
}

std::string_view cancellation_text(int language) {
  constexpr std::array<std::string_view, 3> kTexts = {"업로드가 취소되었습니다.", "Upload was cancelled.",
                                                      "アップロードがキャンセルされました。"};
  return support::pick(kTexts, support::job_language(language));
}

namespace {

shell::Reply cancel_upload_command(shell::App& app, const shell::Arguments&) {
  cancel_upload(app.state<shell::UploadControl>());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

VELKA_SYNC_COMMAND(cancel_upload, cancel_upload_command);

}  // namespace velka::build
