// Sample projects compiled by the compiler entry, built for their boards and
// run in the simulator: their monitoring frames are decoded with the
// studio's codec (and their framing and CRC checked again by a decoder
// written here from the frame description) while the test drives the
// inputs, and memory writes built by the studio's codec are applied by the
// firmware.
#include <gtest/gtest.h>

#include <velka/monitor/frame.hpp>
#include <velka/monitor/write.hpp>

#include <unistd.h>

#include <chrono>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/project_sketch.hpp"

namespace bench = velka::firmware_bench;
namespace mon = velka::monitor;
using velka::firmware_test::ProjectFirmware;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The frame layout as the system overview describes it, decoded without the
// studio's codec: AA 55, version 1, length (LE), sequence, payload, CRC-8
// (polynomial 0x07, initial 0) over the payload, computed bit by bit.
struct RawFrame {
  std::uint8_t seq = 0;
  Bytes payload;
};

std::uint8_t bitwise_crc8(const Bytes& bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07) : static_cast<std::uint8_t>(crc << 1);
  }
  return crc;
}

std::optional<RawFrame> independent_decode(const Bytes& frame) {
  if (frame.size() < 7 || frame[0] != 0xAA || frame[1] != 0x55 || frame[2] != 1) return std::nullopt;
  const std::size_t length = frame[3] | (frame[4] << 8);
  if (frame.size() != length + 7) return std::nullopt;
  RawFrame raw{frame[5], Bytes(frame.begin() + 6, frame.begin() + 6 + static_cast<std::ptrdiff_t>(length))};
  if (bitwise_crc8(raw.payload) != frame.back()) return std::nullopt;
  return raw;
}

// Payload length for the six counts, from the payload table of the frame
// description: counts, P and M packs, C, T and D words, R floats, board
// time, the two done packs and the capability byte.
std::size_t expected_payload_length(const velkac::AreaSizes& n) {
  auto pack = [](std::uint32_t bits) { return (bits + 7) / 8; };
  return 12 + pack(n.p) + pack(n.m) + 2 * n.c + 2 * n.t + 2 * n.d + 4 * n.r + 4 + pack(n.c) + pack(n.t) + 1;
}

// The monitoring UART, read and written raw.
class Uart {
public:
  explicit Uart(const std::string& path) : port_(bench::SerialPort::open(path)) {}
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;
  bool ok() const { return port_.has_value(); }

  void write(const Bytes& bytes) {
    (void)port_->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Next frame out of the stream (text bytes are kept for inspection). The
  // time limit only guards against firmware that stopped sending.
  std::optional<mon::MonitorFrame> next_frame() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      for (;;) {
        const mon::FrameScanResult r = mon::scan_monitor_frame(buffer_);
        if (r.consumed == 0) break;
        text_.insert(text_.end(), r.text.begin(), r.text.end());
        if (r.frame) {
          last_raw_.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
          return r.frame;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
      }
      if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
      if (auto got = port_->read_some(std::chrono::milliseconds(200))) buffer_.insert(buffer_.end(), got->begin(), got->end());
    }
  }

  const Bytes& last_raw() const { return last_raw_; }
  const Bytes& text() const { return text_; }

private:
  std::expected<bench::SerialPort, std::string> port_;
  Bytes buffer_;
  Bytes last_raw_;
  Bytes text_;
};

// Each sample is built once per test binary (the bench caches the build
// anyway; this spares the compiler entry and the hashing).
const ProjectFirmware& sample_firmware(const std::string& sample) {
  static std::map<std::string, std::expected<ProjectFirmware, std::string>> built;
  auto it = built.find(sample);
  if (it == built.end()) it = built.emplace(sample, velka::firmware_test::build_sample_project(sample)).first;
  if (!it->second) {
    ADD_FAILURE() << it->second.error();
    static const ProjectFirmware none{};
    return none;
  }
  return *it->second;
}

class SampleOnBoard : public ::testing::Test {
protected:
  void start(const std::string& sample) {
    fw_ = &sample_firmware(sample);
    ASSERT_FALSE(fw_->elf.empty());
    period_ms_ = fw_->project.monitoring.period_ms.value_or(100);
    // a blank EEPROM of zeros: retained values start from 0
    eeprom_ = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" /
              (sample + "-" + std::to_string(::getpid()) + ".eeprom");
    std::filesystem::create_directories(eeprom_.parent_path());
    std::ofstream(eeprom_, std::ios::binary) << std::string(4096, '\0');
    bench::SimulatorOptions options;
    options.elf = fw_->elf;
    options.mcu = bench::simulator_mcu(fw_->fqbn);
    options.eeprom = eeprom_;
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    sim_.emplace(std::move(*sim));
    uart_ = std::make_unique<Uart>(sim_->uart_path(0));
    ASSERT_TRUE(uart_->ok());
  }

