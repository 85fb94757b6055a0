// Monitoring frames as a board sends them, for the tests' scripted peers:
// the payload laid out from a snapshot, framed with its sequence number.
// Written from the frame layout, independent of the studio's decoder.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include <velka/monitor/frame.hpp>

namespace velka::monitor::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put_bits(Bytes& out, const std::vector<bool>& bits) {
  for (std::size_t k = 0; k < (bits.size() + 7) / 8; ++k) {
    std::uint8_t b = 0;
    for (std::size_t j = 0; j < 8 && 8 * k + j < bits.size(); ++j)
      if (bits[8 * k + j]) b = static_cast<std::uint8_t>(b | (1u << j));
    out.push_back(b);
  }
}

// The whole layout, tail included.
inline Bytes snapshot_payload(const MonitorSnapshot& s) {
  Bytes out;
  for (std::size_t n : {s.p.size(), s.m.size(), s.c.size(), s.t.size(), s.d.size(), s.r.size()})
    put16(out, static_cast<std::uint16_t>(n));
  put_bits(out, s.p);
  put_bits(out, s.m);
  for (const auto* words : {&s.c, &s.t, &s.d})
    for (std::int16_t w : *words) put16(out, static_cast<std::uint16_t>(w));
  for (float f : s.r) {
    const auto u = std::bit_cast<std::uint32_t>(f);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
  }
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(s.board_millis >> (8 * k)));
  put_bits(out, std::vector<bool>(s.c.size(), false));
  put_bits(out, std::vector<bool>(s.t.size(), false));
  out.push_back(s.caps);
  return out;
}

inline std::uint8_t bitwise_crc8(const Bytes& bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07) : static_cast<std::uint8_t>(crc << 1);
  }
  return crc;
}

inline Bytes frame_bytes(std::uint8_t seq, const Bytes& payload) {
  Bytes out = {0xAA, 0x55, 0x01};
  put16(out, static_cast<std::uint16_t>(payload.size()));
  out.push_back(seq);
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(bitwise_crc8(payload));
  return out;
}

// A small board: 8 P bits, 16 M bits, 2 counters, 2 timers, 12 words, 2
// floats; D0 holds `d0`, caps as given.
inline MonitorSnapshot small_snapshot(std::int16_t d0 = 0, std::uint8_t caps = 1) {
  MonitorSnapshot s;
  s.p.assign(8, false);
  s.m.assign(16, false);
  s.c.assign(2, 0);
  s.t.assign(2, 0);
  s.d.assign(12, 0);
  s.r.assign(2, 0.0f);
  s.d[0] = d0;
  s.c_done.assign(2, false);
  s.t_done.assign(2, false);
  s.caps = caps;
  return s;
}

inline Bytes small_frame(std::uint8_t seq, std::int16_t d0 = 0, std::uint8_t caps = 1) {
  return frame_bytes(seq, snapshot_payload(small_snapshot(d0, caps)));
}

}  // namespace velka::monitor::testing
