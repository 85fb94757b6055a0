// serial_write_memory through the dispatcher against a scripted board on a
// socat pair: it sends frames every 40 ms, applies the write frames it
// receives (except on places its "ladder" keeps), and records them.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>

#include <velka/monitor/memory_write.hpp>
#include <velka/monitor/write.hpp>

#include "frame_bytes.hpp"
#include "serial_rig.hpp"

namespace velka::monitor {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

// The sizes bound what the tests may address: apply() uses the received index directly, so M and P
// go up to 63, D up to 31, C and T up to 7 and R up to 3.
MonitorSnapshot board_snapshot(std::uint8_t caps) {
  MonitorSnapshot s;
  s.p.assign(64, false);
  s.m.assign(64, false);
  s.c.assign(8, 0);
  s.t.assign(8, 0);
  s.d.assign(32, 0);
  s.r.assign(4, 0.0f);
  s.c_done.assign(8, false);
  s.t_done.assign(8, false);
  s.caps = caps;
  return s;
}

// Plays the board on a thread of its own. The mutex guards the snapshot, the kept places and the
// received bytes, which the test thread also uses. It holds the pair by reference, so it must end
// first; as a local of the test body it is destroyed before the fixture.
class ScriptedBoard {
 public:
  ScriptedBoard(testing::SocatPair& pair, std::uint8_t caps) : pair_(pair), snapshot_(board_snapshot(caps)) {}
  ~ScriptedBoard() { stop(); }
  // Sets the value now, and run() sets it again before each frame, so a write to this place never
  // shows in what the board sends.
  void keep_d(std::size_t index, std::int16_t value) {
    std::lock_guard lock(mutex_);
    kept_d_.emplace_back(index, value);
    snapshot_.d[index] = value;
  }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // May be called more than once, and before start(): the join happens only while there is a
  // thread to join.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Bytes received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run() {
    ::fcntl(pair_.peer_fd(), F_SETFL, O_NONBLOCK);
    std::uint8_t seq = 0;
    Bytes pending;
    auto next_frame = std::chrono::steady_clock::now();
    while (!stop_) {
      std::uint8_t buffer[256];
      // The descriptor is non-blocking, so a read without data returns at once and the loop goes
      // on to send frames.
      const ssize_t n = ::read(pair_.peer_fd(), buffer, sizeof buffer);
      if (n > 0) pending.insert(pending.end(), buffer, buffer + n);
      // Write frames are cut purely by their length of 12 bytes, with no search for a start. A
      // partial one stays in pending until the rest arrives.
      while (pending.size() >= 12) {
        apply(Bytes(pending.begin(), pending.begin() + 12));
        pending.erase(pending.begin(), pending.begin() + 12);
      }
      if (std::chrono::steady_clock::now() >= next_frame) {
        Bytes frame;
        {
          std::lock_guard lock(mutex_);
          for (auto [i, v] : kept_d_) snapshot_.d[i] = v;
          frame = testing::frame_bytes(++seq, testing::snapshot_payload(snapshot_));
        }
        // Sent after the lock is released, so a slow write to the terminal does not hold up
        // received().
        pair_.send(frame);
        // Counted from the previous due time, not from now, so the delay of each 2 ms sleep does
        // not add up and the average period stays 40 ms.
        next_frame += 40ms;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  // Recording and applying happen under one lock. Once a frame shows a written value, received()
  // already includes the bytes that caused it, which lets the tests compare right after a
  // confirmation.
  void apply(const Bytes& f) {
    std::lock_guard lock(mutex_);
    received_.insert(received_.end(), f.begin(), f.end());
    const std::uint16_t index = static_cast<std::uint16_t>(f[5] | (f[6] << 8));
    // The value is little-endian in bytes 7 to 10. The top byte is made unsigned before its shift,
    // as shifting it as an int could reach the sign bit.
    const std::uint32_t value = f[7] | (f[8] << 8) | (f[9] << 16) | (static_cast<std::uint32_t>(f[10]) << 24);
    switch (f[4]) {
      case 0: snapshot_.m[index] = (value & 1) != 0; break;
      // A word takes the low 16 bits: 0x0000FFFE becomes -2.
      case 1: snapshot_.d[index] = static_cast<std::int16_t>(value); break;
      case 2: snapshot_.c[index] = static_cast<std::int16_t>(value); break;
      case 3: snapshot_.t[index] = static_cast<std::int16_t>(value); break;
      case 4: snapshot_.r[index] = std::bit_cast<float>(value); break;
      case 5: snapshot_.p[index] = (value & 1) != 0; break;
      default: break;
    }
  }

  testing::SocatPair& pair_;
  std::mutex mutex_;
  MonitorSnapshot snapshot_;
  std::vector<std::pair<std::size_t, std::int16_t>> kept_d_;
  Bytes received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class MemoryWriteCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.ready()) << "socat did not start";
    ASSERT_TRUE(pair.open_peer());
    std::filesystem::create_directories(config);
    std::ofstream(config / "settings.toml") << "[app]\nlanguage = \"en\"\n";
  }
  // A failed ASSERT leaves only this function, so the tests call it inside ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void open_session() {
    const auto answer = studio.call("serial_open", {{"port", pair.studio}, {"baud", 115200}});
    ASSERT_TRUE(answer.ok) << answer.value;
  }
  testing::Studio::Answer write(const std::string& address, const std::string& value,
                                const nlohmann::json& fallback = nullptr) {
    return studio.call("serial_write_memory", {{"address", address},
                                               {"value", value},
                                               {"boardId", "plc2560"},
                                               {"modules", nullptr},
                                               {"pinOverrides", nullptr},
                                               {"memory", nullptr},
                                               {"fallbackPort", fallback},
                                               {"channelLabel", "Serial"},
                                               {"monitoringPeriodMs", 40}});
  }
  // The expected bytes come from the studio's own encoder, so comparing them checks which records
  // were sent and in what order. The byte layout is checked by apply(), which decodes it
  // separately.
  static Bytes frames_of(std::initializer_list<MemoryWriteRecord> records) {
    Bytes out;
    for (const MemoryWriteRecord& r : records) {
      const auto f = encode_write_frame(r);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  }

  std::filesystem::path config = testing::scratch_dir("write-config");
  // The directory is named after the running test. The studio is declared after the pair and so is
  // destroyed before it.
  testing::SocatPair pair{testing::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  testing::Studio studio{config};
};

TEST_F(MemoryWriteCommand, WritesThroughTheSessionAreConfirmedByLaterFrames) {
  ScriptedBoard board(pair, 1);
  board.start();
  ASSERT_NO_FATAL_FAILURE(open_session());
  struct Case {
    const char* address;
    const char* value;
    Bytes frames;
  };
  // -2 travels as 0xFFFE. DD3 is the pair D6 and D7: 70000 is 0x11170, so the low word 0x1170 goes
  // to D6 and then the high word 1 to D7. 1.5 travels as its float bits, 0x3FC00000.
  const Case cases[] = {
      {"M3", "1", frames_of({{1, 3, WriteArea::M}})},
      {"D5", "-2", frames_of({{0xFFFE, 5, WriteArea::D}})},
      {"DD3", "70000", frames_of({{0x1170, 6, WriteArea::D}, {1, 7, WriteArea::D}})},
      {"R1", "1.5", frames_of({{0x3FC00000, 1, WriteArea::R}})},
      {"P40", "1", frames_of({{1, 40, WriteArea::P}})},
  };
  Bytes sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto answer = write(c.address, c.value);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.dump(), R"({"kind":"confirmed"})");
    sent.insert(sent.end(), c.frames.begin(), c.frames.end());
    // Compared with everything sent so far, so a repeated or additional write frame would fail
    // here too.
    EXPECT_EQ(board.received(), sent);
  }
  // the live view went on meanwhile: every frame that confirmed a write
  // reached it too (a board that is quick to answer needs no more frames)
  EXPECT_GE(testing::EventHost::count(studio.host.events(), "ladder:monitoring"), std::size(cases));
}