  void TearDown() override {
    uart_.reset();
    if (sim_) {
      auto stopped = sim_->stop();
      ASSERT_TRUE(stopped.has_value()) << stopped.error();
      EXPECT_EQ(stopped->rfind("stopped quit", 0), 0u) << *stopped;
    }
    std::error_code ignored;
    if (!eeprom_.empty()) std::filesystem::remove(eeprom_, ignored);
  }

  // Frames until one satisfies `want`; every frame on the way is checked
  // for sequence, board time and framing.
  mon::MonitorSnapshot wait_for(const std::function<bool(const mon::MonitorSnapshot&)>& want,
                                const std::string& what) {
    for (int frames = 0; frames < 400; ++frames) {
      auto frame = uart_->next_frame();
      if (!frame) {
        ADD_FAILURE() << "no more frames while waiting for " << what;
        return {};
      }
      check_frame(*frame);
      raws_.push_back(uart_->last_raw());
      if (raws_.size() > 16) raws_.erase(raws_.begin());
      if (want(frame->snapshot)) return frame->snapshot;
    }
    ADD_FAILURE() << "never saw " << what;
    return {};
  }

  mon::MonitorSnapshot next() {
    return wait_for([](const auto&) { return true; }, "a frame");
  }

  void check_frame(const mon::MonitorFrame& frame) {
    const auto raw = independent_decode(uart_->last_raw());
    ASSERT_TRUE(raw.has_value()) << "framing or CRC";
    EXPECT_EQ(raw->seq, frame.seq);
    EXPECT_EQ(raw->payload.size(), expected_payload_length(fw_->memory));
    const mon::MonitorSnapshot& s = frame.snapshot;
    const auto& n = fw_->memory;
    EXPECT_EQ(s.p.size(), n.p);
    EXPECT_EQ(s.m.size(), n.m);
    EXPECT_EQ(s.t.size(), n.t);
    EXPECT_EQ(s.c.size(), n.c);
    EXPECT_EQ(s.d.size(), n.d);
    EXPECT_EQ(s.r.size(), n.r);
    EXPECT_EQ(s.t_done.size(), n.t);
    EXPECT_EQ(s.c_done.size(), n.c);
    EXPECT_EQ(s.caps, 0x01);
    if (last_ && allow_gaps_) {
      // frames broken by user text are lost, the ones after them are not
      const std::uint8_t skipped = static_cast<std::uint8_t>(frame.seq - last_->seq - 1);
      EXPECT_LT(skipped, 10);
      EXPECT_GE(s.board_millis - last_->snapshot.board_millis, (skipped + 1u) * period_ms_);
    } else if (last_) {
      EXPECT_EQ(frame.seq, static_cast<std::uint8_t>(last_->seq + 1));
      // periods are measured start to start
      EXPECT_GE(s.board_millis - last_->snapshot.board_millis, period_ms_);
      EXPECT_LT(s.board_millis - last_->snapshot.board_millis, 10 * period_ms_);
    } else {
      EXPECT_EQ(frame.seq, 1);
      EXPECT_GE(s.board_millis, period_ms_);
    }
    last_ = frame;
  }

  void write(const std::string& address, const std::string& value) {
    mon::WriteBoardContext board;
    board.pins = fw_->board.pins;
    board.p = fw_->memory.p;
    board.m = fw_->memory.m;
    board.d = fw_->memory.d;
    board.c = fw_->memory.c;
    board.t = fw_->memory.t;
    board.r = fw_->memory.r;
    auto prepared = mon::prepare_memory_write(address, value, board, 1);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    uart_->write(prepared->frames);
  }

  void set_pin(const std::string& pin, bool level) {
    auto set = sim_->set_pin(pin, level);
    ASSERT_TRUE(set.has_value()) << set.error();
  }

  bool pin_level(const std::string& pin) {
    auto level = sim_->pin_level(pin);
    EXPECT_TRUE(level.has_value()) << level.error();
    return level.value_or(false);
  }

