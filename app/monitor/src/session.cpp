// The serial session: the splitter of monitor text and frames, the monitor
// that memory writes wait on, and the reader thread.
#include <velka/monitor/session.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace velka::monitor {

void MonitorStreamSplitter::release_check(Clock::time_point now, std::vector<std::uint8_t>& text) {
  if (released_ || now - opened_at_ < kReleaseAfter) return;
  released_ = true;
  text.insert(text.end(), held_.begin(), held_.end());
  held_.clear();
  held_.shrink_to_fit();
}

void MonitorStreamSplitter::hold(std::span<const std::uint8_t> bytes) {
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  if (held_.size() > kHeldLimit)
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_.size() - kHeldLimit));
}

namespace {

// Whether a frame could start at `at`: 0xAA 0x55, version 1 and a length
// within the limit, as far as the buffer holds them (a last 0xAA may).
bool frame_start_at(std::span<const std::uint8_t> b, std::size_t at) {
  const std::size_t n = b.size();
  if (at >= n || b[at] != 0xAA) return false;
  if (at + 1 < n && b[at + 1] != 0x55) return false;
  if (at + 2 < n && b[at + 2] != 1) return false;
  if (at + 4 < n && static_cast<std::size_t>(b[at + 3] | (b[at + 4] << 8)) > kMaxPayload) return false;
  return true;
}

// The front of `b` is a frame start that another frame start inside the
// bytes it claims cuts short (the board restarted or was reset in the
// middle of sending it): where that start is, or 0. While the scanner still
// waits for the claimed bytes (`refused` false), only a start whose frame
// is complete and valid counts; once it refused the front, any start does.
std::size_t cut_frame_length(std::span<const std::uint8_t> b, bool refused) {
  if (b.size() < 2 || b[0] != 0xAA || b[1] != 0x55) return 0;
  std::size_t claimed = 6;  // a broken header: the new start overlaps it
  if (b.size() >= 5) {
    const std::size_t length = static_cast<std::size_t>(b[3] | (b[4] << 8));
    if (length <= kMaxPayload) claimed = length + 7;
  }
  const std::size_t end = std::min(claimed, b.size());
  for (std::size_t at = 1; at < end; ++at) {
    if (!frame_start_at(b, at)) continue;
    if (refused || scan_monitor_frame(b.subspan(at)).frame) return at;
  }
  return 0;
}

}  // namespace

void MonitorStreamSplitter::scan(Split& out, Clock::time_point now) {
  for (;;) {
    release_check(now, out.text);
    const bool was_released = released_;
    const auto front = std::span<const std::uint8_t>(scan_).subspan(start_);
    FrameScanResult r = scan_monitor_frame(front);
    // A frame cut short is dropped whole, not shown, and does not hold up
    // the frame that cut it.
    if (!r.frame && r.text.empty() && r.consumed <= 1) {
      if (const std::size_t cut = cut_frame_length(front, r.consumed == 1); cut > 0) r.consumed = cut;
    }
    if (r.frame) {
      out.frames.push_back(std::move(*r.frame));
      if (!was_released) held_.clear();  // the stream's first frame: what came before it is noise
      released_ = true;
    } else if (!r.text.empty()) {
      if (was_released)
        out.text.insert(out.text.end(), r.text.begin(), r.text.end());
      else
        hold(r.text);
    }
    if (r.consumed == 0) return;
    start_ += r.consumed;
    if (buffered() == 0) return;
  }
}

