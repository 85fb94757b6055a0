// Monitoring frames: checksum, stream scanning with resynchronisation, the
// snapshot decoder and the JSON form.
#include <gtest/gtest.h>

#include <velka/monitor/frame.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace mon = velka::monitor;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes the low 16 bits of v, low byte first, so 4097 (0x1001) becomes 01 10. The parameter is 32
// bits wide so that callers can pass sizes and the halves of a 32-bit value without a cast.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}

// Packs eight flags to a byte with the first flag in the lowest bit. The byte count rounds up: the
// ten P flags of sample() take two bytes, 0x09 and 0x01, and an empty list adds nothing.
void put_bits(Bytes& b, const std::vector<bool>& bits) {
  for (std::size_t k = 0; k < (bits.size() + 7) / 8; ++k) {
    std::uint8_t byte = 0;
    for (std::size_t j = 0; j < 8 && 8 * k + j < bits.size(); ++j)
      if (bits[8 * k + j]) byte |= static_cast<std::uint8_t>(1u << j);
    b.push_back(byte);
  }
}

// The payload as the board lays it out, with the whole tail.
Bytes encode_payload(const mon::MonitorSnapshot& s) {
  Bytes b;
  // The six counts come first, so even an empty snapshot starts with 12 bytes. The order P, M, C,
  // T, D, R must match the order of the areas written below.
  for (std::size_t n : {s.p.size(), s.m.size(), s.c.size(), s.t.size(), s.d.size(), s.r.size()}) put16(b, n);
  put_bits(b, s.p);
  put_bits(b, s.m);
  for (const auto* words : {&s.c, &s.t, &s.d})
    for (std::int16_t w : *words) put16(b, static_cast<std::uint16_t>(w));
  for (float f : s.r) {
    const auto v = std::bit_cast<std::uint32_t>(f);
    // Low half before high half keeps the whole value little-endian: 1.5f is 0x3FC00000 and goes
    // out as 00 00 C0 3F.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  }
  put16(b, s.board_millis & 0xFFFF);
  put16(b, s.board_millis >> 16);
  // The done lists carry no count of their own. They must be as long as the C and T lists, or the
  // payload would not decode back to the same snapshot.
  put_bits(b, s.c_done);
  put_bits(b, s.t_done);
  b.push_back(s.caps);
  return b;
}

// Seven bytes surround the payload: two start bytes, version, two length bytes, sequence number
// and checksum. The checksum covers the payload alone, so a frame built with another version still
// has a matching one and can be refused for its version only.
Bytes make_frame(const Bytes& payload, std::uint8_t seq, std::uint8_t version = 1) {
  Bytes f = {0xAA, 0x55, version};
  put16(f, payload.size());
  f.push_back(seq);
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(mon::crc8(payload));
  return f;
}

// The values are picked to expose layout mistakes: ten P flags cross a byte boundary, the words
// include a negative and the lowest possible one, and board_millis has four different bytes, so a
// swapped order shows. The payload comes to 38 bytes.
mon::MonitorSnapshot sample() {
  mon::MonitorSnapshot s;
  s.p = {true, false, false, true, false, false, false, false, true, false};
  s.m = {false, true, true};
  s.c = {7};
  s.t = {-1, 300};
  s.d = {0, -32768, 12345};
  s.r = {1.5f};
  s.board_millis = 0x01020304;
  s.c_done = {true};
  s.t_done = {false, true};
  s.caps = 1;
  return s;
}

// The expected result of one scanner call. Empty text with consumed 1 means a byte was dropped
// silently; consumed 0 means the scanner waits for more input.
struct ScanStep {
  Bytes text;
  bool frame;
  std::size_t consumed;
};

struct ScanCase {
  std::string name;
  Bytes input;
  std::vector<ScanStep> steps;  // successive calls on what is left
};

TEST(Crc8, CheckValues) {
  // 0xF4 is the standard check value of CRC-8 with polynomial 0x07 and initial value 0. Empty
  // input leaves that initial value unchanged.
  EXPECT_EQ(mon::crc8(bytes_of("123456789")), 0xF4);
  EXPECT_EQ(mon::crc8(Bytes{}), 0x00);
}

TEST(ScanMonitorFrame, Cases) {
  const Bytes frame = make_frame(encode_payload(sample()), 9);
  const std::size_t fl = frame.size();
  Bytes flipped = frame;
  // The payload starts at offset 6, so this changes payload byte 4, the low byte of the C count,
  // from 1 to 0. The stored checksum no longer matches.
  flipped[10] ^= 0x01;
  // The length bytes 01 10 say 4097, one above the limit. The scanner has to give up on the header
  // alone; waiting for such a payload would hold back everything behind it.
  Bytes too_long = {0xAA, 0x55, 0x01, 0x01, 0x10, 0x00};
  // The checksum is right here, so the refusal can only come from the size: 11 bytes cannot hold
  // the six counts.
  Bytes short_payload = make_frame(Bytes(11, 0), 1);
  Bytes short_counts = make_frame(Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);  // 8 P bits, no byte for them
  const std::vector<ScanCase> cases = {
      {"text then a frame", [&] { Bytes b = bytes_of("OK\r\n"); b.insert(b.end(), frame.begin(), frame.end()); return b; }(),
       {{bytes_of("OK\r\n"), false, 4}, {{}, true, fl}, {{}, false, 0}}},
      {"AA without 55 is text", {0xAA, 0x41}, {{{0xAA}, false, 1}, {{0x41}, false, 1}, {{}, false, 0}}},
      {"lone AA waits", {0xAA}, {{{}, false, 0}}},
      {"header not complete waits", {0xAA, 0x55, 0x01, 0x10}, {{{}, false, 0}}},
      {"frame not complete waits", Bytes(frame.begin(), frame.end() - 1), {{{}, false, 0}}},
      {"length above 4096 drops AA silently", too_long,
       {{{}, false, 1}, {{0x55, 0x01, 0x01, 0x10, 0x00}, false, 5}}},
      {"version 2 drops AA", make_frame(encode_payload(sample()), 9, 2), {{{}, false, 1}}},
      {"a flipped payload bit drops AA", flipped, {{{}, false, 1}}},
      {"payload below 12 bytes drops AA", short_payload, {{{}, false, 1}}},
      {"payload below its counts drops AA", short_counts, {{{}, false, 1}}},
      {"text runs up to the next AA", {'a', 'b', 0xAA, 0x55}, {{{'a', 'b'}, false, 2}, {{}, false, 0}}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const std::uint8_t> rest(c.input);
    for (const ScanStep& step : c.steps) {
      const mon::FrameScanResult r = mon::scan_monitor_frame(rest);
      EXPECT_EQ(r.text, step.text);
      EXPECT_EQ(r.frame.has_value(), step.frame);
      EXPECT_EQ(r.consumed, step.consumed);
      // Each step scans what the previous one left. The clamp keeps subspan within its range when
      // a wrong consumed value has already failed the check above.
      rest = rest.subspan(std::min(r.consumed, rest.size()));
    }
  }
  // The table only checks whether a frame is present; this compares its contents.
  const mon::FrameScanResult r = mon::scan_monitor_frame(frame);
  ASSERT_TRUE(r.frame);
  EXPECT_EQ(r.frame->seq, 9);
  EXPECT_EQ(r.frame->snapshot, sample());
}

TEST(ScanMonitorFrame, LargestFrameIsAccepted) {
  mon::MonitorSnapshot s;
  // 2000 words make a payload of 4017 bytes: 12 for the counts, 4000 for the words, 4 for
  // board_millis and 1 for caps. The padding below brings it to the limit exactly.
  s.d.assign(2000, 5);
  Bytes payload = encode_payload(s);
  payload.resize(4096, 0);  // bytes after caps are ignored
  const Bytes frame = make_frame(payload, 3);
  ASSERT_EQ(frame.size(), 4103u);
  const mon::FrameScanResult r = mon::scan_monitor_frame(frame);
  ASSERT_TRUE(r.frame);
  EXPECT_EQ(r.consumed, 4103u);
  EXPECT_EQ(r.frame->snapshot.d, s.d);
}

TEST(DecodeMonitorSnapshot, ShortTailsAndSpareBits) {
  const Bytes full = encode_payload(sample());
  // counts: P 10, M 3, C 1, T 2, D 3, R 1 -> areas end at 12 + 2 + 1 + 2 + 4 + 6 + 4 = 31
  const std::size_t e = 31;
  struct Cut {
    std::size_t size;
    std::uint32_t board_millis;
    bool done_lists;
    std::uint8_t caps;
  };
  // Each part of the tail counts only when it is complete. At e + 5 the C flags are there but the
  // T flags are not, and both lists stay empty; e + 6 completes them and e + 7 adds caps.
  for (const Cut& cut : {Cut{e, 0, false, 0}, Cut{e + 4, 0x01020304, false, 0}, Cut{e + 5, 0x01020304, false, 0},
                         Cut{e + 6, 0x01020304, true, 0}, Cut{e + 7, 0x01020304, true, 1}}) {
    SCOPED_TRACE(cut.size);
    auto s = mon::decode_monitor_snapshot(std::span(full).first(cut.size));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->d, sample().d);
    EXPECT_EQ(s->r, sample().r);
    EXPECT_EQ(s->board_millis, cut.board_millis);
    EXPECT_EQ(s->c_done, cut.done_lists ? sample().c_done : std::vector<bool>{});
    EXPECT_EQ(s->t_done, cut.done_lists ? sample().t_done : std::vector<bool>{});
    EXPECT_EQ(s->caps, cut.caps);
  }
  // One byte less than the counts promise is refused outright, not decoded in part.
  EXPECT_FALSE(mon::decode_monitor_snapshot(std::span(full).first(e - 1)));
  Bytes extra = full;
  extra.push_back(0x77);
  EXPECT_EQ(mon::decode_monitor_snapshot(extra)->caps, 1);

  const auto empty = mon::decode_monitor_snapshot(Bytes(12, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, mon::MonitorSnapshot{});

  // 0xFD is 11111101 in binary. Only its three lowest bits, 1, 0, 1, belong to P; the five spare
  // bits are set and must not appear.
  const Bytes spare = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFD};
  EXPECT_EQ(mon::decode_monitor_snapshot(spare)->p, (std::vector<bool>{true, false, true}));
}

TEST(MonitorFrameJson, KeysInOrderFloatsShortestNaNNull) {
  mon::MonitorFrame frame;
  frame.seq = 4;
  frame.snapshot.p = {true};
  frame.snapshot.d = {-32768};
  // 0.1f has to print as 0.1, not as the longer digits of its value widened to double. JSON has no
  // NaN or infinity, so both become null.
  frame.snapshot.r = {0.1f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), 2.0f};
  frame.snapshot.board_millis = 77;
  EXPECT_EQ(mon::monitor_frame_to_json(frame),
            R"({"snapshot":{"p":[true],"m":[],"c":[],"t":[],"d":[-32768],"r":[0.1,null,null,2.0],)"
            R"("board_millis":77,"c_done":[],"t_done":[],"caps":0},"seq":4})");
}

