// The generated runtime on the board: a hand-written scan over
// velka_runtime.h/.cpp runs in the simulator; its monitoring frames are
// decoded with the studio's codec (and their framing and CRC checked again
// by a decoder written here from the frame description), and memory writes
// built by the studio's codec are applied by the firmware.
#include <gtest/gtest.h>

#include <velka/monitor/frame.hpp>
#include <velka/monitor/write.hpp>
#include <velkac/runtime/runtime.hpp>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firmware_bench/bench.hpp"

namespace bench = velka::firmware_bench;
namespace mon = velka::monitor;
namespace rt = velkac::runtime;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr rt::AreaCounts kCounts{.p = 16, .m = 16, .t = 4, .c = 4, .d = 8, .r = 4};
constexpr std::uint32_t kPeriodMs = 50;
const std::string kFqbn = "velka:avr:plc2560";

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

// The monitoring UART, read and written raw.
class Uart {
public:
  explicit Uart(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ >= 0) {
      termios raw{};
      tcgetattr(fd_, &raw);
      cfmakeraw(&raw);
      tcsetattr(fd_, TCSANOW, &raw);
    }
  }
  ~Uart() {
    if (fd_ >= 0) ::close(fd_);
  }
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;
  bool ok() const { return fd_ >= 0; }

  void write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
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
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 200);
      std::uint8_t chunk[1024];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  const Bytes& last_raw() const { return last_raw_; }
  const Bytes& text() const { return text_; }

private:
  int fd_ = -1;
  Bytes buffer_;
  Bytes last_raw_;
  Bytes text_;
};

// Writes the generated runtime and the hand-written scan into a sketch
// folder and builds it.
std::expected<std::filesystem::path, std::string> build_scan(std::uint8_t protocol_kind) {
  const auto dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" /
                   ("runtime_scan-" + std::to_string(protocol_kind) + "-" + std::to_string(::getpid())) /
                   "runtime_scan";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(
      std::filesystem::path(VELKA_SOURCE_DIR) / "tests/firmware/runtime_sketches/runtime_scan/runtime_scan.ino",
      dir / "runtime_scan.ino");
  rt::HeaderOptions header;
  header.counts = kCounts;
  header.monitoring = true;
  rt::SourceOptions source;
  source.counts = kCounts;
  source.protocol_kind = protocol_kind;
  source.monitoring.enabled = true;
  source.monitoring.period_ms = kPeriodMs;
  source.monitoring_baud = 115200;
  const std::pair<const char*, std::string> files[] = {
      {"velka_runtime.h", rt::emit_runtime_header(header)},
      {"velka_runtime.cpp", rt::emit_runtime_source(source)},
      {"scan_config.h", std::string("#define SCAN_CORE_OWNS_MEMORY ") +
                            (rt::protocol_owns_memory(protocol_kind) ? "1" : "0") + "\n"}};
  for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.fqbn = kFqbn;
  auto built = bench::build_sketch(request);
  std::error_code ignored;
  std::filesystem::remove_all(dir.parent_path(), ignored);  // the build lives in the cache
  if (!built) return std::unexpected(built.error().message + "\n" + built.error().messages);
  return built->elf;
}

