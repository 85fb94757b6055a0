// Monitoring frames: the CRC-8, the scanner that finds frames in the serial
// stream, the snapshot decoder and its JSON form.
#include <velka/monitor/frame.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>
#include <support/numbers.hpp>

namespace velka::monitor {
namespace {

// Turns raw serial bytes into snapshots and those into JSON. The scanner judges the front of the
// buffer in stages, asking for more bytes while a frame may still be incomplete, and hands a
// payload to the decoder only after its CRC-8 matches. The decoder adds up the space its counts
// call for before it unpacks, which the unchecked byte readers rely on. The checksum table is
// built at compile time.
constexpr std::array<std::uint8_t, 256> make_crc_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    // Entry 1 shifts up to 0x80 in seven steps; the eighth gives 0x100 ^ 0x07, and the mask below
    // leaves 0x07.
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
    table[i] = static_cast<std::uint8_t>(crc & 0xFF);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kCrcTable = make_crc_table();

// Rounds up to whole bytes: 100 bits take 13, 0 bits take none.
std::size_t bit_bytes(std::size_t n) { return (n + 7) / 8; }

// No bounds check: the caller must know that at + 1 is inside. D6 04 reads as 0x04D6 = 1238.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Lowest bit first: bit 10 is bit 2 of the second byte.
std::vector<bool> unpack_bits(std::span<const std::uint8_t> b, std::size_t at, std::size_t count) {
  std::vector<bool> bits(count);
  for (std::size_t i = 0; i < count; ++i) bits[i] = ((b[at + i / 8] >> (i % 8)) & 1) != 0;
  return bits;
}

std::vector<std::int16_t> unpack_words(std::span<const std::uint8_t> b, std::size_t at, std::size_t count) {
  std::vector<std::int16_t> words(count);
  for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::int16_t>(u16_at(b, at + 2 * i));
  return words;
}

// The first byte is not the start of a valid frame: drop it unreported.
FrameScanResult drop_one() { return FrameScanResult{{}, std::nullopt, 1}; }

nlohmann::ordered_json float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double nearest the shortest f32 digits prints as those digits.
  const std::string digits = support::format_f32(value);
  // Widening 0.1f directly would print 0.10000000149011612; going through the digits prints 0.1.
  return std::strtod(digits.c_str(), nullptr);
}

}  // namespace

// Feeding the result back as `start` lets data be summed in pieces with the same result as in one
// go.
std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t start) {
  std::uint8_t crc = start;
  for (std::uint8_t b : bytes) crc = kCrcTable[crc ^ b];
  return crc;
}

std::uint8_t crc8(std::span<const std::uint8_t> bytes) { return crc8(bytes, 0); }

FrameScanResult scan_monitor_frame(std::span<const std::uint8_t> buffer) {
  const std::size_t n = buffer.size();
  if (n == 0) return {};
  if (buffer[0] != 0xAA) {
    std::size_t i = 1;
    while (i < n && buffer[i] != 0xAA) ++i;
    return FrameScanResult{{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(i)}, std::nullopt, i};
  }
  if (n == 1) return {};
  // Only the AA is given up as text; the byte after it may itself be the AA of a real start, as in
  // AA AA 55.
  if (buffer[1] != 0x55) return FrameScanResult{{0xAA}, std::nullopt, 1};
  if (n < 6) return {};
  const std::size_t length = u16_at(buffer, 3);
  // Checked before waiting for the body, or a false start could hold up the stream for as many as
  // 65,535 payload bytes.
  if (length > kMaxPayload) return drop_one();
  // Six header bytes and the checksum byte surround the payload.
  if (n < length + 7) return {};
  if (buffer[2] != 1) return drop_one();
  const auto payload = buffer.subspan(6, length);
  if (crc8(payload) != buffer[6 + length]) return drop_one();
  auto snapshot = decode_monitor_snapshot(payload);
  // A matching checksum does not prove that the counts fit the length.
  if (!snapshot) return drop_one();
  return FrameScanResult{{}, MonitorFrame{std::move(*snapshot), buffer[5]}, length + 7};
}

std::optional<MonitorSnapshot> decode_monitor_snapshot(std::span<const std::uint8_t> payload) {
  const std::size_t n = payload.size();
  if (n < 12) return std::nullopt;
  const std::size_t np = u16_at(payload, 0), nm = u16_at(payload, 2), nc = u16_at(payload, 4),
                    nt = u16_at(payload, 6), nd = u16_at(payload, 8), nr = u16_at(payload, 10);
  // The default board gives 12 + 8 + 128 + 200 + 256 + 400 + 200 = 1204. Six 16-bit counts cannot
  // overflow this sum.
  const std::size_t e = 12 + bit_bytes(np) + bit_bytes(nm) + 2 * nc + 2 * nt + 2 * nd + 4 * nr;
  if (e > n) return std::nullopt;
  MonitorSnapshot s;
  std::size_t at = 12;
  s.p = unpack_bits(payload, at, np);
  at += bit_bytes(np);
  s.m = unpack_bits(payload, at, nm);
  at += bit_bytes(nm);
  s.c = unpack_words(payload, at, nc);
  at += 2 * nc;
  s.t = unpack_words(payload, at, nt);
  at += 2 * nt;
  s.d = unpack_words(payload, at, nd);
  at += 2 * nd;
  s.r.resize(nr);
  for (std::size_t i = 0; i < nr; ++i) s.r[i] = std::bit_cast<float>(u32_at(payload, at + 4 * i));
  // What follows the floats is optional: a payload ending here keeps a board time of 0 and empty
  // done lists.
  if (n < e + 4) return s;
  s.board_millis = u32_at(payload, e);
  const std::size_t done_end = e + 4 + bit_bytes(nc) + bit_bytes(nt);
  // Both done lists are read or neither, so a payload with room for just one leaves both empty.
  if (n < done_end) return s;
  s.c_done = unpack_bits(payload, e + 4, nc);
  s.t_done = unpack_bits(payload, e + 4 + bit_bytes(nc), nt);
  // Bytes beyond caps are ignored.
  if (n > done_end) s.caps = payload[done_end];
  return s;
}

nlohmann::ordered_json monitor_frame_json(const MonitorFrame& frame) {
  const MonitorSnapshot& s = frame.snapshot;
  // The ordered type keeps insertion order, so the order of these assignments is the order of the
  // keys in the text.
  nlohmann::ordered_json snapshot;
  auto bools = [](const std::vector<bool>& bits) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (bool b : bits) a.push_back(b);
    return a;
  };
  snapshot["p"] = bools(s.p);
  snapshot["m"] = bools(s.m);
  snapshot["c"] = s.c;
  snapshot["t"] = s.t;
  snapshot["d"] = s.d;
  nlohmann::ordered_json r = nlohmann::ordered_json::array();
  for (float v : s.r) r.push_back(float_json(v));
  snapshot["r"] = std::move(r);
  snapshot["board_millis"] = s.board_millis;
  snapshot["c_done"] = bools(s.c_done);
  snapshot["t_done"] = bools(s.t_done);
  snapshot["caps"] = s.caps;
  nlohmann::ordered_json out;
  out["snapshot"] = std::move(snapshot);
  out["seq"] = frame.seq;
  return out;
}

std::string monitor_frame_to_json(const MonitorFrame& frame) { return monitor_frame_json(frame).dump(); }

}  // namespace velka::monitor