  // The board time of the last frame is not ahead of the simulated clock,
  // and nothing but frames came out of the port.
  void check_clock_and_stream() {
    auto now = sim_->command("time");
    ASSERT_TRUE(now.has_value()) << now.error();
    EXPECT_LE(last_->snapshot.board_millis, std::stoul(*now));
    EXPECT_TRUE(uart_->text().empty()) << "bytes outside frames";
  }

  const ProjectFirmware* fw_ = nullptr;
  std::uint32_t period_ms_ = 100;
  std::filesystem::path eeprom_;
  std::optional<bench::Simulator> sim_;
  std::unique_ptr<Uart> uart_;
  std::optional<mon::MonitorFrame> last_;
  std::vector<Bytes> raws_;  // the last frames as they came off the line
  bool allow_gaps_ = false;
};

// Frames the firmware sent, cut into a stream with garbage, truncated and
// damaged frames between them and fed to the scanner in odd chunk sizes:
// every intact frame comes out once, in order, decoded as on its own.
void check_resynchronisation(const std::vector<Bytes>& frames) {
  ASSERT_GE(frames.size(), 4u);
  std::vector<mon::MonitorFrame> alone;
  for (const Bytes& f : frames) {
    auto r = mon::scan_monitor_frame(f);
    ASSERT_TRUE(r.frame.has_value());
    ASSERT_EQ(r.consumed, f.size());
    alone.push_back(*r.frame);
  }
  std::mt19937 random(7);
  auto noise = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  };
  Bytes flipped = frames[0];
  flipped[6 + 12] ^= 0x01;  // a payload bit: the CRC no longer matches
  Bytes wrong_version = frames[1];
  wrong_version[2] = 2;
  const Bytes half(frames[2].begin(), frames[2].begin() + static_cast<std::ptrdiff_t>(frames[2].size() / 2));
  const std::vector<Bytes> junk = {
      {'O', 'K', '\r', '\n'}, {0xAA}, {0xAA, 0x41}, {0xAA, 0x55, 0x01, 0x01, 0x10}, {0xAA, 0x55, 0x01, 0xFF, 0xFF},
      flipped, wrong_version, half, noise(97), {0xAA, 0x55, 0x01, 0x03, 0x00, 0x09, 1, 2, 3}, noise(5)};
  Bytes stream;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Bytes& j = junk[k % junk.size()];
    stream.insert(stream.end(), j.begin(), j.end());
    stream.insert(stream.end(), frames[k].begin(), frames[k].end());
    const Bytes& j2 = junk[(k + 5) % junk.size()];
    stream.insert(stream.end(), j2.begin(), j2.end());
  }
  // a truncated frame at the very end waits for more bytes
  stream.insert(stream.end(), frames[3].begin(), frames[3].begin() + 40);

  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1024}, stream.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    Bytes buffer;
    std::vector<mon::MonitorFrame> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + chunk)));
      for (;;) {
        const mon::FrameScanResult r = mon::scan_monitor_frame(buffer);
        if (r.consumed == 0) break;
        ASSERT_LE(r.consumed, buffer.size());
        if (r.frame) got.push_back(*r.frame);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.consumed));
      }
    }
    ASSERT_EQ(got.size(), alone.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].seq, alone[k].seq);
      EXPECT_EQ(got[k].snapshot, alone[k].snapshot);
    }
    // the tail is still held, waiting
    EXPECT_FALSE(buffer.empty());
  }

  // every cut of a real payload decodes without harm: none while the areas
  // are incomplete, then the same areas with as much of the tail as there is
  const Bytes payload(frames[0].begin() + 6, frames[0].end() - 1);
  const mon::MonitorSnapshot& full = alone[0].snapshot;
  const std::size_t areas_end = payload.size() - 4 - (full.c.size() + 7) / 8 - (full.t.size() + 7) / 8 - 1;
  for (std::size_t n = 0; n <= payload.size(); ++n) {
    const auto cut = mon::decode_monitor_snapshot(std::span<const std::uint8_t>(payload.data(), n));
    ASSERT_EQ(cut.has_value(), n >= areas_end) << n;
    if (!cut) continue;
    EXPECT_EQ(cut->d, full.d);
    EXPECT_EQ(cut->r, full.r);
    EXPECT_EQ(cut->board_millis, n >= areas_end + 4 ? full.board_millis : 0u) << n;
    EXPECT_EQ(cut->caps, n == payload.size() ? full.caps : 0u) << n;
  }
}

