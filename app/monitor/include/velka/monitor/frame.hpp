// Monitoring frames from the board: the checksum, the scanner that finds
// frames in the serial stream, the snapshot decoder and the JSON form.
//
// Frame: AA 55, version 1, payload length L (16-bit little-endian, at most
// 4096), sequence number, L payload bytes, CRC-8 of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velka::monitor {

inline constexpr std::size_t kMaxPayload = 4096;

// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR.
std::uint8_t crc8(std::span<const std::uint8_t> bytes);
// The same, continuing from a running value.
std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t start);

struct MonitorSnapshot {
  std::vector<bool> p;
  std::vector<bool> m;
  std::vector<std::int16_t> c;
  std::vector<std::int16_t> t;
  std::vector<std::int16_t> d;
  std::vector<float> r;
  std::uint32_t board_millis = 0;
  std::vector<bool> c_done;  // empty when the payload stops before them
  std::vector<bool> t_done;
  std::uint8_t caps = 0;
  friend bool operator==(const MonitorSnapshot&, const MonitorSnapshot&) = default;
};

struct MonitorFrame {
  MonitorSnapshot snapshot;
  std::uint8_t seq = 0;
  friend bool operator==(const MonitorFrame&, const MonitorFrame&) = default;
};

// What the front of a receive buffer holds. `consumed` 0 means: wait for
// more bytes, then ask again.
struct FrameScanResult {
  std::vector<std::uint8_t> text;  // serial-monitor bytes, possibly empty
  std::optional<MonitorFrame> frame;
  std::size_t consumed = 0;
};

// Looks at the front of `buffer` only; the caller drops `consumed` bytes and
// calls again while it is not 0. A broken frame start costs one byte, so the
// stream resynchronises on the next AA 55.
FrameScanResult scan_monitor_frame(std::span<const std::uint8_t> buffer);

// None when the payload is shorter than its own counts need.
std::optional<MonitorSnapshot> decode_monitor_snapshot(std::span<const std::uint8_t> payload);

// {"snapshot": {"p", "m", "c", "t", "d", "r", "board_millis", "c_done",
// "t_done", "caps"}, "seq"}; floats in their shortest f32 form, NaN and
// infinities as null.
std::string monitor_frame_to_json(const MonitorFrame& frame);
// The same as a JSON value, for event payloads that embed it.
nlohmann::ordered_json monitor_frame_json(const MonitorFrame& frame);

}  // namespace velka::monitor
