// Stage and output events, and the reading of the uploader's progress bars.
#include <velka/build/progress.hpp>

#include <algorithm>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velka/shell/app.hpp>

namespace velka::build {

// The emitter holds a reference to the app and must not outlive it.
EventEmitter app_emitter(shell::App& app) {
  return [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
}

std::string_view stage_text(UploadStage stage) {
  switch (stage) {
    case UploadStage::Transpile: return "transpile";
    case UploadStage::Prepare: return "prepare";
    case UploadStage::Compile: return "compile";
    case UploadStage::Write: return "write";
    case UploadStage::Verify: return "verify";
    case UploadStage::Eeprom: return "eeprom";
    case UploadStage::Done: return "done";
    case UploadStage::Failed: return "failed";
    case UploadStage::Cancelled: return "cancelled";
  }
  return "failed";
}

nlohmann::ordered_json stage_event_json(const UploadStageEvent& event) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["stage"] = stage_text(event.stage);
  // An absent value is written as null, so the listener finds the same keys in each event.
  json["percent"] = event.percent ? nlohmann::ordered_json(*event.percent) : nlohmann::ordered_json(nullptr);
  json["maxSecs"] = event.max_secs ? nlohmann::ordered_json(*event.max_secs) : nlohmann::ordered_json(nullptr);
  return json;
}

void emit_upload_stage(const EventEmitter& emitter, const UploadStageEvent& event) {
  if (emitter) emitter(kStageEvent, stage_event_json(event));
}

StageSink app_stage_sink(EventEmitter emitter) {
  return [emitter = std::move(emitter)](const UploadStageEvent& event) { emit_upload_stage(emitter, event); };
}

void emit_upload_output(const EventEmitter* emitter, std::string_view text) {
  if (emitter != nullptr && *emitter) (*emitter)(kOutputEvent, nlohmann::ordered_json(std::string(text)));
}

namespace {

// The percent written after the bar: digits before the first "%", an
// optional "+", at most 255; nothing when it does not read.
std::optional<std::uint8_t> tail_percent(std::string_view tail) {
  tail = support::trim_start(tail);
  std::size_t sign = tail.find('%');
  if (sign == std::string_view::npos) return std::nullopt;
  auto value = support::parse_u8(support::trim(tail.substr(0, sign)));
  if (!value) return std::nullopt;
  return std::min<std::uint8_t>(*value, 100);
}

}  // namespace

// Gives a pair only when a bar line changes what was last reported; the parser carries that last
// phase and percent from call to call. Other lines give nothing and leave the parser as it was.
std::optional<ProgressPair> parse_upload_progress(ProgressLineParser& parser, std::string_view line) {
  if (!support::is_valid_utf8(line)) return std::nullopt;
  std::string_view text = support::trim_start(line);
  // Both prefixes below are nine characters long, which is also where the bar's content starts.
  if (text.size() < 9) return std::nullopt;
  ProgressPhase phase;
  if (text.starts_with("Writing |")) {
    phase = ProgressPhase::Write;
  } else if (text.starts_with("Reading |")) {
    phase = ProgressPhase::Verify;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(9);
  std::string_view bar = rest;
  std::optional<std::string_view> tail;
  // Without a closing bar the line is still being drawn: all the rest is taken as the bar, and the
  // percent comes from its length.
  if (std::size_t bar_end = rest.find('|'); bar_end != std::string_view::npos) {
    bar = rest.substr(0, bar_end);
    tail = rest.substr(bar_end + 1);
  }
  if (!std::all_of(bar.begin(), bar.end(), [](char c) { return c == '#' || c == ' '; })) return std::nullopt;

  std::optional<std::uint8_t> percent = tail ? tail_percent(*tail) : std::nullopt;
  if (!percent) {
    // Each # counts as two percent, so 25 of them give 50, and 50 or more give 100.
    auto hashes = static_cast<std::size_t>(std::count(bar.begin(), bar.end(), '#'));
    percent = static_cast<std::uint8_t>(std::min<std::size_t>(hashes * 2, 100));
  }

  // Within one phase a repeated percent is dropped, and so is a lower one, unless the last was
  // 100. After 40, a 38 is ignored; after 100, a 0 is accepted as the start of another bar. A
  // change of phase passes whatever its percent.
  if (phase == parser.last_phase &&
      (*percent == parser.last_percent || (*percent < parser.last_percent && parser.last_percent < 100))) {
    return std::nullopt;
  }
  parser.last_phase = phase;
  parser.last_percent = *percent;
  return ProgressPair{phase == ProgressPhase::Write, *percent};
}

// Chunks may break anywhere, so the unfinished line stays in parser.line for the next call. The
// same parser must therefore be used for the whole stream.
std::vector<ProgressPair> split_output_lines(ProgressLineParser& parser, std::string_view chunk) {
  std::vector<ProgressPair> pairs;
  auto take = [&] {
    if (auto pair = parse_upload_progress(parser, parser.line)) pairs.push_back(*pair);
  };
  for (char byte : chunk) {
    if (byte == '\r' || byte == '\n') {
      take();
      // Bytes beyond the limit are dropped until the next line end, which bounds the memory a
      // stream without line ends can take.
      parser.line.clear();
    } else if (parser.line.size() < ProgressLineParser::kMaxLine) {
      parser.line.push_back(byte);
    }
  }
  // The unfinished line is read as well, so a bar shows progress before its line ends. Reading it
  // again when more arrives yields no duplicate, since parse_upload_progress drops an unchanged
  // percent.
  take();
  return pairs;
}

ProgressSink upload_progress_sink(std::shared_ptr<UploadProgressFilter> filter, StageSink stages) {
  return [filter = std::move(filter), stages = std::move(stages)](bool writing, std::uint8_t percent) {
    UploadStageEvent event;
    {
      std::lock_guard lock(filter->mutex);
      if (writing) {
        filter->write_seen = true;
        event.stage = UploadStage::Write;
      } else {
        // The uploader can draw a reading bar before it writes, for example for the device
        // signature. Only reading after a write is reported as verifying.
        if (!filter->write_seen) return;
        event.stage = UploadStage::Verify;
      }
      event.percent = std::min<std::uint8_t>(percent, 100);
      if (filter->last_event == event) return;
      filter->last_event = event;
    }
    // Called after the lock is released, so the sink does not run while holding the filter's
    // mutex.
    if (stages) stages(event);
  };
}

}  // namespace velka::build