// Start, seal-in, stop and overload trip of the motor starter; the frames
// that came off the line also serve the resynchronisation check.
TEST_F(SampleOnBoard, MotorStarterFramesFollowTheButtons) {
  ASSERT_NO_FATAL_FAILURE(start("motor_start_stop"));
  mon::MonitorSnapshot s = next();
  EXPECT_FALSE(s.p[32]);
  EXPECT_EQ(s.d, std::vector<std::int16_t>(fw_->memory.d, 0));

  // start (P0 = PA0): the contactor P32 pulls in and seals in
  set_pin("A0", true);
  s = wait_for([](const auto& f) { return f.p[32]; }, "P32 on");
  EXPECT_TRUE(s.p[0]);
  EXPECT_TRUE(pin_level("D7"));  // P32 is Arduino pin 38
  set_pin("A0", false);
  s = wait_for([](const auto& f) { return !f.p[0]; }, "start released");
  s = next();
  EXPECT_TRUE(s.p[32]) << "seal-in";

  // stop (P1 = PA1) drops it, and it stays off after release
  set_pin("A1", true);
  s = wait_for([](const auto& f) { return !f.p[32]; }, "P32 off");
  EXPECT_TRUE(s.p[1]);
  set_pin("A1", false);
  s = wait_for([](const auto& f) { return !f.p[1]; }, "stop released");
  s = next();
  EXPECT_FALSE(s.p[32]);
  EXPECT_FALSE(pin_level("D7"));

  // overload (P2 = PA2): the trip lamp P33 lights and start does nothing
  set_pin("A2", true);
  set_pin("A0", true);
  s = wait_for([](const auto& f) { return f.p[33] && f.p[0]; }, "trip lamp with start pressed");
  s = next();
  EXPECT_FALSE(s.p[32]);
  EXPECT_TRUE(pin_level("G2"));  // P33 is Arduino pin 39
  set_pin("A2", false);
  s = wait_for([](const auto& f) { return !f.p[33]; }, "trip cleared");
  s = next();
  EXPECT_TRUE(s.p[32]) << "start still held";

  ASSERT_NO_FATAL_FAILURE(check_clock_and_stream());
  check_resynchronisation(raws_);
}

TEST_F(SampleOnBoard, MotorStarterTakesWritesFromTheStudio) {
  ASSERT_NO_FATAL_FAILURE(start("motor_start_stop"));
  next();
  // a bit, a word, a 32-bit value, a float, a free P bit, a counter, a
  // timer and an 8-bit view of M
  const std::pair<const char*, const char*> writes[] = {
      {"M5", "1"}, {"D3", "-1234"}, {"DD2", "70000"}, {"R2", "1.5"}, {"P20", "1"}, {"C3", "7"}, {"T3", "9"},
      {"BM1", "5"}};
  for (const auto& [address, value] : writes) write(address, value);
  mon::MonitorSnapshot s = wait_for([](const auto& f) { return f.m[10]; }, "the last write applied");
  EXPECT_TRUE(s.m[5]);
  EXPECT_EQ(s.d[3], -1234);
  EXPECT_EQ(s.d[4], 0x1170);
  EXPECT_EQ(s.d[5], 1);
  EXPECT_EQ(s.r[2], 1.5f);
  EXPECT_TRUE(s.p[20]);
  EXPECT_EQ(s.c[3], 7);
  EXPECT_EQ(s.t[3], 9);
  EXPECT_EQ((std::vector<bool>(s.m.begin() + 8, s.m.begin() + 16)),
            (std::vector<bool>{true, false, true, false, false, false, false, false}));

  // a bad CRC, an unknown area, an index at the area's end: nothing changes;
  // garbage in front of a valid frame is skipped byte by byte
  auto frame = [](std::uint32_t value, std::uint16_t index, mon::WriteArea area) {
    const auto f = mon::encode_write_frame({value, index, area});
    return Bytes(f.begin(), f.end());
  };
  Bytes stream = frame(5, 3, mon::WriteArea::D);
  stream[11] ^= 0x01;
  Bytes unknown = frame(5, 3, mon::WriteArea::D);
  unknown[4] = 9;
  unknown[11] = mon::crc8(std::span<const std::uint8_t>(unknown).subspan(2, 9));
  const Bytes at_end = frame(5, static_cast<std::uint16_t>(fw_->memory.d), mon::WriteArea::D);
  const Bytes garbage = {0x00, 0xAA, 0x55, 0x01, 0xAA};
  for (const Bytes* part : std::initializer_list<const Bytes*>{&unknown, &at_end, &garbage}) stream.insert(stream.end(), part->begin(), part->end());
  const Bytes marker = frame(1, 6, mon::WriteArea::M);
  stream.insert(stream.end(), marker.begin(), marker.end());
  uart_->write(stream);
  s = wait_for([](const auto& f) { return f.m[6]; }, "the marker write after the bad frames");
  std::vector<std::int16_t> d(fw_->memory.d, 0);
  d[3] = -1234;
  d[4] = 0x1170;
  d[5] = 1;
  EXPECT_EQ(s.d, d);
  EXPECT_EQ(s.c[3], 7);

  // the contactor written on from the studio holds itself through its
  // seal-in contact until stop is pressed
  write("P32", "1");
  write("M7", "1");
  wait_for([](const auto& f) { return f.m[7]; }, "the write after P32");
  s = next();
  EXPECT_TRUE(s.p[32]);
  EXPECT_TRUE(pin_level("D7"));
  set_pin("A1", true);
  wait_for([](const auto& f) { return !f.p[32]; }, "stopped");
  EXPECT_FALSE(pin_level("D7"));
  ASSERT_NO_FATAL_FAILURE(check_clock_and_stream());
}

