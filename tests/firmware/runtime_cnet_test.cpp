// The Cnet slave of the Modbus station sample (its operator-panel channel),
// as the compiler entry generates it, in the simulator, against a master
// written here from the frame tables: ENQ, station, command, ..., EOT and an
// optional BCC; replies ACK or NAK, station, command, ..., ETX and the
// optional BCC.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/project_sketch.hpp"

namespace bench = velka::firmware_bench;

namespace {

std::string hex2(unsigned v) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

unsigned byte_sum(const std::string& s) {
  unsigned sum = 0;
  for (unsigned char c : s) sum += c;
  return sum & 0xFF;
}

// A request: ENQ, the body, EOT, and the BCC when the command is lower case.
std::string request(const std::string& body, bool bcc) {
  std::string frame = "\x05" + body + "\x04";
  if (bcc) frame += hex2(byte_sum(frame));
  return frame;
}

std::string ack(const std::string& body) { return "\x06" + body + "\x03"; }
std::string nak(const std::string& prefix, const std::string& code) { return "\x15" + prefix + code + "\x03"; }

// The channel's serial line, read into replies.
class Pty {
public:
  explicit Pty(const std::string& path) : port_(bench::SerialPort::open(path)) {}
  bool ok() const { return port_.has_value(); }
  void write(const std::string& bytes) { (void)port_->write(bytes); }
  // Bytes up to and including ETX, then `extra` more; empty when nothing
  // comes within the guard time (real time: one exchange of some 70 ms on
  // the board takes seconds in a simulator on a loaded machine).
  std::string reply(std::size_t extra) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t etx = std::string::npos;
    for (;;) {
      if (etx == std::string::npos) etx = buffer_.find('\x03');
      if (etx != std::string::npos && buffer_.size() >= etx + 1 + extra) {
        std::string out = buffer_.substr(0, etx + 1 + extra);
        buffer_.erase(0, etx + 1 + extra);
        return out;
      }
      if (std::chrono::steady_clock::now() > give_up) return {};
      if (auto got = port_->read_some(std::chrono::milliseconds(100))) buffer_ += *got;
    }
  }
  const std::string& pending() const { return buffer_; }

private:
  std::expected<bench::SerialPort, std::string> port_;
  std::string buffer_;
};

// Lets simulated time pass (the slave ends a frame after 30 ms of silence),
// so two requests are not read as one.
void let_time_pass(bench::Simulator& sim, unsigned ms) {
  const auto passed = sim.let_time_pass(ms);
  ASSERT_TRUE(passed.has_value()) << passed.error();
}

struct Exchange {
  std::string name;
  std::string body;      // between ENQ and EOT
  std::string expected;  // the reply without its BCC; empty: no reply at all
};