class RuntimeOnBoard : public ::testing::Test {
protected:
  void start(std::uint8_t protocol_kind) {
    auto elf = build_scan(protocol_kind);
    ASSERT_TRUE(elf.has_value()) << elf.error();
    bench::SimulatorOptions options;
    options.elf = *elf;
    options.mcu = bench::simulator_mcu(kFqbn);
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
      if (want(frame->snapshot)) return frame->snapshot;
    }
    ADD_FAILURE() << "never saw " << what;
    return {};
  }

  void check_frame(const mon::MonitorFrame& frame) {
    const auto raw = independent_decode(uart_->last_raw());
    ASSERT_TRUE(raw.has_value()) << "framing or CRC";
    EXPECT_EQ(raw->seq, frame.seq);
    EXPECT_EQ(raw->payload.size(), rt::monitor_layout(kCounts).len);
    const mon::MonitorSnapshot& s = frame.snapshot;
    EXPECT_EQ(s.p.size(), kCounts.p);
    EXPECT_EQ(s.m.size(), kCounts.m);
    EXPECT_EQ(s.t.size(), kCounts.t);
    EXPECT_EQ(s.c.size(), kCounts.c);
    EXPECT_EQ(s.d.size(), kCounts.d);
    EXPECT_EQ(s.r.size(), kCounts.r);
    EXPECT_EQ(s.t_done.size(), kCounts.t);
    EXPECT_EQ(s.c_done.size(), kCounts.c);
    EXPECT_EQ(s.caps, 0x01);
    if (last_ && allow_gaps_) {
      // frames broken by user text are lost, the ones after them are not
      const std::uint8_t skipped = static_cast<std::uint8_t>(frame.seq - last_->seq - 1);
      EXPECT_LT(skipped, 10);
      EXPECT_GE(s.board_millis - last_->snapshot.board_millis, (skipped + 1u) * kPeriodMs);
    } else if (last_) {
      EXPECT_EQ(frame.seq, static_cast<std::uint8_t>(last_->seq + 1));
      // periods are measured start to start
      EXPECT_GE(s.board_millis - last_->snapshot.board_millis, kPeriodMs);
      EXPECT_LT(s.board_millis - last_->snapshot.board_millis, 10 * kPeriodMs);
    } else {
      EXPECT_EQ(frame.seq, 1);
      EXPECT_GE(s.board_millis, kPeriodMs);
    }
    last_ = frame;
  }

  void write(const std::string& address, const std::string& value) {
    mon::WriteBoardContext board;
    board.p = kCounts.p;
    board.m = kCounts.m;
    board.d = kCounts.d;
    board.c = kCounts.c;
    board.t = kCounts.t;
    board.r = kCounts.r;
    auto prepared = mon::prepare_memory_write(address, value, board, 1);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    uart_->write(prepared->frames);
  }

  void set_pin(const std::string& pin, bool level) {
    auto set = sim_->set_pin(pin, level);
    ASSERT_TRUE(set.has_value()) << set.error();
  }

  std::optional<bench::Simulator> sim_;
  std::unique_ptr<Uart> uart_;
  std::optional<mon::MonitorFrame> last_;
  bool allow_gaps_ = false;
};

TEST_F(RuntimeOnBoard, FramesFollowTheScan) {
  ASSERT_NO_FATAL_FAILURE(start(0));
  mon::MonitorSnapshot s = wait_for([](const auto&) { return true; }, "a first frame");
  EXPECT_FALSE(s.m[0]);
  EXPECT_EQ(s.r[1], 2.5f);
  EXPECT_EQ(s.d[7], -2);
  EXPECT_EQ(s.t[0], 0);

  // start: the rung latches, the timer runs to its preset (20 ticks)
  set_pin("A0", true);
  s = wait_for([](const auto& f) { return f.m[0]; }, "M0 latched");
  EXPECT_TRUE(s.p[0]);
  EXPECT_TRUE(s.p[8]);
  set_pin("A0", false);
  s = wait_for([](const auto& f) { return f.t_done[0]; }, "T0 done");
  EXPECT_EQ(s.t[0], 20);
  EXPECT_TRUE(s.m[0]);
  EXPECT_FALSE(s.p[0]);

  // three rising edges on the count input: C0 reaches its preset 3
  for (int edge = 1; edge <= 3; ++edge) {
    set_pin("A2", true);
    s = wait_for([&](const auto& f) { return f.c[0] == edge; }, "count " + std::to_string(edge));
    EXPECT_EQ(s.c_done[0], edge >= 3);
    EXPECT_EQ(s.d[0], 10 * edge);
    EXPECT_EQ(s.r[0], 0.5f * static_cast<float>(edge));
    set_pin("A2", false);
    wait_for([](const auto& f) { return !f.p[2]; }, "count input low");
  }

  // stop: the latch drops and the on-delay timer resets
  set_pin("A1", true);
  s = wait_for([](const auto& f) { return !f.m[0]; }, "M0 released");
  EXPECT_EQ(s.t[0], 0);
  EXPECT_FALSE(s.t_done[0]);
  EXPECT_EQ(s.c[0], 3);

  // the board time of a frame is not ahead of the simulated clock
  auto now = sim_->command("time");
  ASSERT_TRUE(now.has_value()) << now.error();
  EXPECT_LE(last_->snapshot.board_millis, std::stoul(*now));
  EXPECT_TRUE(uart_->text().empty()) << "bytes outside frames";
}

