// Confirmation of memory writes from scripted snapshots, the board checks
// before a write, the session's snapshot source, the waits derived from the
// monitoring period and the port list's descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <velka/monitor/memory_write.hpp>

#include "frame_bytes.hpp"

namespace velka::monitor {
namespace {

using namespace std::chrono_literals;
using testing::small_snapshot;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Hands out the given snapshots, then none.
class Script final : public SnapshotSource {
 public:
  explicit Script(std::vector<MonitorSnapshot> snapshots, std::optional<std::string> failure = std::nullopt)
      : snapshots_(std::move(snapshots)), failure_(std::move(failure)) {}
  // The deadline is ignored and no call blocks, so tests built on a script finish at once whatever
  // window they pass. Running out without a failure text gives an empty optional, not an error.
  std::expected<std::optional<MonitorSnapshot>, std::string> next(Clock::time_point) override {
    if (at_ < snapshots_.size()) return std::optional<MonitorSnapshot>(snapshots_[at_++]);
    if (failure_) return std::unexpected(*failure_);
    return std::optional<MonitorSnapshot>();
  }

 private:
  std::vector<MonitorSnapshot> snapshots_;
  std::optional<std::string> failure_;
  // Only moves forward, so a script is good for one run and callers build a new one per check.
  std::size_t at_ = 0;
};

// Starts from the standard small snapshot and overwrites the listed D words. The index is not
// checked here, so it must lie inside that snapshot's D list.
MonitorSnapshot with_d(std::initializer_list<std::pair<int, std::int16_t>> words) {
  MonitorSnapshot s = small_snapshot();
  for (auto [i, v] : words) s.d[static_cast<std::size_t>(i)] = v;
  return s;
}

velkac::Pin analog_pin_on(std::uint32_t d_index) {
  velkac::Pin pin;
  pin.usepin = true;
  pin.kind = velkac::PinKind::ANALOG;
  pin.ldindex = velkac::LdAddress{d_index, velkac::LdArea::D};
  return pin;
}

TEST(ConfirmMemoryWrite, OutcomesFromTheFramesAfterTheWrite) {
  const std::vector<MemoryWriteRecord> d10 = {{7, 10, WriteArea::D}};
  // The 32-bit value 70000 is 0x00011170: its low word 0x1170 goes to D10 and its high word 1 to
  // D11, as two separate records.
  const std::vector<MemoryWriteRecord> dword = {{0x1170, 10, WriteArea::D}, {1, 11, WriteArea::D}};
  struct Case {
    const char* what;
    std::vector<MemoryWriteRecord> records;
    std::vector<MonitorSnapshot> frames;
    std::vector<velkac::Pin> pins;
    WriteOutcome expected;
  };
  // One matching frame is enough to confirm, but a mismatch needs two frames that differ. The
  // reported values are those of the last frame: in the dword case D11 shows 3, which is set only
  // in the second frame, and D10 is left out because it matches. For the analog pin, -1 has the
  // bits 0xFFFF and so reads 65535. With M3 written as 1 and then 0, the frame's 0 confirms.
  const Case cases[] = {
      {"old value first, then the new one", d10, {with_d({{10, 5}}), with_d({{10, 7}})}, {},
       {WriteOutcome::Kind::Confirmed, {}}},
      {"the ladder keeps its own value", d10, {with_d({{10, 5}}), with_d({{10, 5}}), with_d({{10, 5}})}, {},
       {WriteOutcome::Kind::Mismatch, {{"D10", "5"}}}},
      {"one differing frame is not enough", d10, {with_d({{10, 5}})}, {}, {WriteOutcome::Kind::Unconfirmed, {}}},
      {"no frame at all", d10, {}, {}, {WriteOutcome::Kind::Unconfirmed, {}}},
      {"a dword where only the high word differs", dword, {with_d({{10, 0x1170}}), with_d({{10, 0x1170}, {11, 3}})},
       {}, {WriteOutcome::Kind::Mismatch, {{"D11", "3"}}}},
      {"a word of an analog pin shows unsigned", d10, {with_d({{10, -1}}), with_d({{10, -1}})}, {analog_pin_on(10)},
       {WriteOutcome::Kind::Mismatch, {{"D10", "65535"}}}},
      {"a place beyond the frame's list", {{1, 40, WriteArea::D}}, {small_snapshot(), small_snapshot()}, {},
       {WriteOutcome::Kind::Mismatch, {{"D40", "?"}}}},
      {"a place written twice counts by its last record", {{1, 3, WriteArea::M}, {0, 3, WriteArea::M}},
       {small_snapshot()}, {}, {WriteOutcome::Kind::Confirmed, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script source(c.frames);
    EXPECT_EQ(confirm_memory_write(source, c.records, c.pins, 1500ms), c.expected);
  }
  // a read failure ends the watch like a deadline (its text is dropped)
  Script failing({with_d({{10, 5}}), with_d({{10, 5}})}, "Input/output error");
  EXPECT_EQ(confirm_memory_write(failing, d10, {}, 1500ms), (WriteOutcome{WriteOutcome::Kind::Mismatch, {{"D10", "5"}}}));
}

TEST(ConfirmMemoryWrite, BitsWordsAndFloatsCompareAsPatterns) {
  MonitorSnapshot s = small_snapshot();
  s.m[3] = true;
  // Equal to 0.0f under ==, but its sign bit makes the pattern 0x80000000 instead of 0, so a write
  // of 0.0f must not count as confirmed here.
  s.r[0] = -0.0f;
  // NaN is unequal to itself under ==, so a float comparison could not confirm this write; the
  // same bit pattern can.
  s.r[1] = std::numeric_limits<float>::quiet_NaN();
  s.c[1] = -2;
  struct Case {
    MemoryWriteRecord record;
    bool matches;
    const char* shown;
  };
  const Case cases[] = {
      {{1, 3, WriteArea::M}, true, "1"},
      {{0, 4, WriteArea::M}, true, "0"},
      {{1, 4, WriteArea::M}, false, "0"},
      {{0xFFFE, 1, WriteArea::C}, true, "-2"},
      {{std::bit_cast<std::uint32_t>(0.0f), 0, WriteArea::R}, false, "-0"},
      {{std::bit_cast<std::uint32_t>(-0.0f), 0, WriteArea::R}, true, "-0"},
      {{std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()), 1, WriteArea::R}, true, "NaN"},
      {{1, 9, WriteArea::P}, false, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, write_area_letter(c.record.area)) + std::to_string(c.record.index));
    // The same frame twice, because a single differing frame would give Unconfirmed and the
    // non-matching rows expect Mismatch.
    Script twice({s, s});
    const WriteOutcome got = confirm_memory_write(twice, std::vector<MemoryWriteRecord>{c.record}, {}, 1s);
    EXPECT_EQ(got.kind, c.matches ? WriteOutcome::Kind::Confirmed : WriteOutcome::Kind::Mismatch);
    EXPECT_EQ(current_value_text(s, c.record, false), c.shown);
  }
  MonitorSnapshot floats = small_snapshot();
  // The records below all carry the value 0, yet the texts are 1.5 and 3: area and index pick what
  // is read from the snapshot. A whole number is shown without a decimal point.
  floats.r = {1.5f, 3.0f};
  EXPECT_EQ(current_value_text(floats, {0, 0, WriteArea::R}, false), "1.5");
  EXPECT_EQ(current_value_text(floats, {0, 1, WriteArea::R}, false), "3");
  floats.r = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  EXPECT_EQ(current_value_text(floats, {0, 0, WriteArea::R}, false), "inf");
  EXPECT_EQ(current_value_text(floats, {0, 1, WriteArea::R}, false), "-inf");
  // Large and small floats are written out without an exponent. The float nearest to 1e20 is
  // exactly 100000002004087734272, so the expected text holds the shortest digits that identify
  // the float, filled up with zeros.
  floats.r = {1e20f, 1e-7f};
  EXPECT_EQ(current_value_text(floats, {0, 0, WriteArea::R}, false), "100000000000000000000");
  EXPECT_EQ(current_value_text(floats, {0, 1, WriteArea::R}, false), "0.0000001");
}

TEST(WriteOutcome, JsonForms) {
  EXPECT_EQ(write_outcome_json({WriteOutcome::Kind::Confirmed, {}}).dump(), R"({"kind":"confirmed"})");
  EXPECT_EQ(write_outcome_json({WriteOutcome::Kind::Unconfirmed, {}}).dump(), R"({"kind":"unconfirmed"})");
  // Of the three kinds, only a mismatch carries the current key. Each pair becomes a two-element
  // array, and the string comparison also fixes the order of keys and places.
  EXPECT_EQ(write_outcome_json({WriteOutcome::Kind::Mismatch, {{"D10", "5"}, {"D11", "0"}}}).dump(),
            R"({"kind":"mismatch","current":[["D10","5"],["D11","0"]]})");
}

TEST(WriteTimings, FollowTheMonitoringPeriod) {
  struct Case {
    std::optional<std::uint32_t> period;
    int first_ms, confirm_ms;
  };
  // The expected numbers fit 2 × period + 500 ms for the first frame, held between 1000 and 20000,
  // and 3 × period + 500 ms for the confirmation, held between 1500 and 20000. For 6500 that is
  // 13500 and exactly 20000; for 100 it is 700 and 800, raised to the lower bounds. The largest
  // 32-bit period would wrap to a tiny wait if multiplied in 32 bits, so it must land on the upper
  // bound.
  const Case cases[] = {{std::nullopt, 1000, 1500}, {0, 1000, 1500},       {100, 1000, 1500},
                        {1000, 2500, 3500},         {6500, 13500, 20000},  {9750, 20000, 20000},
                        {20000, 20000, 20000},      {4294967295u, 20000, 20000}};
  for (const Case& c : cases) {
    const WriteTimings t = write_timings(c.period);
    EXPECT_EQ(t.first_frame_wait.count(), c.first_ms) << c.period.value_or(0);
    EXPECT_EQ(t.confirm_window.count(), c.confirm_ms) << c.period.value_or(0);
    EXPECT_EQ(t.fresh_snapshot_age.count(), 500);
  }
}

TEST(CheckBoardReady, RefusesWhatTheBoardCannotTake) {
  const std::vector<MemoryWriteRecord> p5 = {{1, 5, WriteArea::P}};
  const std::vector<MemoryWriteRecord> m5 = {{1, 5, WriteArea::M}};
  // The last number picks the language of the texts: 0 Korean, 1 English, 2 Japanese.
  WriteContext english{std::string("Serial2"), {}, 1};
  Script none({});
  EXPECT_EQ(check_board_ready(none, m5, english).error(),
            "No monitoring response from the board. Check that a program with monitoring on Serial2 has been uploaded "
            "and that the cable is connected to that port.");
  WriteContext unlabelled{std::string(""), {}, 1};
  Script none2({});
  EXPECT_EQ(check_board_ready(none2, m5, unlabelled).error(),
            "No monitoring response from the board. Check that a program with monitoring has been uploaded and that "
            "the cable is connected to that port.");
  // The second argument is what the frame says the board can do: with 0 a write to P is refused,
  // while PrecheckSession below passes the same write with 1.
  Script old_firmware({small_snapshot(0, 0)});
  EXPECT_EQ(check_board_ready(old_firmware, p5, english).error(),
            "The program on the board does not support writing to P. Upload again, then retry.");
  Script old_firmware2({small_snapshot(0, 0)});
  EXPECT_TRUE(check_board_ready(old_firmware2, m5, english).has_value());
  Script failing({}, "Input/output error");
  WriteContext korean{std::nullopt, {}, 0};
  EXPECT_EQ(check_board_ready(failing, m5, korean).error(), "포트를 읽을 수 없습니다: Input/output error");
}

TEST(CheckBoardReady, NoResponseTextsInEachLanguage) {
  const std::vector<MemoryWriteRecord> m5 = {{1, 5, WriteArea::M}};
  struct Case {
    std::optional<std::string> label;
    int language;
    const char* text;
  };
  const Case cases[] = {
      {std::string("Serial1"), 0,
       "보드에서 모니터링 응답이 없습니다. Serial1 모니터링이 들어간 프로그램을 업로드했는지, 케이블이 그 포트에 "
       "연결됐는지 확인하세요."},
      {std::nullopt, 0,
       "보드에서 모니터링 응답이 없습니다. 모니터링이 들어간 프로그램을 업로드했는지, 케이블이 그 포트에 연결됐는지 "
       "확인하세요."},
      {std::string("Serial3"), 2,
       "ボードからモニタリング応答がありません。Serial3 のモニタリングを含むプログラムをアップロードしたか、ケーブルがその"
       "ポートに接続されているか確認してください。"},
      {std::nullopt, 2,
       "ボードからモニタリング応答がありません。モニタリングを含むプログラムをアップロードしたか、ケーブルがそのポートに接続"
       "されているか確認してください。"},
  };
  for (const Case& c : cases) {
    Script none({});
    EXPECT_EQ(check_board_ready(none, m5, WriteContext{c.label, {}, c.language}).error(), c.text);
  }
  Script old_firmware({small_snapshot(0, 0)});
  EXPECT_EQ(check_board_ready(old_firmware, std::vector<MemoryWriteRecord>{{1, 5, WriteArea::P}}, {std::nullopt, {}, 2})
                .error(),
            "ボードのプログラムはPへの書き込みに対応していません。再アップロードしてから再試行してください。");
}

TEST(PrecheckSession, UsesAFreshFrameAndWaitsForANewOneOtherwise) {
  const std::vector<MemoryWriteRecord> p5 = {{1, 5, WriteArea::P}};
  WriteContext context{std::nullopt, {}, 1};
  auto monitor = std::make_shared<SessionMonitor>();
  monitor->store(small_snapshot(0, 0), Clock::now() - 200ms);
  // fresh: judged at once, on that frame's capabilities
  auto started = Clock::now();
  EXPECT_EQ(precheck_session(monitor, p5, context).error(),
            "The program on the board does not support writing to P. Upload again, then retry.");
  EXPECT_LT(Clock::now() - started, 500ms);

  // stale: a new frame is waited for; it comes from the reader
  monitor->store(small_snapshot(0, 0), Clock::now() - 800ms);
  // The stored frame is 800 ms old and lacks writing to P; the one from this thread has it.
  // Success therefore shows that the verdict came from the new frame.
  std::thread reader([monitor] {
    std::this_thread::sleep_for(50ms);
    monitor->store(small_snapshot(0, 1), Clock::now());
  });
  EXPECT_TRUE(precheck_session(monitor, p5, context).has_value());
  reader.join();

  // the reader ends while the write waits: no response, without the full wait
  auto ended = std::make_shared<SessionMonitor>();
  // Long on purpose: returning within 10 s can then only be due to end(), not to the wait running
  // out.
  context.timings.first_frame_wait = 20s;
  std::thread closer([ended] {
    std::this_thread::sleep_for(50ms);
    ended->end();
  });
  started = Clock::now();
  EXPECT_EQ(precheck_session(ended, p5, context).error().rfind("No monitoring response", 0), 0u);
  EXPECT_LT(Clock::now() - started, 10s);
  closer.join();
}

TEST(SessionSnapshotSource, GivesTheNewestFrameAfterItsMark) {
  auto monitor = std::make_shared<SessionMonitor>();
  monitor->store(small_snapshot(1), Clock::now());
  // The mark is a count of received frames. With 1, the frame already stored counts as seen; a
  // mark of 0 would hand it out in the first call.
  SessionSnapshotSource source(monitor, 1);
  // nothing new: none at the deadline
  EXPECT_FALSE(source.next(Clock::now() + 20ms)->has_value());
  monitor->store(small_snapshot(2), Clock::now());
  monitor->store(small_snapshot(3), Clock::now());
  auto got = source.next(Clock::now() + 1s);
  // Two layers: the outer one is false on a read error, the inner one when no frame came in time.
  // Both must hold before the value is read.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->d[0], 3) << "intermediate frames are skipped";
  monitor->end();
  EXPECT_FALSE(source.next(Clock::now() + 10s)->has_value());
}

TEST(PortList, DescriptionsByTransport) {
  using T = PortInfo::Transport;
  struct Case {
    PortInfo port;
    const char* description;
  };
  // The vendor and product numbers appear only for the USB port without any text, as four
  // lower-case hex digits each: 0x2A becomes 002a. Manufacturer and product are joined by a space,
  // and a missing one leaves none behind.
  const Case cases[] = {
      {{"/dev/ttyUSB0", T::Usb, std::nullopt, std::nullopt, 0x2A, 0x3}, "USB 002a:0003"},
      {{"/dev/ttyUSB0", T::Usb, std::string(""), std::string("CP2102"), 0x10C4, 0xEA60}, "CP2102"},
      {{"/dev/ttyACM0", T::Usb, std::string("Arduino"), std::string("Mega 2560"), 0x2341, 0x42}, "Arduino Mega 2560"},
      {{"/dev/ttyACM0", T::Usb, std::string("Arduino"), std::nullopt, 0x2341, 0x42}, "Arduino"},
      {{"/dev/ttyS0", T::Native, std::nullopt, std::nullopt, 0, 0}, ""},
      {{"/dev/ttyS4", T::Pci, std::nullopt, std::nullopt, 0, 0}, "PCI"},
      {{"/dev/rfcomm0", T::Bluetooth, std::nullopt, std::nullopt, 0, 0}, "Bluetooth"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_port(c.port), c.description);
  // the system's own list answers (possibly empty on a machine without ports)
  EXPECT_TRUE(list_serial_ports().has_value());
}

TEST(FallbackPort, OpenTextsNameThePortAndTheHint) {
  // Busy and NotFound have fixed sentences per language; the detail text is used for Other, where
  // it is shown as the system gave it.
  EXPECT_EQ(fallback_open_text("COM3", {PortOpenFailure::Kind::Busy, ""}, 1),
            "Could not open COM3: another program (serial monitor, upload, etc.) is using the port");
  EXPECT_EQ(fallback_open_text("COM9", {PortOpenFailure::Kind::NotFound, ""}, 1),
            "Could not open COM9: the port was not found. Check the cable connection");
  EXPECT_EQ(fallback_open_text("COM9", {PortOpenFailure::Kind::NotFound, ""}, 0),
            "COM9 를 열 수 없습니다: 포트를 찾을 수 없습니다. 케이블 연결을 확인하세요");
  EXPECT_EQ(fallback_open_text("/dev/x", {PortOpenFailure::Kind::Other, "Permission denied"}, 2),
            "/dev/x を開けません: Permission denied");
  auto missing = open_fallback_port("/dev/velka-no-such-port", 115200, 50ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PortOpenFailure::Kind::NotFound);
  // /dev/null exists and can be opened, but it is not a terminal, so setting it up as a serial
  // port fails. That must not be reported as a missing port.
  auto not_a_tty = open_fallback_port("/dev/null", 115200, 50ms);
  ASSERT_FALSE(not_a_tty);
  EXPECT_EQ(not_a_tty.error().kind, PortOpenFailure::Kind::Other);
}

}  // namespace
}  // namespace velka::monitor
