// Stage and output events of builds, uploads and resets, and the reading of
// the uploader's progress bars ("Writing | ####" and "Reading | ####").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velka::shell {
class App;
}

namespace velka::build {

// Sends a named event with a JSON payload to the interface, from any thread.
// Send failures are the emitter's to swallow.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// The application's emitter (App::emit). The app must outlive it.
EventEmitter app_emitter(shell::App& app);

inline constexpr std::string_view kStageEvent = "upload:stage";
inline constexpr std::string_view kOutputEvent = "upload:output";

enum class UploadStage : std::uint8_t { Transpile, Prepare, Compile, Write, Verify, Eeprom, Done, Failed, Cancelled };

// "transpile", "prepare", ..., "cancelled".
std::string_view stage_text(UploadStage stage);

struct UploadStageEvent {
  UploadStage stage = UploadStage::Transpile;
  std::optional<std::uint8_t> percent;
  std::optional<std::uint32_t> max_secs;  // only for the eeprom stage
  bool operator==(const UploadStageEvent&) const = default;
};

// {"stage":"write","percent":42,"maxSecs":null}
nlohmann::ordered_json stage_event_json(const UploadStageEvent& event);

// Receives the stage events of one job; jobs send nothing without one.
using StageSink = std::function<void(const UploadStageEvent&)>;

// Sends the event as upload:stage.
void emit_upload_stage(const EventEmitter& emitter, const UploadStageEvent& event);

// The application's stage sink over an emitter.
StageSink app_stage_sink(EventEmitter emitter);

// Sends one piece of log text as upload:output; nothing without an emitter.
void emit_upload_output(const EventEmitter* emitter, std::string_view text);

// Receives (writing, percent) from the progress bars of a run; called from
// both reader threads of the run at once, so it synchronises itself.
using ProgressSink = std::function<void(bool writing, std::uint8_t percent)>;

enum class ProgressPhase : std::uint8_t { None, Write, Verify };

struct ProgressPair {
  bool writing;
  std::uint8_t percent;
  bool operator==(const ProgressPair&) const = default;
};

// One per output stream of a run that has a progress sink.
struct ProgressLineParser {
  static constexpr std::size_t kMaxLine = 256;
  std::string line;  // the current line without its terminator, first 256 bytes
  ProgressPhase last_phase = ProgressPhase::None;
  std::uint8_t last_percent = 0;
};

// Reads one line as a progress bar; a value only when it is a bar whose
// phase or percent differs from the parser's last one in the way that
// counts as a visible change.
std::optional<ProgressPair> parse_upload_progress(ProgressLineParser& parser, std::string_view line);

// Feeds the raw bytes of one read: carriage return and line feed end a
// line; the unfinished line is read once more after the last byte.
std::vector<ProgressPair> split_output_lines(ProgressLineParser& parser, std::string_view chunk);

// One per upload run, shared by both reader threads.
struct UploadProgressFilter {
  std::mutex mutex;
  bool write_seen = false;
  std::optional<UploadStageEvent> last_event;
};

// The progress sink of an upload or reset run: write and verify events
// through `stages`, a reading bar before the first writing bar ignored,
// repeats suppressed.
ProgressSink upload_progress_sink(std::shared_ptr<UploadProgressFilter> filter, StageSink stages);

}  // namespace velka::build
