// The serial session with the board: the splitter that divides the
// incoming stream into serial-monitor text and monitoring frames, the
// per-session monitor that memory writes wait on, and the reader thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/monitor/frame.hpp>
#include <velka/monitor/serial_port.hpp>

namespace velka::monitor {

using Clock = std::chrono::steady_clock;

// Splits one stream. Text is held back until the first frame or until
// `kReleaseAfter` has passed since the splitter was made: text before the
// first frame (start-up noise, the tail of a frame the port was opened in)
// is then dropped, or shown once when no frame comes.
class MonitorStreamSplitter {
 public:
  static constexpr std::size_t kScanLimit = 8192;
  static constexpr std::size_t kHeldLimit = 32768;
  static constexpr std::chrono::milliseconds kReleaseAfter{500};

  explicit MonitorStreamSplitter(Clock::time_point opened_at) : opened_at_(opened_at) {}

  struct Split {
    std::vector<MonitorFrame> frames;  // in stream order
    std::vector<std::uint8_t> text;    // in stream order, possibly empty
  };

  Split feed(std::span<const std::uint8_t> bytes, Clock::time_point now);
  // Releases the stream when it is due; the held text that is shown now.
  std::vector<std::uint8_t> release_if_due(Clock::time_point now);

  [[nodiscard]] bool released() const { return released_; }
  [[nodiscard]] std::size_t buffered() const { return scan_.size() - start_; }

 private:
  void release_check(Clock::time_point now, std::vector<std::uint8_t>& text);
  void hold(std::span<const std::uint8_t> bytes);
  void scan(Split& out, Clock::time_point now);

  std::vector<std::uint8_t> scan_;  // bytes from start_ on are not yet accounted for
  std::size_t start_ = 0;
  std::vector<std::uint8_t> held_;
  Clock::time_point opened_at_;
  bool released_ = false;
};

// The newest frame of a session, shared by its reader and the writers that
// wait for confirmation.
struct SessionMonitor {
  struct Latest {
    Clock::time_point received_at;
    MonitorSnapshot snapshot;
  };
  std::mutex mutex;
  std::condition_variable frame_signal;
  std::uint64_t frames_received = 0;
  std::optional<Latest> latest;
  bool reader_ended = false;

  // One decoded frame: count it, keep it, wake every waiter.
  void store(const MonitorSnapshot& snapshot, Clock::time_point now);
  // The reader stopped, for good.
  void end();
};

// Where the reader's events go (the shell's emitter in the studio).
using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

nlohmann::ordered_json serial_data_payload(const std::string& port, std::span<const std::uint8_t> bytes);

// Reads `port` until `stop` is set or a read fails (one serial:error), then
// marks the monitor ended.
void serial_reader_loop(SerialPort port, const std::string& name, const EventSink& emit,
                        const std::shared_ptr<std::atomic<bool>>& stop, const std::shared_ptr<SessionMonitor>& monitor);

}  // namespace velka::monitor

namespace velka::shell {

// The one open serial session of the studio (kept in SerialState).
// Dropping it stops and joins the reader, then closes the writer.
struct SerialSession {
  SerialSession() = default;
  SerialSession(const SerialSession&) = delete;
  SerialSession& operator=(const SerialSession&) = delete;
  ~SerialSession();

  // Sets the stop flag and waits for the reader (within one read time-out).
  void stop_reader();

  std::string port;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<monitor::SessionMonitor> monitor = std::make_shared<monitor::SessionMonitor>();
  std::thread reader;
  std::mutex writer_mutex;  // the writer lock
  monitor::SerialPort writer;
};

}  // namespace velka::shell

namespace velka::monitor {

// Opens `port` (read time-out 100 ms), duplicates the handle for writing
// and starts the reader. The texts are the command's: "serial_open({port}
// @ {baud}): {error}" and "... : try_clone: {error}".
std::expected<std::shared_ptr<shell::SerialSession>, std::string> open_session(const std::string& port,
                                                                               std::uint32_t baud, EventSink emit);

// Stops and joins the reader, then drops the session.
void close_session(std::shared_ptr<shell::SerialSession> session);

}  // namespace velka::monitor
