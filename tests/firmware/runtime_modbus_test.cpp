// The Modbus RTU slave of the Modbus station sample, as the compiler entry
// generates it, in the simulator, with libmodbus as the master on the
// channel's pseudo-terminal while the station's ladder runs.
#include <gtest/gtest.h>

#include <modbus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/project_sketch.hpp"

namespace bench = velka::firmware_bench;

namespace {

// modbus_slave.vk2: Serial1, station 7, 19200 baud, even parity; P 64,
// M 40, D 10, C 100, T 4, R 4.
constexpr int kStation = 7;

const velka::firmware_test::ProjectFirmware& station_firmware() {
  static const auto built = velka::firmware_test::build_sample_project("modbus_slave");
  if (!built) {
    ADD_FAILURE() << built.error();
    static const velka::firmware_test::ProjectFirmware none{};
    return none;
  }
  return *built;
}

class ModbusSlave : public ::testing::Test {
protected:
  void SetUp() override {
    const auto& fw = station_firmware();
    ASSERT_FALSE(fw.elf.empty());
    ASSERT_EQ(fw.memory, (velkac::AreaSizes{.p = 64, .m = 40, .d = 10, .c = 100, .t = 4, .r = 4}));
    bench::SimulatorOptions options;
    options.elf = fw.elf;
    options.mcu = bench::simulator_mcu(fw.fqbn);
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    sim_.emplace(std::move(*sim));
    // the sketch's setup() opens the port
    ASSERT_NO_FATAL_FAILURE(let_time_pass(20));
    ctx_ = modbus_new_rtu(sim_->uart_path(1).c_str(), 19200, 'E', 8, 1);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(modbus_set_slave(ctx_, kStation), 0);
    ASSERT_EQ(modbus_connect(ctx_), 0) << modbus_strerror(errno);
    // Guards against a slave that never answers, not measured times: the
    // simulator runs at a small and varying fraction of real time (a few
    // hundredths on a loaded machine), so one exchange of some 30 ms on
    // the board can take seconds, and the bytes of an answer come apart.
    modbus_set_response_timeout(ctx_, 30, 0);
    modbus_set_byte_timeout(ctx_, 5, 0);
  }

  void TearDown() override {
    if (ctx_) {
      modbus_close(ctx_);
      modbus_free(ctx_);
    }
    if (sim_) {
      auto stopped = sim_->stop();
      ASSERT_TRUE(stopped.has_value()) << stopped.error();
      EXPECT_EQ(stopped->rfind("stopped quit", 0), 0u) << *stopped;
    }
  }

  std::uint8_t peek_byte(const char* symbol, std::size_t offset) {
    auto b = sim_->peek(symbol, offset, 1);
    EXPECT_TRUE(b.has_value()) << b.error();
    return b ? (*b)[0] : 0xEE;
  }

  std::vector<std::uint16_t> registers(int address, int count) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(count));
    EXPECT_EQ(modbus_read_registers(ctx_, address, count, out.data()), count) << modbus_strerror(errno);
    return out;
  }

  // Lets simulated time pass (the slave ends a frame after 10 ms of
  // silence), so two raw requests are not read as one.
  void let_time_pass(unsigned ms) {
    const auto passed = sim_->let_time_pass(ms);
    ASSERT_TRUE(passed.has_value()) << passed.error();
  }

  std::optional<bench::Simulator> sim_;
  modbus_t* ctx_ = nullptr;
};

