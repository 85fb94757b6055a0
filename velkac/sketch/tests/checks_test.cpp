// Project-against-board checks: retention layout, coil keys, receive
// buffers, monitoring port, station numbers, symbol names, modules, the
// receive buffers of slaves that share loop().
#include <gtest/gtest.h>

#include <velkac/diag/compile_error.hpp>
#include <velkac/project/validation_error.hpp>
#include <velkac/runtime/comm.hpp>
#include <velkac/sketch/checks.hpp>

#include "fixture.hpp"

namespace velkac::sketch {
namespace {

// Feeds hand-built retain entries, projects, boards and channel settings to the checks and
// compares what comes back with tables of expected results. Many cases compare the rendered
// English message, so they fix the wording and the reported numbers as well as the verdict; small
// helpers turn success into "ok" so that passing and failing rows fit one table. Board tests start
// from a shipped board and change a copy, which keeps the original usable for later expectations.
// The last test ties the request lengths used by the receive buffer check to the slave code the
// runtime generates.
std::string retain_text(const std::vector<RetainEntry>& entries) {
  auto result = check_retain_layout(entries);
  if (result) return "ok";
  return localize_compile_error(CompileError::RetainLayout{result.error()}, kLangEn);
}

TEST(SketchRetainLayout, Table) {
  using A = RetainArea;
  // An entry reads area, first index, last index, EEPROM address.
  struct Case {
    std::vector<RetainEntry> entries;
    std::string expected;
  };
  // M is packed eight bits to a byte: M0..7 fills byte 0 and leaves address 1 free, while M0..8
  // needs a second byte and meets the D entry there. D takes two bytes an element, so 2044 words
  // (4088 bytes) pass and 2045 (4090 bytes) do not. Ten C elements from 100 reach past 110, so
  // each takes more than one byte. A total beyond 32 bits is reported as 4294967295, and capacity
  // is reported ahead of overlap, as the last row shows.
  const std::vector<Case> cases = {
      {{{A::M, 0, 7, 0}, {A::D, 0, 0, 1}}, "ok"},
      {{{A::M, 0, 7, 0}, {A::D, 0, 0, 0}},
       "retain layout error: EEPROM address overlap between entries 0 and 1"},
      {{{A::M, 0, 8, 0}, {A::D, 0, 0, 1}},
       "retain layout error: EEPROM address overlap between entries 0 and 1"},
      {{{A::D, 0, 2043, 0}}, "ok"},
      {{{A::D, 0, 2044, 0}},
       "retain layout error: EEPROM capacity exceeded (4090 bytes used, 4096 bytes available)"},
      {{{A::T, 5, 4, 0}}, "retain layout error: start index (5) is greater than end index (4)"},
      {{{A::C, 0, 9, 100}, {A::D, 0, 0, 50}, {A::M, 0, 0, 110}},
       "retain layout error: EEPROM address overlap between entries 0 and 2"},
      // An address near the top of 32 bits: the end lies past 2^32 and
      // must not wrap to a small number that passes the capacity test.
      {{{A::M, 0, 7, 4294967295u}},
       "retain layout error: EEPROM capacity exceeded (4294967295 bytes used, 4096 bytes "
       "available)"},
      // 2^31 words take 2^32 bytes, which wraps to 0 in 32 bits.
      {{{A::D, 0, 2147483647u, 0}},
       "retain layout error: EEPROM capacity exceeded (4294967295 bytes used, 4096 bytes "
       "available)"},
      {{{A::M, 0, 4294967295u, 0}},
       "retain layout error: EEPROM capacity exceeded (536870912 bytes used, 4096 bytes "
       "available)"},
      // Two wrapped entries would otherwise overlap the real ones.
      {{{A::D, 0, 9, 0}, {A::D, 0, 2147483647u, 4}},
       "retain layout error: EEPROM capacity exceeded (4294967295 bytes used, 4096 bytes "
       "available)"},
  };
  for (const auto& c : cases) EXPECT_EQ(retain_text(c.entries), c.expected);
}

TEST(SketchRetainRanges, AgainstEffectiveSizes) {
  // Sizes are element counts, so the last valid index is one less: D199 fits in 200, C100 does not
  // fit in 100.
  const AreaSizes memory{.p = 64, .m = 1024, .d = 200, .c = 100, .t = 128, .r = 50};
  EXPECT_TRUE(check_retain_ranges({{RetainArea::D, 0, 199, 0}}, memory));
  // The M entry is valid and comes first, so the message has to name entry 1, the position in the
  // list, and not the first entry.
  auto bad = check_retain_ranges({{RetainArea::M, 0, 7, 0}, {RetainArea::C, 10, 100, 0}}, memory);
  ASSERT_FALSE(bad);
  EXPECT_EQ(localize_compile_error(CompileError::RetainLayout{bad.error()}, kLangEn),
            "retain layout error: entry 1 C range end (100) exceeds C memory size (100, valid "
            "0..99)");
  // Start 200 lies outside T's 128 elements although the end is in range. The range is also
  // reversed, so only the failure is asserted, not its reason.
  EXPECT_FALSE(check_retain_ranges({{RetainArea::T, 200, 0, 0}}, memory));
}

TEST(SketchRetainPowerPin, OptionTwoNeedsItsOwnPin) {
  struct Case {
    bool option2;
    std::optional<std::uint8_t> power_pin;
    bool ok;
  };
  // Pin 0 counts as a pin: the test is whether a value is present, not whether it is nonzero.
  // Without option2 the pin does not matter, set or not.
  const Case cases[] = {{false, std::nullopt, true}, {true, 2, true}, {true, 0, true},
                        {false, 5, true},            {true, std::nullopt, false}};
  for (const Case& c : cases) {
    RetainConfig retain;
    // On in every row, so the first row also shows that option1 by itself asks for no power pin.
    retain.option1 = true;
    retain.option2 = c.option2;
    retain.power_pin = c.power_pin;
    retain.detect_ms = 20;
    auto result = check_retain_power_pin(retain);
    EXPECT_EQ(result.has_value(), c.ok) << c.option2 << " " << c.power_pin.has_value();
    if (!result) {
      EXPECT_EQ(result.error(), RetainLayoutProblem{RetainLayoutProblem::PowerPinMissing{}});
    }
  }
}

TEST(SketchDuplicateCoils, KeysAndOrder) {
  struct Case {
    std::vector<std::string> rows;  // fixture row notation
    std::vector<std::string> expected;
  };
  // Different spellings of one memory share a key. DD1 spans D2 and D3, so DD1.3 is D2.3 and
  // DD1.19 is D3.3 (19 - 16 = 3). DC3 spans C3 and C4, and DT2 spans T2 and T3, so double counters
  // and timers step by one element. Set and reset coils do not count, T2 and C2 stay apart, and
  // pump.0 is not pump. Results do not follow first appearance: P9 precedes M1 although M1 is
  // repeated first. T0, a whole D5 and 1abc yield no key as plain coils.
  const std::vector<Case> cases = {
      {{"O:M5", "O:M5", "O:WM0.5"}, {"M5"}},
      {{"O:D2.3", "O:DD1.3"}, {"D2.3"}},
      {{"O:DD1.19", "O:D3.3"}, {"D3.3"}},
      {{"S:M1", "R:M1", "O:M1"}, {}},
      {{"F:CTU_C3_5", "F:CTUD_C3_P0_P1_5"}, {"C3"}},
      {{"F:CTU_DC3_5", "F:CTD_C4_D1"}, {"C4"}},
      {{"F:TON_T2_100", "F:CTU_C2_5"}, {}},
      {{"F:TON_DT2_100", "F:TOFF_T3_10"}, {"T3"}},
      {{"O:M1", "O:M1", "O:P9", "O:P9"}, {"P9", "M1"}},
      {{"O:D0.0", "O:D0.0", "F:CTU_C2_1", "F:CTD_C2_1"}, {"D0.0", "C2"}},
      {{"O:pump", "O:pump.0", "O:pump"}, {"pump"}},
      {{"O:T0", "O:T0", "O:D5", "O:D5", "O:1abc", "O:1abc"}, {}},
  };
  for (const auto& c : cases) {
    Project project = test::project_with_rows(c.rows);
    EXPECT_EQ(collect_duplicate_coils(project, {}), c.expected) << c.rows.front();
  }
  Project project = test::project_with_rows({"O:M1", "O:M1"});
  auto error = check_duplicate_coils(project, {});
  ASSERT_FALSE(error);
  EXPECT_EQ(to_string(error.error()), "duplicate coil: memory `M1` is used by more than one coil");
}

// The result arrives by const reference, so its error is copied into a temporary for to_string.
std::string validation_text(const std::expected<void, ValidationError>& result) {
  if (result) return "ok";
  return to_string(ValidationError(result.error()));
}

TEST(SketchBoardChecks, SerialBuffersMonitoringAndModules) {
  const Board plc = test::shipped_board("plc2560");
  const Board dolmir = test::shipped_board("dolmir2560s");
  SerialBufferConfig buffers;
  buffers.serial2 = 256;
  EXPECT_EQ(validation_text(validate_serial_buffers(buffers, plc)), "ok");
  // 100 lies between two menu sizes. The size must be one of those listed; it is not rounded up to
  // 128.
  buffers.serial2 = 100;
  EXPECT_EQ(validation_text(validate_serial_buffers(buffers, plc)),
            "Serial2 RX buffer size 100 is not offered by board plc2560 (available: 64, 128, "
            "256, 512)");
  // A fresh config, because buffers still holds the rejected serial2 value, which would be a
  // second possible error on a board without menus.
  SerialBufferConfig third;
  third.serial3 = 64;
  Board no_menu = plc;
  no_menu.arduino_cli.serial_rx_menus.clear();
  EXPECT_EQ(validation_text(validate_serial_buffers(third, no_menu)),
            "board plc2560 has no Serial3 RX buffer option; remove serial3 from [serial_buffers]");

  // With monitoring off, the first argument, the port is not held against the board.
  EXPECT_EQ(validation_text(check_board_serial_channel(false, MonitorPort::Serial3, no_menu)), "ok");
  Board no_channels = plc;
  no_channels.communication.serial_channels.clear();
  // Serial passes even with an empty channel list, whereas Serial2 has to be listed. The message
  // below gives the board's display name, unlike the buffer messages, which give its id.
  EXPECT_EQ(validation_text(check_board_serial_channel(true, MonitorPort::Serial, no_channels)), "ok");
  EXPECT_EQ(validation_text(check_board_serial_channel(true, MonitorPort::Serial2, no_channels)),
            "monitoring port Serial2 is not available on board VELKA PLC 2560");

  ModuleConfig modules;
  modules.x = 1;
  EXPECT_EQ(validation_text(check_modules_against_board(modules, plc)),
            "board plc2560 is not a DOLMIR board; [modules] is not supported");
  EXPECT_EQ(validation_text(check_modules_against_board(modules, dolmir)), "ok");
  // A board pin that is switched off still holds its LD address.
  Board taken = dolmir;
  Pin pin;
  pin.name = "spare";
  pin.arduino_pin = "99";
  pin.kind = PinKind::ANALOG;
  // Takes the address the first configured module will occupy, so the collision is certain and the
  // test needs no fixed address.
  pin.ldindex = test::first_module_ld(modules);
  pin.usepin = false;
  taken.pins.push_back(pin);
  EXPECT_EQ(validation_text(check_modules_against_board(modules, taken)),
            "module ldindex " + fmt_ld_address(*pin.ldindex) + " collides with a board pin");
}

TEST(SketchBoardChecks, StationIds) {
  CommConfig comm;
  // Station 0 is accepted here because the 1 to 247 limit applies to Modbus slaves only. The other
  // two channels lie just outside each end of it.
  comm.serial1 = CommChannel{CommProtocol::CnetSlave, 0};
  comm.serial2 = CommChannel{CommProtocol::ModbusRtuSlave, 248};
  comm.serial3 = CommChannel{CommProtocol::ModbusRtuSlave, 0};
  auto errors = validate_channel_station_ids(comm);
  // Stops the test on a wrong count, since the lines below index the vector. Errors come in
  // channel order.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(to_string(errors[0]),
            "comm channel `serial2` has invalid Modbus slave id 248 (must be 1 to 247)");
  EXPECT_EQ(to_string(errors[1]),
            "comm channel `serial3` has invalid Modbus slave id 0 (must be 1 to 247)");
}

// Two generated slaves share loop(): the channels whose buffer cannot hold
// their slave's longest request, with the smallest menu size that can.
TEST(SketchSlaveRxBuffers, WarnsWhereAnotherSlaveSharesTheLoop) {
  using W = Warning::SlaveRxBufferTooSmall;
  constexpr auto kModbus = CommProtocol::ModbusRtuSlave;
  constexpr auto kCnet = CommProtocol::CnetSlave;
  const Board plc = test::shipped_board("plc2560");  // menus rx1..rx3: 64, 128, 256, 512
  Board no_menus = plc;
  no_menus.arduino_cli.serial_rx_menus.clear();
  Board small_menus = plc;
  // Listed out of order on purpose: the default must be the first size, 128, and not the smallest.
  for (auto& menu : small_menus.arduino_cli.serial_rx_menus) menu.sizes = {128, 64};
  struct Case {
    std::string what;
    std::optional<CommProtocol> serial1, serial2, serial3;
    SerialBufferConfig buffers;
    const Board* board;
    std::vector<Warning> expected;
  };
  // A Modbus request of 255 bytes fits in 256, but a Cnet request of 260 needs the next size, 512.
  // Warnings need at least two slave channels; plain Cnet is not counted as one, so a 64-byte
  // buffer beside it passes.
  const Case cases[] = {
      {"one slave alone", kModbus, std::nullopt, std::nullopt, {}, &plc, {}},
      {"a slave and a channel the core serves", kModbus, CommProtocol::Cnet, std::nullopt, {}, &plc, {}},
      {"two slaves with 64-byte buffers", kModbus, kCnet, std::nullopt, {}, &plc,
       {W{1, kModbus, 64, 255, "rx1", 256}, W{2, kCnet, 64, 260, "rx2", 512}}},
      {"buffers large enough", kModbus, kCnet, std::nullopt, {.serial1 = 256, .serial2 = 512}, &plc, {}},
      {"256 bytes hold a Modbus request, not a Cnet one", kModbus, std::nullopt, kCnet,
       {.serial1 = 256, .serial3 = 256}, &plc, {W{3, kCnet, 256, 260, "rx3", 512}}},
      {"two Modbus slaves, one of them enlarged", kModbus, std::nullopt, kModbus, {.serial1 = 512}, &plc,
       {W{3, kModbus, 64, 255, "rx3", 256}}},
      {"three slaves", kCnet, kCnet, kModbus, {.serial2 = 128}, &plc,
       {W{1, kCnet, 64, 260, "rx1", 512}, W{2, kCnet, 128, 260, "rx2", 512},
        W{3, kModbus, 64, 255, "rx3", 256}}},
      {"the first menu size is the default", kModbus, kModbus, std::nullopt, {}, &small_menus,
       {W{1, kModbus, 128, 255, "", 0}, W{2, kModbus, 128, 255, "", 0}}},
      {"no menus: the core's 64 bytes", kCnet, kModbus, std::nullopt, {}, &no_menus,
       {W{1, kCnet, 64, 260, "", 0}, W{2, kModbus, 64, 255, "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommConfig comm;
    // Sets only the protocol; the other members keep their defaults. A channel absent from the row
    // stays unset.
    if (c.serial1) comm.serial1 = CommChannel{*c.serial1};
    if (c.serial2) comm.serial2 = CommChannel{*c.serial2};
    if (c.serial3) comm.serial3 = CommChannel{*c.serial3};
    EXPECT_EQ(check_slave_rx_buffers(comm, c.buffers, *c.board), c.expected);
  }
}

// The longest requests are those of the generated slaves: the Modbus RTU
// slave's buffer and the 8-bit length that drops a run of 256 bytes, the
// Cnet slave's buffer and where it stops collecting.
TEST(SketchSlaveRxBuffers, LongestRequestsAreThoseOfTheGeneratedSlaves) {
  const CommChannel channel;
  const std::string modbus = runtime::emit_modbus_rtu_slave(1, channel, {});
  // The Modbus buffer is one byte longer than the longest request. A run that fills all 256 bytes
  // becomes length 0 in the uint8_t cast checked below, so 255 is the longest that survives.
  EXPECT_NE(modbus.find("_mb1_buf[" + std::to_string(kModbusSlaveLongestRequest + 1) + "]"),
            std::string::npos);
  EXPECT_NE(modbus.find("while (count < " + std::to_string(kModbusSlaveLongestRequest + 1) + "u)"),
            std::string::npos);
  EXPECT_NE(modbus.find("uint8_t len = (uint8_t)count;"), std::string::npos);
  const auto cnet = runtime::emit_cnet_slave(2, channel, {});
  ASSERT_TRUE(cnet.has_value());
  // No extra byte here: the Cnet array and its collecting loop both stop at the constant itself.
  // If the generated slave changes size, this fails until the constant follows.
  EXPECT_NE(cnet->find("_cnet2_buf[" + std::to_string(kCnetSlaveLongestRequest) + "]"),
            std::string::npos);
  EXPECT_NE(cnet->find("while (len < " + std::to_string(kCnetSlaveLongestRequest) + "u)"),
            std::string::npos);
}

}  // namespace
}  // namespace velkac::sketch
