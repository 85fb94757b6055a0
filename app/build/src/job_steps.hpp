// Steps that the upload job and the reset worker share once each has its
// sketch and board: the tool found, the sketch folder written, the compile,
// the cancel check, the upload and the classification of its failure. Also
// the lower-casing the failure classifications read their patterns from.
// Internal to app_build.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <velka/build/progress.hpp>
#include <velka/build/upload_job.hpp>
#include <velka/shell/states.hpp>

namespace velka::build::detail {

// What a compile ran with and what it said.
struct CompileRun {
  const std::filesystem::path& tool;
  const std::filesystem::path& sketch_dir;
  const ToolOutput& output;
};

// What the compile and the upload of one sketch need.
struct BoardFlash {
  std::string fqbn;
  std::string port;
  std::filesystem::path tool_folder;  // where the tool is looked for and downloaded
  ToolDownloadSettings download;      // where a missing tool is fetched from
  std::optional<std::filesystem::path> libraries_dir;
  std::optional<std::filesystem::path> config_file;
  const EventEmitter* emitter = nullptr;  // the tool's lines as upload:output
  shell::UploadControl* control = nullptr;
  StageSink stages;
  int language = 0;  // a language slot (0 Korean, 1 English, 2 Japanese)
  bool verify = false;
  // Runs after a failed compile; true when it has told the failure in the
  // result.
  std::function<bool(const CompileRun& run)> explain_failed_compile;
};

// Writes the sketch folder (the files are the result's); the system's error
// on failure.
using SketchFolderStep = std::function<std::expected<std::filesystem::path, std::error_code>()>;

// Runs after a successful compile; false stops the run, the reason already
// in the result.
using AfterCompileStep = std::function<bool(const CompileRun& run)>;

// Sets the result's error and appends it to the log in `log_form` (one {}).
void fail_job(UploadResult& result, std::string message, std::string_view log_form);

// The user's cancel: the log line, the error and the flag.
void mark_job_cancelled(UploadResult& result, int language);

// Sends the stages prepare, compile and write (and the bars'), never a
// final one. On success appends `completion` to the log and sets success
// and flashed; every failure is inside the result.
void compile_and_upload(const BoardFlash& flash, UploadResult& out, const SketchFolderStep& write_sketch_folder,
                        const AfterCompileStep& after_compile, std::string_view completion);

// Unicode lower case (the classifications test ASCII patterns, but a
// character such as the Kelvin sign lowers to one).
std::string unicode_lowercase(std::string_view text);

}  // namespace velka::build::detail
