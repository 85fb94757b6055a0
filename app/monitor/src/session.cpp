#include <velka/monitor/session.hpp>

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

void MonitorStreamSplitter::scan(Split& out, Clock::time_point now) {
  for (;;) {
    release_check(now, out.text);
    const bool was_released = released_;
    FrameScanResult r = scan_monitor_frame(std::span<const std::uint8_t>(scan_).subspan(start_));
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