TEST(CnetSlave, AnswersItsFrameTables) {
  // modbus_slave.vk2: Cnet on Serial2, station 10, 9600 baud; M 40, D 10
  const auto fw = velka::firmware_test::build_sample_project("modbus_slave");
  ASSERT_TRUE(fw.has_value()) << fw.error();
  ASSERT_EQ(fw->memory.m, 40u);
  ASSERT_EQ(fw->memory.d, 10u);
  bench::SimulatorOptions options;
  options.elf = fw->elf;
  options.mcu = bench::simulator_mcu(fw->fqbn);
  auto sim = bench::Simulator::start(options);
  ASSERT_TRUE(sim.has_value()) << sim.error();
  let_time_pass(*sim, 20);  // setup() opens the port
  Pty line(sim->uart_path(2));
  ASSERT_TRUE(line.ok());

  const std::string d8_to_11 = "04%DW804";
  const std::vector<Exchange> exchanges = {
      {"individual write", "0AWSS0104%DW11234", ack("0AWSS")},
      {"individual read", "0ARSS0104%DW1", ack("0ARSS01021234")},
      {"lower case carries a BCC both ways", "0ArSS0104%DW1", ack("0ArSS01021234")},
      {"station compared as a number", "0awSS0204%MX10105%MX1201", ack("0AwSS")},
      {"bits read back", "0ARSS0204%MX105%MX12", ack("0ARSS0201010101")},
      {"blocks of different types", "0ARSS0204%MW004%DD0", nak("0ARSS", "1332")},
      {"blocks of the same type", "0ARSS0204%MW004%DW1", ack("0ARSS02020002021234")},
      {"%MW2 packs M20 to M29", "0AWSS0104%MW203FF", ack("0AWSS")},
      {"%MW2 reads ten bits", "0ARSS0104%MW2", ack("0ARSS010203FF")},
      {"%MW2 ignores bits 10 to 15", "0AWSS0104%MW2FC00", ack("0AWSS")},
      {"%MW2 cleared", "0ARSS0104%MW2", ack("0ARSS01020000")},
      {"%MW3 is the last group of M", "0AWSS0104%MW303FF", ack("0AWSS")},
      {"%MW4 starts past M39", "0AWSS0104%MW403FF", nak("0AWSS", "7132")},
      {"%MW3 reads M30 to M39", "0ARSS0104%MW3", ack("0ARSS010203FF")},
      {"%DB3 is the high byte of D1", "0ARSS0104%DB3", ack("0ARSS010112")},
      {"%DB3 write keeps the low byte", "0AWSS0104%DB3AB", ack("0AWSS")},
      {"D1 after the byte write", "0ARSS0104%DW1", ack("0ARSS0102AB34")},
      {"D8 and D9 written", "0AWSB04%DW80200080009", ack("0AWSB")},
      {"a read past D9 answers zeros", "0ARSB" + d8_to_11, ack("0ARSB010800080009" "0000" "0000")},
      {"a write past D9 is refused", "0AWSB" + d8_to_11 + "1111222233334444", nak("0AWSB", "7132")},
      {"nothing of a refused write is stored", "0AWSS0204%DW1555505%DW109999", nak("0AWSS", "7132")},
      {"D1 unchanged", "0ARSS0104%DW1", ack("0ARSS0102AB34")},
      {"61 words", "0ARSB04%DW03D", nak("0ARSB", "1232")},
      {"31 double words", "0ARSB04%DD01F", nak("0ARSB", "1232")},
      {"address above 65535", "0ARSS0108%DW65536", nak("0ARSS", "7132")},
      {"hex letter in the address", "0ARSS0104%DWA", nak("0ARSS", "7132")},
      {"other character in the address", "0ARSS0105%DW1x", nak("0ARSS", "0011")},
      {"no P over Cnet", "0ARSS0104%PW0", nak("0ARSS", "1132")},
      {"type L", "0ARSS0104%ML0", nak("0ARSS", "1132")},
      {"type Q", "0ARSS0104%MQ0", nak("0ARSS", "0007")},
      {"more write data than elements", "0AWSS0104%DW111112222", nak("0AWSS", "1234")},
      {"less write data than elements", "0AWSS0104%DW111", nak("0AWSS", "1432")},
      {"block count 0", "0ARSS0004%DW1", nak("0ARSS", "0003")},
      {"monitor number 16", "0AX10RSS0104%DW1", nak("0AX10", "0290")},
      {"monitor 0F not registered", "0AY0F", nak("0AY0F", "0090")},
      {"monitor 01 registered", "0AX01RSS0204%DW105%MX12", ack("0AX01")},
      {"monitor 01 runs", "0AY01", ack("0AY0102" "02AB34" "0101")},
      {"a byte after the Y number", "0AY01Z", nak("0AY01", "1234")},
      {"a bad registration clears the slot", "0AX01RSS0104%PW0", nak("0AX01", "1132")},
      {"monitor 01 gone", "0AY01", nak("0AY01", "0090")},
      {"continuous monitor", "0AX0ARSB04%DW802", ack("0AX0A")},
      {"continuous monitor runs", "0Ay0A", ack("0Ay0A" "0400080009")},
      {"other station", "0BRSS0104%DW1", ""},
      {"station not hex", "1GRSS0104%DW1", ""},
      {"unknown command", "0AQSS0104%DW1", ""},
  };
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.name);
    const bool bcc = e.body[2] >= 'a' && e.body[2] <= 'z';
    line.write(request(e.body, bcc));
    if (e.expected.empty()) {
      // no answer: the next reply on the line belongs to a good request
      let_time_pass(*sim, 100);
      line.write(request("0ARSS0104%DW9", false));
      EXPECT_EQ(line.reply(0), ack("0ARSS01020009"));
      continue;
    }
    const std::string reply = line.reply(bcc ? 2 : 0);
    const std::string body = reply.substr(0, reply.size() - (bcc ? 2 : 0));
    EXPECT_EQ(body, e.expected);
    if (bcc && reply.size() >= 2) {
      EXPECT_EQ(reply.substr(reply.size() - 2), hex2(byte_sum(body)));
    }
  }

  // a lower-case request with a wrong BCC gets no answer
  std::string damaged = request("0ArSS0104%DW1", true);
  damaged.back() = damaged.back() == '0' ? '1' : '0';
  line.write(damaged);
  let_time_pass(*sim, 100);
  line.write(request("0ARSS0104%DW9", false));
  EXPECT_EQ(line.reply(0), ack("0ARSS01020009"));
  EXPECT_TRUE(line.pending().empty());

  auto stopped = sim->stop();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
}

}  // namespace