// TON over the step, the retentive TAON on the tenth-second tick, and a
// held stop button whose timer stays done while it is held.
TEST_F(SampleOnBoard, TimedSequenceRunsItsTimersOut) {
  ASSERT_NO_FATAL_FAILURE(start("timed_sequence"));
  mon::MonitorSnapshot s = next();
  EXPECT_FALSE(s.m[0]);
  EXPECT_EQ(s.t[0], 0);

  set_pin("A0", true);  // P0 on the plc128 is PA0
  wait_for([](const auto& f) { return f.m[0]; }, "step 1");
  set_pin("A0", false);
  // the P pack goes out before the M pack: the frame after shows the output
  s = next();
  EXPECT_TRUE(s.p[32]);
  s = wait_for([](const auto& f) { return f.t[0] > 0; }, "T0 running");
  EXPECT_LT(s.t[0], 100);
  EXPECT_FALSE(s.t_done[0]);
  const std::int16_t seen = s.t[0];
  s = next();
  EXPECT_GT(s.t[0], seen);

  // T0 done: step 2 takes over and T0, no longer powered, resets
  s = wait_for([](const auto& f) { return f.m[1]; }, "step 2");
  EXPECT_FALSE(s.m[0]);
  s = next();
  EXPECT_TRUE(s.p[33]);
  EXPECT_FALSE(s.p[32]);
  EXPECT_EQ(s.t[0], 0);
  EXPECT_FALSE(s.t_done[0]);
  s = wait_for([](const auto& f) { return f.t[1] > 0; }, "T1 running");
  EXPECT_LE(s.t[1], 10);
  wait_for([](const auto& f) { return !f.m[1]; }, "step 2 over");
  s = next();
  EXPECT_FALSE(s.p[33]);
  EXPECT_EQ(s.t[1], 0);

  // stop held for a second: T2 runs out and stays done while held
  set_pin("A1", true);
  wait_for([](const auto& f) { return f.t_done[2]; }, "T2 done");
  // the words go out before the done bits: the frame after is settled
  s = next();
  EXPECT_TRUE(s.p[34]);
  EXPECT_TRUE(s.t_done[2]);
  EXPECT_EQ(s.t[2], 100);
  set_pin("A1", false);
  s = wait_for([](const auto& f) { return !f.p[1]; }, "stop released");
  s = next();
  EXPECT_FALSE(s.t_done[2]);
  EXPECT_EQ(s.t[2], 0);
  EXPECT_FALSE(s.p[34]);
  ASSERT_NO_FATAL_FAILURE(check_clock_and_stream());
}