TEST_F(RuntimeOnBoard, WritesShowUpInTheNextFrames) {
  ASSERT_NO_FATAL_FAILURE(start(0));
  wait_for([](const auto&) { return true; }, "a first frame");
  const std::pair<const char*, const char*> writes[] = {
      {"M5", "1"}, {"D3", "-1234"}, {"DD2", "70000"}, {"R2", "1.5"}, {"P12", "1"}, {"C3", "7"}, {"T3", "9"},
      {"BM1", "5"}};
  for (const auto& [address, value] : writes) write(address, value);
  mon::MonitorSnapshot s = wait_for([](const auto& f) { return f.m[10]; }, "the last write applied");
  EXPECT_TRUE(s.m[5]);
  EXPECT_EQ(s.d[3], -1234);
  EXPECT_EQ(s.d[4], 0x1170);
  EXPECT_EQ(s.d[5], 1);
  EXPECT_EQ(s.r[2], 1.5f);
  EXPECT_TRUE(s.p[12]);
  EXPECT_EQ(s.c[3], 7);
  EXPECT_EQ(s.t[3], 9);
  EXPECT_EQ((std::vector<bool>(s.m.begin() + 8, s.m.end())),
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
  const Bytes at_end = frame(5, static_cast<std::uint16_t>(kCounts.d), mon::WriteArea::D);
  const Bytes garbage = {0x00, 0xAA, 0x55, 0x01, 0xAA};
  for (const Bytes* part : std::initializer_list<const Bytes*>{&unknown, &at_end, &garbage}) stream.insert(stream.end(), part->begin(), part->end());
  const Bytes marker = frame(1, 6, mon::WriteArea::M);
  stream.insert(stream.end(), marker.begin(), marker.end());
  uart_->write(stream);
  s = wait_for([](const auto& f) { return f.m[6]; }, "the marker write after the bad frames");
  EXPECT_EQ(s.d[3], -1234);
  EXPECT_EQ(s.d, (std::vector<std::int16_t>{0, 0, 0, -1234, 0x1170, 1, 0, -2}));
  EXPECT_EQ(s.c[3], 7);
}

// Text that the sketch prints on the monitoring port lands between frames or
// inside one; it reaches the serial-monitor side either way, a frame it
// broke is dropped, and the frames after it decode.
TEST_F(RuntimeOnBoard, UserTextOnThePortCostsAtMostTheFrameItHits) {
  ASSERT_NO_FATAL_FAILURE(start(0));
  wait_for([](const auto&) { return true; }, "a first frame");
  allow_gaps_ = true;
  auto hellos = [&] {
    const std::string text(uart_->text().begin(), uart_->text().end());
    int n = 0;
    for (std::size_t at = text.find("hello\r\n"); at != std::string::npos; at = text.find("hello\r\n", at + 1)) ++n;
    return n;
  };
  for (int k = 1; k <= 8; ++k) {
    write("P15", "1");
    wait_for([&](const auto&) { return hellos() == k; }, "text " + std::to_string(k));
  }
  const std::uint8_t seq = last_->seq;
  const mon::MonitorSnapshot s = wait_for([&](const auto&) { return last_->seq != seq; }, "a frame after the text");
  EXPECT_EQ(s.r[1], 2.5f);
  EXPECT_EQ(s.d[7], -2);
}

// With a protocol kind whose protocol object owns M, D and R, a sketch that
// never starts the protocol leaves them null: writes to them from the studio
// are dropped and the frames show zeros, while P, C and T still work.
TEST_F(RuntimeOnBoard, ProtocolOwnedAreasThatAreNotAllocatedAreLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(start(1));
  wait_for([](const auto&) { return true; }, "a first frame");
  for (const auto& [address, value] : {std::pair{"M0", "1"}, {"D5", "4660"}, {"D0", "-1"}, {"R0", "1.0"},
                                       {"R3", "-2.5"}, {"C1", "11"}, {"P12", "1"}})
    write(address, value);
  mon::MonitorSnapshot s = wait_for([](const auto& f) { return f.p[12]; }, "the P write");
  EXPECT_EQ(s.c[1], 11);
  EXPECT_EQ(s.m, std::vector<bool>(kCounts.m, false));
  EXPECT_EQ(s.d, std::vector<std::int16_t>(kCounts.d, 0));
  EXPECT_EQ(s.r, std::vector<float>(kCounts.r, 0.0f));

  // the scan still runs: latch, timer and counter as before
  set_pin("A0", true);
  s = wait_for([](const auto& f) { return f.t_done[0]; }, "T0 done");
  EXPECT_TRUE(s.p[8]);
  EXPECT_EQ(s.t[0], 20);
  set_pin("A2", true);
  s = wait_for([](const auto& f) { return f.c[0] == 1; }, "a count");
  EXPECT_EQ(s.c[1], 11);
}

}  // namespace
