// The upload control: the cancel flag and the tool run registered now, the
// cancel_upload command, and the cancellation texts of the jobs.
#pragma once

#include <string_view>

#include <velka/shell/states.hpp>

namespace velka::build {

// Clears the flag and the registration; the upload and reset commands call
// it once they hold their locks.
void reset_upload_control(shell::UploadControl& control);

bool is_upload_cancelled(shell::UploadControl& control);

// Sets the flag and ends the registered run, if any (the body of the
// cancel_upload command, which always answers null). Waits until the
// termination has been carried out.
void cancel_upload(shell::UploadControl& control);

// By language index (0 Korean, 1 English, 2 Japanese; anything else Korean):
// the text appended to the log ("\nUpload was cancelled by the user.\n")
// and the result's error ("Upload was cancelled.").
std::string_view cancellation_log_text(int language);
std::string_view cancellation_text(int language);

}  // namespace velka::build