// Twelve parts counted on rising edges; the fill level word and the weight
// float follow the count; the full box stops the conveyor until reset.
TEST_F(SampleOnBoard, CountingBatchCountsEdgesIntoWordsAndFloats) {
  ASSERT_NO_FATAL_FAILURE(start("counting_batch"));
  set_pin("A2", true);  // conveyor enabled
  mon::MonitorSnapshot s = wait_for([](const auto& f) { return f.p[32]; }, "conveyor running");
  EXPECT_EQ(s.c[0], 0);
  for (int part = 1; part <= 12; ++part) {
    set_pin("A0", true);
    s = wait_for([&](const auto& f) { return f.c[0] == part; }, "part " + std::to_string(part));
    s = next();  // every byte of this frame was sampled after the count
    EXPECT_EQ(s.c[0], part);
    EXPECT_EQ(s.c_done[0], part >= 12);
    EXPECT_EQ(s.d[0], part * 100 / 12);
    EXPECT_EQ(s.r[0], 0.25f * static_cast<float>(part));
    EXPECT_EQ(s.p[33], part >= 12);
    EXPECT_EQ(s.p[32], part < 12);
    set_pin("A0", false);
    wait_for([](const auto& f) { return !f.p[0]; }, "sensor clear");
  }
  // a further edge does not count past the preset of a done counter
  set_pin("A0", true);
  wait_for([](const auto& f) { return f.p[0]; }, "a thirteenth part");
  s = next();
  EXPECT_GE(s.c[0], 12);
  EXPECT_TRUE(s.c_done[0]);
  set_pin("A0", false);

  set_pin("A1", true);  // reset
  s = wait_for([](const auto& f) { return f.c[0] == 0 && f.p[1]; }, "count reset");
  s = next();
  EXPECT_FALSE(s.c_done[0]);
  EXPECT_EQ(s.d[0], 0);
  EXPECT_EQ(s.r[0], 0.0f);
  EXPECT_TRUE(s.p[32]);
  EXPECT_FALSE(s.p[33]);
  ASSERT_NO_FATAL_FAILURE(check_clock_and_stream());
}

// The master control zone drops its outputs when the control power goes,
// and the manual mode jumps over the diverter rung, which keeps its state.
TEST_F(SampleOnBoard, MasterControlZoneAndJumpOverRungs) {
  ASSERT_NO_FATAL_FAILURE(start("master_control"));
  set_pin("A0", true);  // control power
  set_pin("A2", true);  // conveyor
  set_pin("A3", true);  // fan
  set_pin("A4", true);  // product sensor: diverter
  mon::MonitorSnapshot s = wait_for([](const auto& f) { return f.p[32] && f.p[33] && f.p[34]; }, "zone on");
  set_pin("A0", false);
  s = wait_for([](const auto& f) { return !f.p[0]; }, "control power off");
  s = next();
  EXPECT_FALSE(s.p[32]);
  EXPECT_FALSE(s.p[33]);
  EXPECT_TRUE(s.p[2]);
  EXPECT_TRUE(s.p[3]);
  EXPECT_TRUE(s.p[34]) << "outside the zone";
  EXPECT_FALSE(pin_level("D7"));

  // manual mode: the diverter rung is skipped and keeps its coil on while
  // its sensor goes off; the rung after the label still runs
  set_pin("A1", true);
  set_pin("A4", false);
  set_pin("A5", true);
  s = wait_for([](const auto& f) { return f.p[1] && !f.p[4] && f.p[35]; }, "manual mode");
  s = next();
  EXPECT_TRUE(s.p[34]);
  EXPECT_TRUE(pin_level("G1"));  // P34 is Arduino pin 40
  // back to automatic: the rung runs again and the diverter follows its sensor
  set_pin("A1", false);
  s = wait_for([](const auto& f) { return !f.p[1]; }, "automatic mode");
  s = next();
  EXPECT_FALSE(s.p[34]);
  set_pin("A0", true);
  s = wait_for([](const auto& f) { return f.p[0]; }, "control power back");
  s = next();
  EXPECT_TRUE(s.p[32]);
  EXPECT_TRUE(s.p[33]);
  ASSERT_NO_FATAL_FAILURE(check_clock_and_stream());
}

