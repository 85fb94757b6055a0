// The upload job behind upload_sketch: the project becomes a sketch, is
// compiled, held against the SRAM budget and uploaded (optionally
// verified) by the Arduino tool, with stage events, the tool's output
// streamed and a cancel honoured. Also the upload run of the tool, the
// classification of its failures and the result record, which the board
// reset shares.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <velka/build/progress.hpp>
#include <velka/build/runner.hpp>
#include <velka/build/sketch_folder.hpp>
#include <velka/build/tool_download.hpp>
#include <velka/shell/states.hpp>
#include <velkac/project/project.hpp>

namespace velka::build {

// The reply of upload_sketch and reset_program.
struct UploadResult {
  bool success = false;
  std::string log;
  SketchFiles files;  // empty when the run stopped before the sketch existed
  std::optional<std::string> error;
  std::optional<std::string> sram_overflow;
  std::optional<std::string> flash_overflow;
  std::vector<std::string> warnings;  // as BuildOutcome::warnings
  bool cancelled = false;
  bool flashed = false;  // the upload tool ended with exit code 0
};

// Writes the "files" member: file names in ascending byte order, each with
// its text.
void serialize_files_map_field(nlohmann::ordered_json& object, const SketchFiles& files);

// {"success","log","files","error","sram_overflow","flash_overflow","warnings","cancelled","flashed"}.
nlohmann::ordered_json upload_result_json(const UploadResult& result);

struct UploadRunRequest {
  std::filesystem::path tool;
  std::string fqbn;
  std::string port;
  std::filesystem::path sketch_dir;
  std::optional<std::filesystem::path> config_file;
  bool verify = false;
  int language = 0;
  const EventEmitter* emitter = nullptr;     // each output line as upload:output
  shell::UploadControl* control = nullptr;   // registered for cancel
  ProgressSink progress;                     // the bars as write/verify stages
  // How long the tool may go without progress once its bar has begun.
  std::chrono::milliseconds stall_limit = kUploadStallLimit;
};

// upload --verbose [--verify] --fqbn F --port P [--config-file C]
// --input-dir <sketch>/build <sketch>, ARDUINO_LOCALE set.
ToolCommand upload_command(const UploadRunRequest& request);

// Runs it streamed and registered, the port watched, a stall ended; the
// runner's result unchanged.
std::expected<ToolOutput, std::string> run_arduino_cli_upload(const UploadRunRequest& request);

// "\n$ arduino-cli upload[ --verify] --fqbn F --port P --input-dir B S\n".
std::string upload_command_echo(std::string_view fqbn, std::string_view port,
                                const std::filesystem::path& sketch_dir, bool verify);

// Appends the text, and a line feed when it is not empty and lacks one.
void append_output_text(std::string& log, std::string_view text);

// The user's message for an upload whose error output is this (only the
// error output is looked at).
std::string classify_upload_failure(std::string_view port, std::string_view error_output, int language);

// The user's message for an upload whose board went away while the tool
// wrote it ("The board was disconnected during the upload (port: P). ...").
std::string board_disconnected_text(int language, std::string_view port);

// The user's message for an upload whose board stopped answering partway
// while its port stayed ("The board stopped answering during the upload
// (port: P). ...").
std::string board_stalled_text(int language, std::string_view port);

std::string upload_spawn_failure_text(int language, std::string_view start_error);
std::string compile_spawn_failure_text(int language, std::string_view start_error);
std::string sketch_dir_failure_text(int language, std::string_view io_error);

struct UploadJobInputs {
  velkac::Project project;
  std::string board_id;
  std::string port;
  std::filesystem::path boards_dir;
  std::filesystem::path tool_folder;  // where the tool is looked for and downloaded
  ToolDownloadSettings download;      // where a missing tool is fetched from
  std::optional<std::filesystem::path> libraries_dir;
  std::optional<std::filesystem::path> config_file;
  const EventEmitter* emitter = nullptr;
  shell::UploadControl* control = nullptr;
  int language = 0;  // 0 Korean, 1 English, 2 Japanese
  bool check_duplicate_coils = false;
  bool ladder_enabled = true;
  bool verify = false;
  StageSink stages;
  // The root of the generated sketch folders (projects_temp_dir).
  std::filesystem::path sketch_root;
};

// The whole job, its final stage included; every failure is inside the
// result.
UploadResult upload_job(const UploadJobInputs& inputs);

}  // namespace velka::build