TEST_F(ModbusSlave, CoilsAndRegistersMapOntoThePlcMemory) {
  // coils 0-999 are P, 1000-1999 M; registers 0-1999 pack them 16 to a word
  // (P20 is no pin, so the scan leaves it alone)
  ASSERT_EQ(modbus_write_bit(ctx_, 20, 1), 1) << modbus_strerror(errno);
  EXPECT_EQ(peek_byte("P", 20), 1);
  const std::uint8_t m_bits[3] = {1, 0, 1};
  ASSERT_EQ(modbus_write_bits(ctx_, 1000, 3, m_bits), 3) << modbus_strerror(errno);
  EXPECT_EQ(registers(1000, 1), std::vector<std::uint16_t>{0x0005});
  // M0 switches the pump: the rung drives P32 (register 2, bit 0) and its pin
  ASSERT_NO_FATAL_FAILURE(let_time_pass(5));
  EXPECT_EQ(registers(1, 2), (std::vector<std::uint16_t>{0x0010, 0x0001}));
  std::uint8_t bits[16] = {};
  ASSERT_EQ(modbus_read_bits(ctx_, 20, 16, bits), 16);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[1], 0);
  EXPECT_EQ(bits[12], 1);
  EXPECT_EQ(sim_->pin_level("D7").value_or(false), true);  // P32 is Arduino pin 38

  // the flow input P0 (PA0) counts up D0 while it is on
  ASSERT_TRUE(sim_->set_pin("A0", true).has_value());
  ASSERT_NO_FATAL_FAILURE(let_time_pass(5));
  EXPECT_EQ(registers(0, 1), std::vector<std::uint16_t>{0x0001});
  const std::uint16_t d0 = registers(2000, 1).at(0);
  ASSERT_NO_FATAL_FAILURE(let_time_pass(5));
  EXPECT_GT(registers(2000, 1).at(0), d0);
  ASSERT_TRUE(sim_->set_pin("A0", false).has_value());

  // registers 2000-2999 are D, coils 2000-2999 their bits
  ASSERT_EQ(modbus_write_register(ctx_, 2003, 0x1234), 1) << modbus_strerror(errno);
  ASSERT_EQ(modbus_write_bit(ctx_, 2000 + 16 * 3 + 15, 1), 1) << modbus_strerror(errno);
  EXPECT_EQ(registers(2003, 1), std::vector<std::uint16_t>{0x9234});
  // with 10 D words, 2008-2011 read D8, D9, 0, 0 and cannot be written
  EXPECT_EQ(registers(2008, 4), (std::vector<std::uint16_t>{0, 0, 0, 0}));
  const std::uint16_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(modbus_write_registers(ctx_, 2008, 4, four), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(registers(2008, 2), (std::vector<std::uint16_t>{0, 0}));

  // 3000-3999 counters, 4000-4999 timers: values and done bits
  ASSERT_TRUE(sim_->poke_i16("C", 1, -7).has_value());
  ASSERT_TRUE(sim_->poke("_t_done", 2, {1}).has_value());
  std::uint16_t c1 = 0;
  ASSERT_EQ(modbus_read_input_registers(ctx_, 3001, 1, &c1), 1);
  EXPECT_EQ(c1, 0xFFF9);
  std::uint8_t done = 0;
  ASSERT_EQ(modbus_read_input_bits(ctx_, 4002, 1, &done), 1);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(modbus_write_register(ctx_, 4001, 250), 1);
  std::vector<std::uint8_t> t = sim_->peek("T", 2, 2).value_or(std::vector<std::uint8_t>{});
  EXPECT_EQ(t, (std::vector<std::uint8_t>{250, 0}));

  // 5000 + 2k and 5001 + 2k are the low and high halves of R[k]
  const std::uint16_t ten[2] = {0x0000, 0x4120};
  ASSERT_EQ(modbus_write_registers(ctx_, 5002, 2, ten), 2) << modbus_strerror(errno);
  ASSERT_EQ(modbus_write_register(ctx_, 5003, 0x3FC0), 1);
  EXPECT_EQ(registers(5002, 2), (std::vector<std::uint16_t>{0x0000, 0x3FC0}));

  // a packed register that straddles the end of M takes zeros beyond it
  ASSERT_EQ(modbus_write_register(ctx_, 1002, 0x00FF), 1) << modbus_strerror(errno);
  EXPECT_EQ(modbus_write_register(ctx_, 1002, 0x0100), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(registers(1002, 1), std::vector<std::uint16_t>{0x00FF});
  EXPECT_EQ(modbus_write_register(ctx_, 4, 0), -1);  // P64 does not exist
  EXPECT_EQ(errno, EMBXILADD);
}

TEST_F(ModbusSlave, ExceptionsForFunctionsAddressesAndQuantities) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> request;  // without station and CRC
    int exception;                      // 0: a normal answer
  };
  const std::vector<Case> cases = {
      {"unsupported function", {0x2B, 0x0E, 0x01, 0x00, 0x00}, 1},
      {"read at 5998 x 2", {0x03, 0x17, 0x6E, 0x00, 0x02}, 0},
      {"read at 5998 x 3", {0x03, 0x17, 0x6E, 0x00, 0x03}, 2},
      {"read 126 registers", {0x03, 0x00, 0x00, 0x00, 0x7E}, 3},
      {"coil 4999", {0x01, 0x13, 0x87, 0x00, 0x01}, 0},
      {"coil 5000", {0x01, 0x13, 0x88, 0x00, 0x01}, 2},
      {"2001 coils", {0x01, 0x00, 0x00, 0x07, 0xD1}, 3},
      {"coil value 0x0001", {0x05, 0x00, 0x00, 0x00, 0x01}, 3},
      {"coil value 0x00FF", {0x05, 0x00, 0x00, 0x00, 0xFF}, 3},
      {"coil byte count off", {0x0F, 0x00, 0x00, 0x00, 0x09, 0x01, 0xFF}, 3},
      {"coil frame one byte long", {0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0xFF, 0x00}, 3},
      {"register byte count off", {0x10, 0x07, 0xD0, 0x00, 0x01, 0x03, 0x00, 0x01}, 3},
      {"register 6000", {0x06, 0x17, 0x70, 0x00, 0x01}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> raw = {kStation};
    raw.insert(raw.end(), c.request.begin(), c.request.end());
    ASSERT_GT(modbus_send_raw_request(ctx_, raw.data(), static_cast<int>(raw.size())), 0);
    std::uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    const int n = modbus_receive_confirmation(ctx_, reply);
    ASSERT_GT(n, 0) << modbus_strerror(errno);
    EXPECT_EQ(reply[0], kStation);
    if (c.exception == 0) {
      EXPECT_EQ(reply[1], c.request[0]);
    } else {
      EXPECT_EQ(n, 5);
      EXPECT_EQ(reply[1], c.request[0] | 0x80);
      EXPECT_EQ(reply[2], c.exception);
    }
  }
}

TEST_F(ModbusSlave, OtherStationsAndBadChecksumsGetNoAnswer) {
  const int fd = modbus_get_socket(ctx_);
  // station 8, a request for us with its CRC damaged, one shorter than 8 bytes
  auto crc16 = [](const std::vector<std::uint8_t>& b) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : b) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k)
        crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
  };
  std::vector<std::vector<std::uint8_t>> frames = {
      {8, 0x03, 0x07, 0xD1, 0x00, 0x01}, {kStation, 0x03, 0x07, 0xD0, 0x00, 0x01}, {kStation, 0x2B, 0x0E, 0x01, 0x00}};
  for (auto& frame : frames) {
    const std::uint16_t crc = crc16(frame);
    frame.push_back(crc & 0xFF);
    frame.push_back(crc >> 8);
  }
  frames[1].back() ^= 0x01;
  for (const auto& frame : frames) {
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    let_time_pass(100);
  }
  // the next answer on the line is the one to a good request: nothing came
  // back for the two before it
  ASSERT_EQ(modbus_write_register(ctx_, 2001, 77), 1) << modbus_strerror(errno);
  EXPECT_EQ(registers(2001, 1), std::vector<std::uint16_t>{77});
}

}  // namespace
