// The runner of every program the build pipeline starts (the Arduino tool
// for compile and upload): started directly, without a shell, in a process
// group of its own, standard input from /dev/null.
//
// Two forms:
// - run_command_captured: start, wait, everything at the end;
// - run_with_job_object: both output streams read on two threads, each
//   complete line sent as an upload:output event (and handed to the
//   optional line callback) while a full copy is kept, the raw bytes fed to
//   the optional progress sink, and, with an upload control, the run's
//   process group registered there so that cancel_upload can end the tool
//   and everything it started; with a port, the port watched while the
//   tool runs, and the tool ended as a cancel ends it once the port's node
//   is gone (a board unplugged leaves a tool such as avrdude reading a
//   hung-up terminal for ever); with a stall limit, the tool ended the same
//   way once its progress bar has begun and then neither the bar has grown
//   nor a line other than a complaint of a time-out has come for that long
//   (a board that stops answering while its port stays, for example a hung
//   boot loader, leaves avrdude retrying for ever).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <velka/build/process_job.hpp>
#include <velka/build/progress.hpp>
#include <velka/shell/states.hpp>

namespace velka::build {

// A prepared program run.
struct ToolCommand {
  std::filesystem::path program;  // without a "/" it is looked up in PATH
  std::vector<std::string> args;
  // Added to (or replacing in) this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_folder;
};

struct ToolOutput {
  std::string stdout_text;  // decoded as UTF-8, invalid sequences as U+FFFD
  std::string stderr_text;
  // The exit code; a tool ended by cancel, or because its port went away,
  // reports 1, one ended by another
  // signal 128 + the signal number.
  std::int32_t exit_code = 0;
  // The watched port's node went away (or became another one) while the
  // tool ran, when the runner then ended the tool, or by the time the tool
  // ended by itself.
  bool port_lost = false;
  // The runner ended the tool for making no progress within the stall
  // limit (and not because the port went away).
  bool stalled = false;
};

// The stall limit of uploads: the longest a write or verify may go without
// progress. avrdude draws a mark for every 2 % and gives up on a single
// message after a few seconds, so a healthy write shows progress every few
// seconds at most, even for the largest program on the slowest line.
inline constexpr std::chrono::milliseconds kUploadStallLimit{20000};

// Receives each complete line (with its line feed; the last one may lack
// it) of either stream, decoded, from the reader threads; `error_stream`
// tells which stream. Called from two threads at once.
using LineSink = std::function<void(std::string_view line, bool error_stream)>;

struct StreamOptions {
  const EventEmitter* emitter = nullptr;      // each line as upload:output
  shell::UploadControl* control = nullptr;    // register for cancel
  ProgressSink progress;                      // raw bytes to the bar reader
  LineSink lines;                             // each line, besides the event
  // The serial port the tool talks to. Its node is looked at every 100 ms
  // while the tool runs (never opened); a port that names no node at the
  // start is not watched, so that the tool tells a wrong port itself.
  std::optional<std::string> port;
  // Once the tool's first progress pair came (its bar began): how long it
  // may go without progress before it is ended. Progress is a new progress
  // pair, or a complete output line that is neither blank, nor the end of a
  // bar, nor a complaint of a time-out ("timeout", "timed out", "not
  // responding", "not in sync", "out of sync"). None: never ended for that.
  std::optional<std::chrono::milliseconds> stall_limit;
};

// Start, wait, both captures at the end. Nothing streamed or registered;
// the run cannot be cancelled. Errors: the start or wait failure text.
std::expected<ToolOutput, std::string> run_command_captured(const ToolCommand& command);

// The streamed run described above. Returns only after both output streams
// closed (also those inherited by the tool's children) and the tool ended.
// Errors: the start failure (nothing registered or streamed) or the wait
// failure (the captures are dropped). The registration in the upload
// control is cleared on every way out; a cancel that was requested before
// the run registered ends it at once.
std::expected<ToolOutput, std::string> run_with_job_object(const ToolCommand& command,
                                                           const StreamOptions& options);

// The same with the arguments in the order of the other callers: emitter,
// upload control and progress sink each optional.
std::expected<ToolOutput, std::string> run_with_job_object(const ToolCommand& command,
                                                           const EventEmitter* emitter,
                                                           shell::UploadControl* control,
                                                           ProgressSink progress);

// Ends a registered run: its process group when a job is given; when that
// fails, or without a job, the process tree of `pid`. Failures are logged
// as warnings only.
void terminate_upload_job(std::optional<int> pid, const std::shared_ptr<shell::ProcessJob>& job);

// Ends the process group led by `pid` (SIGTERM, then SIGKILL after a
// grace). A group that is gone already is no failure; other failures are
// logged as warnings.
void kill_process_tree(std::uint32_t pid);

}  // namespace velka::build