// Garbage, truncated frames and damaged frames, fed in chunks of random
// sizes: every valid frame comes out, in order, and the scanner never reads
// past what it was given. The one allowed exception is inherent in an 8-bit
// checksum: a broken frame whose claimed length runs into the next frame can
// pass its CRC by chance (1 in 256) and then covers that frame.
TEST(ScanMonitorFrame, RandomStreamsLoseNoValidFrame) {
  // The fixed seed gives the same generator output on each run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(20261215);
  int collisions = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes stream;
    struct Sent {
      mon::MonitorFrame frame;
      std::size_t begin, end;
    };
    std::vector<Sent> sent;
    const int pieces = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < pieces; ++k) {
      switch (rng() % 5) {
        case 0: {  // random bytes, with many frame-start bytes
          const std::size_t n = rng() % 40;
          for (std::size_t i = 0; i < n; ++i) {
            const unsigned pick = rng() % 4;
            stream.push_back(pick == 0 ? 0xAA : pick == 1 ? 0x55 : static_cast<std::uint8_t>(rng()));
          }
          break;
        }
        case 1: {  // a frame cut short
          Bytes f = make_frame(encode_payload(sample()), static_cast<std::uint8_t>(rng()));
          // The new size is 0 to f.size() - 1, so at least the checksum byte is missing.
          f.resize(rng() % f.size());
          stream.insert(stream.end(), f.begin(), f.end());
          break;
        }
        case 2: {  // a frame with one damaged bit
          Bytes f = make_frame(encode_payload(sample()), static_cast<std::uint8_t>(rng()));
          // The bit can fall anywhere, in the sequence number too. That byte is outside the
          // checksum, so such a frame can still be accepted; the comparison below skips it because
          // it is not in sent.
          f[rng() % f.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          stream.insert(stream.end(), f.begin(), f.end());
          break;
        }
        default: {  // a valid frame
          mon::MonitorSnapshot s = sample();
          s.board_millis = static_cast<std::uint32_t>(rng());
          s.d[2] = static_cast<std::int16_t>(rng());
          const auto seq = static_cast<std::uint8_t>(rng());
          const Bytes f = make_frame(encode_payload(s), seq);
          sent.push_back({{s, seq}, stream.size(), stream.size() + f.size()});
          stream.insert(stream.end(), f.begin(), f.end());
        }
      }
    }
    // a broken frame may still claim a long payload: padding lets it resolve
    stream.insert(stream.end(), 4200, 0x00);

    struct Received {
      mon::MonitorFrame frame;
      std::size_t begin, end;
    };
    std::vector<Received> received;
    Bytes buffer;
    // at counts the bytes handed over and scanned those consumed. Between chunks, scanned plus the
    // buffer's size equals at, which turns buffer positions into stream positions.
    std::size_t at = 0, scanned = 0;
    while (at < stream.size()) {
      const std::size_t chunk = std::min<std::size_t>(1 + rng() % 64, stream.size() - at);
      buffer.insert(buffer.end(), stream.begin() + at, stream.begin() + at + chunk);
      at += chunk;
      // One chunk can complete several items, so the scanner is called until it consumes nothing.
      for (;;) {
        const mon::FrameScanResult r = mon::scan_monitor_frame(buffer);
        ASSERT_LE(r.consumed, buffer.size());
        if (r.consumed == 0) break;
        if (r.frame) received.push_back({*r.frame, scanned, scanned + r.consumed});
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        scanned += r.consumed;
      }
    }
    // Every byte was either consumed or is still waiting in the buffer.
    ASSERT_EQ(scanned + buffer.size(), stream.size());
    std::size_t next = 0;
    for (const Sent& s : sent) {
      // frames decoded from broken bytes before this one; such a frame may
      // only cover a sent frame by passing its checksum by chance
      bool covered = false;
      // Both lists are in stream order, so one pass suffices. When a received frame covers a sent
      // one, next stays on it, since it may cover the following one too: received 100 to 190
      // accounts for sent frames beginning at 120 and 165.
      while (next < received.size() && received[next].begin < s.begin) {
        covered = received[next].end > s.begin;
        if (covered) break;
        ++next;
      }
      if (covered) {
        ++collisions;
        continue;
      }
      ASSERT_LT(next, received.size()) << "round " << round;
      EXPECT_EQ(received[next].begin, s.begin) << "round " << round;
      EXPECT_TRUE(received[next].frame == s.frame) << "round " << round;
      ++next;
    }
  }
  // The limit keeps the allowance for chance matches from hiding a scanner that really loses
  // frames.
  EXPECT_LE(collisions, 5);
}

}  // namespace
