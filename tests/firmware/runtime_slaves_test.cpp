// Two generated slaves on one board: the Modbus station sample, a Modbus RTU
// slave on Serial1 and a Cnet slave on Serial2, in the simulator. While the
// Cnet slave collects and answers a panel's request, loop() does not read
// Serial1, so a long Modbus request must wait whole in that port's receive
// buffer. The build warns about the stored 64-byte buffers; with the size
// the warning suggests, libmodbus gets its answers while the Cnet traffic
// runs.
#include <gtest/gtest.h>

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/project_sketch.hpp"

namespace bench = velka::firmware_bench;

namespace {

// modbus_slave.vk2: Modbus on Serial1, station 7, 19200 baud, even parity;
// Cnet on Serial2, station 10 (0A), 9600 baud.
constexpr int kModbusStation = 7;
constexpr int kRegisters = 60;  // a write of 60 registers is a 129-byte request
constexpr int kFirstRegister = 3000;  // counter values C0..C59

std::string hex2(unsigned v) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

// Lets simulated time pass.
void let_time_pass(bench::Simulator& sim, unsigned ms) {
  const auto passed = sim.let_time_pass(ms);
  ASSERT_TRUE(passed.has_value()) << passed.error();
}

// Bytes from the Cnet line up to and including ETX; empty when nothing
// comes within the guard time.
std::string cnet_reply(bench::SerialPort& port) {
  auto got = port.read_until("\x03", std::chrono::seconds(30));
  return got ? *got : std::string();
}

// Rounds of a panel reading 60 words over Cnet while the master writes 60
// registers over Modbus; the number of Modbus writes answered.
int modbus_writes_answered(const velka::firmware_test::ProjectFirmware& fw, int rounds) {
  bench::SimulatorOptions options;
  options.elf = fw.elf;
  options.mcu = bench::simulator_mcu(fw.fqbn);
  auto sim = bench::Simulator::start(options);
  if (!sim) {
    ADD_FAILURE() << sim.error();
    return -1;
  }
  let_time_pass(*sim, 20);  // setup() opens the ports
  auto panel = bench::SerialPort::open(sim->uart_path(2));
  modbus_t* master = modbus_new_rtu(sim->uart_path(1).c_str(), 19200, 'E', 8, 1);
  if (!panel || master == nullptr || modbus_set_slave(master, kModbusStation) != 0 ||
      modbus_connect(master) != 0) {
    ADD_FAILURE() << "cannot open the channels";
    if (master) modbus_free(master);
    return -1;
  }
  // a guard against a slave that never answers, not a measured time
  modbus_set_response_timeout(master, 8, 0);

  // RSB of %DW0, 60 words: D0..D9 and beyond read 0; the reply is 251 bytes,
  // about 260 ms at 9600 baud, on top of the 30 ms of silence that end the
  // request.
  const std::string read_60_words = "\x05" "0ARSB04%DW0" + hex2(60) + "\x04";
  std::string expected_reply = "\x06" "0ARSB01" + hex2(120);
  for (int i = 0; i < 60; ++i) expected_reply += "0000";
  expected_reply += "\x03";

  int answered = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::uint16_t> values(kRegisters);
    for (int k = 0; k < kRegisters; ++k) values[k] = static_cast<std::uint16_t>(1000 * (round + 1) + k);
    (void)panel->write(read_60_words);
    let_time_pass(*sim, 5);  // the Cnet slave is collecting: loop() waits for it
    if (modbus_write_registers(master, kFirstRegister, kRegisters, values.data()) == kRegisters) {
      ++answered;
      std::vector<std::uint16_t> back(kRegisters);
      EXPECT_EQ(modbus_read_registers(master, kFirstRegister, kRegisters, back.data()), kRegisters)
          << modbus_strerror(errno);
      EXPECT_EQ(back, values);
    } else {
      EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);
    }
    EXPECT_EQ(cnet_reply(*panel), expected_reply);
    let_time_pass(*sim, 50);
  }
  modbus_close(master);
  modbus_free(master);
  auto stopped = sim->stop();
  EXPECT_TRUE(stopped.has_value()) << stopped.error();
  return answered;
}

TEST(TwoSlaves, LongModbusRequestsNeedTheBufferTheWarningSuggests) {
  auto project = velka::firmware_test::load_sample_project("modbus_slave");
  ASSERT_TRUE(project.has_value()) << project.error();
  const auto stored = velka::firmware_test::build_project("modbus_slave", *project);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(stored->warnings.size(), 2u);
  const auto* serial1 = stored->warnings[0].get_if<velkac::Warning::SlaveRxBufferTooSmall>();
  ASSERT_NE(serial1, nullptr);
  ASSERT_EQ(serial1->channel, 1);
  ASSERT_EQ(serial1->buffer, 64u);
  ASSERT_NE(serial1->suggested, 0u);

  // the stored 64 bytes: the request overflows the buffer, and nothing answers
  EXPECT_EQ(modbus_writes_answered(*stored, 2), 0);

  // Serial1 with the size the warning names (the core stand-in gives every
  // port the largest size chosen, so Serial2 gets it too)
  project->serial_buffers.serial1 = serial1->suggested;
  const auto enlarged = velka::firmware_test::build_project("modbus_slave_rx", *project);
  ASSERT_TRUE(enlarged.has_value()) << enlarged.error();
  EXPECT_EQ(enlarged->warnings.size(), 1u);  // the Cnet slave's buffer is still short of 260 bytes
  EXPECT_EQ(modbus_writes_answered(*enlarged, 3), 3);
}

}  // namespace
