// Delivery and confirmation of one memory write: the board must be seen
// sending monitoring frames (and accepting P writes when P is written)
// before anything is sent, and a write counts as done only when a frame
// that left the board after it shows the written values.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/monitor/session.hpp>
#include <velka/monitor/write.hpp>
#include <velkac/project/pin.hpp>

namespace velka::monitor {

struct WriteTimings {
  std::chrono::milliseconds first_frame_wait{1000};
  std::chrono::milliseconds confirm_window{1500};
  std::chrono::milliseconds fresh_snapshot_age{500};
};

// From the project's monitoring period (absent or 0: the shortest waits).
WriteTimings write_timings(std::optional<std::uint32_t> period_ms);

struct WriteContext {
  std::optional<std::string> channel_label;
  WriteTimings timings;
  int language = 0;  // 0 Korean, 1 English, 2 Japanese
};

struct WriteOutcome {
  enum class Kind { Confirmed, Unconfirmed, Mismatch };
  Kind kind = Kind::Unconfirmed;
  std::vector<std::pair<std::string, std::string>> current;  // Mismatch: (address, value shown)
  friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
};

nlohmann::ordered_json write_outcome_json(const WriteOutcome& outcome);

// Gives the next snapshot, or none once the deadline has passed (or no
// more can come); an error text when reading failed.
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  virtual std::expected<std::optional<MonitorSnapshot>, std::string> next(Clock::time_point deadline) = 0;
};

// Frames of the open session counted after `mark`; only the newest one is
// handed out, frames nobody waited for are not queued.
class SessionSnapshotSource final : public SnapshotSource {
 public:
  SessionSnapshotSource(std::shared_ptr<SessionMonitor> monitor, std::uint64_t mark)
      : monitor_(std::move(monitor)), mark_(mark) {}
  std::expected<std::optional<MonitorSnapshot>, std::string> next(Clock::time_point deadline) override;

 private:
  std::shared_ptr<SessionMonitor> monitor_;
  std::uint64_t mark_;
};

// Frames read straight from a port opened for one write (reads of up to
// 1024 bytes, bounded by the port's read time-out), queued in order.
class PortReader final : public SnapshotSource {
 public:
  explicit PortReader(SerialPort& port) : port_(port), splitter_(Clock::now()) {}
  std::expected<std::optional<MonitorSnapshot>, std::string> next(Clock::time_point deadline) override;
  // Forgets the frames decoded so far (bytes not yet decoded stay).
  void drop_queued() { queue_.clear(); }

 private:
  SerialPort& port_;
  MonitorStreamSplitter splitter_;
  std::deque<MonitorSnapshot> queue_;
};

// The board answers with a frame within first_frame_wait, and takes P
// writes when P is written; otherwise the text that says why not.
std::expected<void, std::string> check_board_ready(SnapshotSource& source, std::span<const MemoryWriteRecord> records,
                                                   const WriteContext& context);
// The same on the session, using its newest frame when that is fresh.
std::expected<void, std::string> precheck_session(const std::shared_ptr<SessionMonitor>& monitor,
                                                  std::span<const MemoryWriteRecord> records,
                                                  const WriteContext& context);
// Every frame, then one flush; the localized send text on failure.
std::expected<void, std::string> write_frames(SerialPort& writer, std::span<const std::uint8_t> frames, int language);
WriteOutcome confirm_memory_write(SnapshotSource& source, std::span<const MemoryWriteRecord> records,
                                  const std::vector<velkac::Pin>& pins, std::chrono::milliseconds window);

// Opens a port for one write. A device that cannot be found but is listed
// by the system counts as busy.
std::expected<SerialPort, PortOpenFailure> open_fallback_port(const std::string& name, std::uint32_t baud,
                                                              std::chrono::milliseconds read_timeout);
// The localized open text for a failure to open `port`.
std::string fallback_open_text(const std::string& port, const PortOpenFailure& failure, int language);

// How a place of the snapshot is shown in a mismatch: "1"/"0" for bits,
// signed or (for the listed unsigned words) unsigned decimal for words,
// the shortest plain decimal for floats, "?" beyond the snapshot's list.
std::string current_value_text(const MonitorSnapshot& snapshot, const MemoryWriteRecord& record, bool unsigned_word);

}  // namespace velka::monitor