TEST_F(MemoryWriteCommand, APlaceTheLadderKeepsGivesMismatch) {
  ScriptedBoard board(pair, 1);
  // The write of 7 reaches the board, but its frames go on showing 5, and the answer has to report
  // that value.
  board.keep_d(10, 5);
  board.start();
  ASSERT_NO_FATAL_FAILURE(open_session());
  const auto answer = write("D10", "7");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(), R"({"kind":"mismatch","current":[["D10","5"]]})");
}

TEST_F(MemoryWriteCommand, ABoardWithoutPWritesIsNotSentAWriteToP) {
  // With caps 0 a write to P must be refused before a byte goes out, while the write to M further
  // down still works on the same session.
  ScriptedBoard board(pair, 0);
  board.start();
  ASSERT_NO_FATAL_FAILURE(open_session());
  const auto refused = write("P40", "1");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "The program on the board does not support writing to P. Upload again, then retry.");
  EXPECT_TRUE(board.received().empty());
  const auto m = write("M5", "1");
  EXPECT_EQ(m.value.dump(), R"({"kind":"confirmed"})");
}

TEST_F(MemoryWriteCommand, WithoutASessionAPortIsOpenedForTheWrite) {
  ScriptedBoard board(pair, 1);
  board.start();
  const auto none = write("D5", "1");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "There is no open serial connection and no port to open was given.");
  // An empty port name has to count as no port, with the same answer as null.
  const auto empty = write("D5", "1", "");
  EXPECT_EQ(empty.value, none.value);

  const auto answer = write("D5", "9", pair.studio);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(), R"({"kind":"confirmed"})");
  // Only this one frame has arrived, so the two refused writes above sent nothing.
  EXPECT_EQ(board.received(), frames_of({{9, 5, WriteArea::D}}));
  // the port was closed again
  EXPECT_TRUE(SerialPort::open(pair.studio, 115200, 50ms).has_value());

  const auto missing = write("D5", "9", "/dev/velka-no-such-port");
  EXPECT_EQ(missing.value, "Could not open /dev/velka-no-such-port: the port was not found. Check the cable connection");
  // Held open until the test ends, so the next write finds the port in use.
  auto held = SerialPort::open(pair.studio, 115200, 50ms);
  ASSERT_TRUE(held);
  const auto busy = write("D5", "9", pair.studio);
  EXPECT_EQ(busy.value,
            "Could not open " + pair.studio + ": another program (serial monitor, upload, etc.) is using the port");
}

// No ScriptedBoard is started, so the port opens but no frame ever comes.
TEST_F(MemoryWriteCommand, ASilentBoardGetsNothingWritten) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  const auto started = std::chrono::steady_clock::now();
  const auto answer = write("D5", "1");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "No monitoring response from the board. Check that a program with monitoring on Serial has been uploaded "
            "and that the cable is connected to that port.");
  // The command has to wait for a frame before it gives up; an immediate refusal would fail this
  // check.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_TRUE(pair.receive(1, 100ms).empty());
  // a refusal of the value comes before any port is looked at
  const auto bad = write("D5", "40000");
  EXPECT_EQ(bad.value, "D 영역은 -32768~32767 범위의 정수여야 합니다");
}

}  // namespace
}  // namespace velka::monitor