// The code tab works on PLC memory by symbol: the level in percent (R0) from
// the raw analog value (C80), the high-level flag (M0) against the
// set-point (D0) that setup() wrote; the ladder runs the pump from the flag.
TEST_F(SampleOnBoard, CodeTabsWorkOnMemoryThroughSymbolAliases) {
  ASSERT_NO_FATAL_FAILURE(start("symbol_aliases"));
  ASSERT_TRUE(sim_->set_adc(0, 2500).has_value());
  set_pin("A1", true);  // pump release P1
  mon::MonitorSnapshot s = wait_for([](const auto& f) { return f.c[80] > 0 && f.p[32]; }, "half full, pumping");
  s = next();
  EXPECT_EQ(s.d[0], 80);
  EXPECT_NEAR(s.r[0], static_cast<float>(s.c[80]) * 100.0f / 1023.0f, 1e-3);
  EXPECT_NEAR(s.r[0], 50.0f, 1.0f);
  EXPECT_FALSE(s.m[0]);

  ASSERT_TRUE(sim_->set_adc(0, 4500).has_value());
  wait_for([](const auto& f) { return f.m[0]; }, "high level");
  s = next();
  EXPECT_NEAR(s.r[0], 90.0f, 1.0f);
  EXPECT_FALSE(s.p[32]);
  EXPECT_FALSE(pin_level("D7"));
  ASSERT_NO_FATAL_FAILURE(check_clock_and_stream());
}

// The code tab's once-a-second report goes out on the monitoring port: it
// reaches the text side whether it lands between frames or inside one, a
// frame it broke is dropped, and the frames after it decode.
TEST_F(SampleOnBoard, ReportTextOnThePortCostsAtMostTheFrameItHits) {
  ASSERT_NO_FATAL_FAILURE(start("code_tabs_globals"));
  allow_gaps_ = true;
  set_pin("A0", true);  // P0: the ladder runs P32 and sets D0
  auto reports = [&] {
    const std::string text(uart_->text().begin(), uart_->text().end());
    int n = 0;
    for (std::size_t at = text.find("0\r\n"); at != std::string::npos; at = text.find("0\r\n", at + 1)) ++n;
    return n;
  };
  for (int k = 1; k <= 3; ++k) wait_for([&](const auto&) { return reports() >= k; }, "report " + std::to_string(k));
  const std::uint8_t seq = last_->seq;
  wait_for([&](const auto&) { return last_->seq != seq; }, "a frame after the report");
  const mon::MonitorSnapshot s = next();
  EXPECT_TRUE(s.p[32]);
  EXPECT_EQ(s.d[0], 1200);
}

// The board core's protocol object serves the runtime's M, D and R, which
// exist from power-up: the studio's writes reach them before the sketch
// starts the protocol, P, C and T work and the ladder runs, and once the
// jumper starts the link the areas keep their values and take writes.
TEST_F(SampleOnBoard, ProtocolServedAreasTakeWritesBeforeAndAfterTheProtocolStarts) {
  ASSERT_NO_FATAL_FAILURE(start("panel_link"));
  next();
  for (const auto& [address, value] : {std::pair{"M0", "1"}, {"D5", "4660"}, {"D0", "-1"}, {"R0", "1.0"},
                                       {"R3", "-2.5"}, {"C1", "11"}, {"P20", "1"}})
    write(address, value);
  mon::MonitorSnapshot s = wait_for([](const auto& f) { return f.p[20]; }, "the P write");
  EXPECT_EQ(s.c[1], 11);
  EXPECT_TRUE(s.m[0]);
  EXPECT_EQ(s.d[5], 4660);
  EXPECT_EQ(s.d[0], -1);
  EXPECT_EQ(s.r[0], 1.0f);
  EXPECT_EQ(s.r[3], -2.5f);

  // the scan runs: the start delay runs out, the fan starts and is counted
  set_pin("A0", true);
  wait_for([](const auto& f) { return f.t_done[0]; }, "T0 done");
  s = next();
  EXPECT_EQ(s.t[0], 50);
  EXPECT_TRUE(s.p[32]);
  EXPECT_EQ(s.c[0], 1);
  EXPECT_FALSE(s.c_done[0]);

  // the jumper (P15, Arduino pin 37 = PC0) starts the link
  set_pin("C0", true);
  wait_for([](const auto& f) { return f.p[15]; }, "the jumper");
  for (const auto& [address, value] : {std::pair{"D0", "0"}, {"M9", "1"}}) write(address, value);
  s = wait_for([](const auto& f) { return f.m[9]; }, "the M write");
  EXPECT_TRUE(s.m[0]);
  EXPECT_EQ(s.d[5], 4660);
  EXPECT_EQ(s.r[3], -2.5f);
  EXPECT_EQ(s.d[0], 0);
  EXPECT_EQ(s.c[1], 11);
  ASSERT_NO_FATAL_FAILURE(check_clock_and_stream());
}

}  // namespace
