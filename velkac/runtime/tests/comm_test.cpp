// Serial-channel slave texts and the counter memory-preset decision.
#include <gtest/gtest.h>

#include <velkac/runtime/comm.hpp>
#include <velkac/runtime/runtime.hpp>

#include <string>

namespace rt = velkac::runtime;
using velkac::CommChannel;
using velkac::CommProtocol;

namespace {

// Only four fields are set; the others keep the defaults of CommChannel. The expected SERIAL_8N1
// and SERIAL_8E1 texts below rest on its default stop bits.
CommChannel channel(CommProtocol protocol, std::uint8_t station = 1, std::uint32_t baud = 115200,
                    velkac::Parity parity = velkac::Parity::None) {
  CommChannel c;
  c.protocol = protocol;
  c.slave_id = station;
  c.baud = baud;
  c.parity = parity;
  return c;
}

TEST(CommChannels, TextsPerChannelInChannelOrder) {
  velkac::CommConfig comm;
  // With no channel configured the call still succeeds and returns four empty texts, so "nothing
  // to emit" stays distinct from an error.
  auto none = rt::emit_comm_channels(comm, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->bodies + none->prototypes + none->setup + none->loop, "");

  comm.serial2 = channel(CommProtocol::ModbusRtuSlave, 3, 19200, velkac::Parity::Even);
  auto one = rt::emit_comm_channels(comm, {});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->setup, "Serial2.begin(19200UL, SERIAL_8E1);\nSerial2.setTimeout(10);\n");
  EXPECT_EQ(one->loop, "_mb2_poll();\n");
  EXPECT_EQ(one->prototypes, "void _mb2_poll(void);\n");
  // 231 ms is the frame limit for 19200 baud, even parity and one stop bit, the same figure
  // SlaveFrameLimits expects from modbus_frame_limit_ms, so a change to that calculation breaks
  // both tests.
  EXPECT_NE(one->bodies.find(">= 231UL"), std::string::npos);

  // A baud of 0 has to reach begin() as 0UL, without being replaced by a default.
  comm.serial1 = channel(CommProtocol::CnetSlave, 10, 0);
  comm.serial2.reset();
  comm.serial3 = channel(CommProtocol::ModbusRtuSlave, 5);
  auto two = rt::emit_comm_channels(comm, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->setup,
            "Serial1.begin(0UL, SERIAL_8N1);\nSerial1.setTimeout(30);\nSerial3.begin(115200UL, SERIAL_8N1);\n"
            "Serial3.setTimeout(10);\n");
  EXPECT_EQ(two->loop, "_cnet1_poll();\n_mb3_poll();\n");
  EXPECT_EQ(two->prototypes, "void _cnet1_poll(void);\nvoid _mb3_poll(void);\n");
  // Serial2 was cleared between channels 1 and 3. The names follow the port and not the position
  // in the list, so the second active channel is _mb3 and nothing of channel 2 may remain.
  EXPECT_EQ(two->bodies.find("Serial2"), std::string::npos);
  EXPECT_EQ(two->bodies.find("_mb2"), std::string::npos);
  EXPECT_LT(two->bodies.find("// LS Cnet Slave — Serial1 (slave id=10, baud=0)"),
            two->bodies.find("// Modbus RTU Slave — Serial3 (slave id=5, baud=115200)"));
  EXPECT_NE(two->bodies.find("{'0', 'A', cmd"), std::string::npos);  // station 10 in hex

  // other protocols are the user's code's business
  for (CommProtocol p : {CommProtocol::None, CommProtocol::Modbus, CommProtocol::Cnet, CommProtocol::Mc,
                         CommProtocol::ModbusRtuMaster, CommProtocol::ModbusTcp}) {
    velkac::CommConfig other;
    other.serial1 = channel(p);
    EXPECT_EQ(rt::emit_comm_channels(other, {})->setup, "");
  }
}

TEST(FillPlaceholders, RefusesATemplateWithALeftOverAtSign) {
  EXPECT_EQ(rt::fill_placeholders("a@X@b@X@", {{"X", "1"}}).value(), "a1b1");
  // Y has no entry in the table, so its placeholder survives and the call fails. The error carries
  // the whole unfilled text after the message, which shows which template and which name are at
  // fault.
  auto left = rt::fill_placeholders("a@Y@", {{"X", "1"}});
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error(), "채워지지 않은 자리표가 남았다:\na@Y@");
}

TEST(CounterMemoryPreset, OnlyParsedCounterBoxesWithAMemoryPreset) {
  // Wraps the cells in a single ladder and leaves their positions at the defaults, so the cases
  // differ only in cell kind and code text.
  auto ladders = [](std::vector<std::pair<velkac::CellKind, std::string>> cells) {
    velkac::Ladder ladder;
    ladder.name = "main";
    for (auto& [kind, code] : cells) {
      velkac::LadderCell cell;
      cell.type = kind;
      cell.code = code;
      ladder.cells.push_back(cell);
    }
    return std::vector<velkac::Ladder>{ladder};
  };
  const velkac::SymbolAliasMap aliases;
  using K = velkac::CellKind;
  struct Case {
    std::vector<std::pair<K, std::string>> cells;
    bool uses;
  };
  // D5 and DD4 name memory, so the preset is known only at run time, while 10 is a constant. The
  // last four fail on one point each: trailing text that does not parse, a contact instead of a
  // function box, a lower-case name, and a timer instead of a counter.
  for (const Case& c : std::vector<Case>{{{{K::Func, "CTU C0 10"}}, false},
                                         {{{K::Func, "CTU C0 D5"}}, true},
                                         {{{K::Func, "CTUD DC2 P0 P1 DD4"}}, true},
                                         {{{K::Func, "CTD C1 D5 junk"}}, false},
                                         {{{K::ContactA, "CTU C0 D5"}}, false},
                                         {{{K::Func, "ctu C0 D5"}}, false},
                                         {{{K::Func, "TON T0 D5"}}, false}}) {
    SCOPED_TRACE(c.cells.front().second);
    EXPECT_EQ(rt::uses_counter_memory_preset(ladders(c.cells), aliases), c.uses);
  }
}

}  // namespace