MonitorStreamSplitter::Split MonitorStreamSplitter::feed(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  if (start_ > 0) {
    scan_.erase(scan_.begin(), scan_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  scan_.insert(scan_.end(), bytes.begin(), bytes.end());
  Split out;
  scan(out, now);
  // A frame start that never completes must not hold the stream: its
  // oldest bytes become text one at a time.
  while (buffered() > kScanLimit) {
    const std::uint8_t b = scan_[start_++];
    release_check(now, out.text);
    if (released_)
      out.text.push_back(b);
    else
      hold(std::span<const std::uint8_t>(&b, 1));
    scan(out, now);
  }
  return out;
}

std::vector<std::uint8_t> MonitorStreamSplitter::release_if_due(Clock::time_point now) {
  std::vector<std::uint8_t> text;
  release_check(now, text);
  return text;
}

void SessionMonitor::store(const MonitorSnapshot& snapshot, Clock::time_point now) {
  {
    std::lock_guard lock(mutex);
    ++frames_received;
    if (latest) {
      latest->received_at = now;
      latest->snapshot = snapshot;
    } else {
      latest.emplace(Latest{now, snapshot});
    }
  }
  frame_signal.notify_all();
}

void SessionMonitor::end() {
  {
    std::lock_guard lock(mutex);
    reader_ended = true;
  }
  frame_signal.notify_all();
}

nlohmann::ordered_json serial_data_payload(const std::string& port, std::span<const std::uint8_t> bytes) {
  nlohmann::ordered_json payload;
  payload["port"] = port;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::uint8_t b : bytes) list.push_back(b);
  payload["bytes"] = std::move(list);
  return payload;
}

namespace {

// An emission that fails is dropped; the reader goes on.
void send(const EventSink& emit, std::string_view event, const nlohmann::ordered_json& payload) {
  try {
    emit(event, payload);
  } catch (...) {
  }
}

}  // namespace

void serial_reader_loop(SerialPort port, const std::string& name, const EventSink& emit,
                        const std::shared_ptr<std::atomic<bool>>& stop, const std::shared_ptr<SessionMonitor>& monitor) {
  try {
    MonitorStreamSplitter splitter(Clock::now());
    std::array<std::uint8_t, 1024> buffer{};
    while (!stop->load()) {
      if (!splitter.released()) {
        const auto held = splitter.release_if_due(Clock::now());
        if (!held.empty()) send(emit, "serial:data", serial_data_payload(name, held));
      }
      auto got = port.read(buffer);
      if (!got) {
        nlohmann::ordered_json payload;
        payload["port"] = name;
        payload["message"] = got.error();
        send(emit, "serial:error", payload);
        break;
      }
      if (*got == 0) continue;
      auto split = splitter.feed(std::span<const std::uint8_t>(buffer.data(), *got), Clock::now());
      for (const MonitorFrame& frame : split.frames) {
        monitor->store(frame.snapshot, Clock::now());
        nlohmann::ordered_json payload;
        payload["port"] = name;
        payload["frame"] = monitor_frame_json(frame);
        send(emit, "ladder:monitoring", payload);
      }
      if (!split.text.empty()) send(emit, "serial:data", serial_data_payload(name, split.text));
    }
  } catch (...) {
    // A failure inside the reader ends it like a stop; waiters see the end.
  }
  monitor->end();
  port.close();
}

std::expected<std::shared_ptr<shell::SerialSession>, std::string> open_session(const std::string& port,
                                                                               std::uint32_t baud, EventSink emit) {
  auto opened = SerialPort::open(port, baud, std::chrono::milliseconds(100));
  if (!opened) return std::unexpected(fmt::format("serial_open({} @ {}): {}", port, baud, opened.error().text));
  auto writer = opened->try_clone();
  if (!writer) return std::unexpected(fmt::format("serial_open({} @ {}): try_clone: {}", port, baud, writer.error()));
  auto session = std::make_shared<shell::SerialSession>();
  session->port = port;
  session->writer = std::move(*writer);
  try {
    session->reader = std::thread([reader = std::move(*opened), name = port, emit = std::move(emit),
                                   stop = session->stop, monitor = session->monitor]() mutable {
      serial_reader_loop(std::move(reader), name, emit, stop, monitor);
    });
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("serial_open({} @ {}): reader thread: {}", port, baud, e.what()));
  }
  return session;
}

void close_session(std::shared_ptr<shell::SerialSession> session) {
  if (!session) return;
  session->stop_reader();
  session.reset();
}

}  // namespace velka::monitor

namespace velka::shell {

void SerialSession::stop_reader() {
  stop->store(true);
  if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
}

SerialSession::~SerialSession() {
  stop_reader();
  if (reader.joinable()) reader.detach();
}

}  // namespace velka::shell
