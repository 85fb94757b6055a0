// The generated Cnet slave in the simulator, against a master written here
// from the frame tables: ENQ, station, command, ..., EOT and an optional
// BCC; replies ACK or NAK, station, command, ..., ETX and the optional BCC.
#include <gtest/gtest.h>

#include <velkac/runtime/comm.hpp>
#include <velkac/runtime/runtime.hpp>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "firmware_bench/bench.hpp"

namespace bench = velka::firmware_bench;
namespace rt = velkac::runtime;

namespace {

constexpr rt::AreaCounts kCounts{.p = 16, .m = 200, .t = 4, .c = 4, .d = 10, .r = 4};
const std::string kFqbn = "velka:avr:plc2560";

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

class Pty {
public:
  explicit Pty(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ >= 0) {
      termios raw{};
      tcgetattr(fd_, &raw);
      cfmakeraw(&raw);
      tcsetattr(fd_, TCSANOW, &raw);
    }
  }
  ~Pty() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  // Bytes up to and including ETX, then `extra` more; empty when nothing
  // comes within the guard time.
  std::string reply(std::size_t extra) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t etx = std::string::npos;
    for (;;) {
      if (etx == std::string::npos) etx = buffer_.find('\x03');
      if (etx != std::string::npos && buffer_.size() >= etx + 1 + extra) {
        std::string out = buffer_.substr(0, etx + 1 + extra);
        buffer_.erase(0, etx + 1 + extra);
        return out;
      }
      if (std::chrono::steady_clock::now() > give_up) return {};
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
      char chunk[512];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  const std::string& pending() const { return buffer_; }

private:
  int fd_ = -1;
  std::string buffer_;
};

std::expected<std::filesystem::path, std::string> build_slave() {
  const auto dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" /
                   ("runtime_cnet-" + std::to_string(::getpid())) / "runtime_cnet";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(
      std::filesystem::path(VELKA_SOURCE_DIR) / "tests/firmware/runtime_sketches/runtime_cnet/runtime_cnet.ino",
      dir / "runtime_cnet.ino");
  velkac::CommChannel channel;
  channel.protocol = velkac::CommProtocol::CnetSlave;
  channel.slave_id = 31;
  channel.baud = 19200;
  rt::HeaderOptions header;
  header.counts = kCounts;
  std::string h = rt::emit_runtime_header(header);
  h.insert(rt::find_runtime_header_endif(h).value(), "void _cnet1_poll(void);\n\n");
  rt::SourceOptions source;
  source.counts = kCounts;
  auto slave = rt::emit_cnet_slave(1, channel, {16, 200, 10, 4, 4, 4});
  if (!slave) return std::unexpected(slave.error());
  std::ofstream(dir / "velka_runtime.h", std::ios::binary) << h;
  std::ofstream(dir / "velka_runtime.cpp", std::ios::binary) << rt::emit_runtime_source(source) << "\n" << *slave;
  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.fqbn = kFqbn;
  auto built = bench::build_sketch(request);
  std::error_code ignored;
  std::filesystem::remove_all(dir.parent_path(), ignored);  // the build lives in the cache
  if (!built) return std::unexpected(built.error().message + "\n" + built.error().messages);
  return built->elf;
}

// Lets simulated time pass (the slave ends a frame after 30 ms of silence),
// so two requests are not read as one.
void let_time_pass(bench::Simulator& sim, unsigned ms) {
  const auto t0 = sim.command("time");
  ASSERT_TRUE(t0.has_value());
  for (;;) {
    const auto t = sim.command("time");
    ASSERT_TRUE(t.has_value());
    if (std::stoul(*t) >= std::stoul(*t0) + ms) return;
  }
}

struct Exchange {
  std::string name;
  std::string body;      // between ENQ and EOT
  std::string expected;  // the reply without its BCC; empty: no reply at all
};

TEST(CnetSlave, AnswersItsFrameTables) {
  auto elf = build_slave();
  ASSERT_TRUE(elf.has_value()) << elf.error();
  bench::SimulatorOptions options;
  options.elf = *elf;
  options.mcu = bench::simulator_mcu(kFqbn);
  auto sim = bench::Simulator::start(options);
  ASSERT_TRUE(sim.has_value()) << sim.error();
  {
    auto console = bench::SerialPort::open(sim->uart_path(0));
    ASSERT_TRUE(console.has_value()) << console.error();
    ASSERT_TRUE(console->read_until("ready\r\n").has_value());
  }
  Pty line(sim->uart_path(1));
  ASSERT_TRUE(line.ok());

  const std::string d8_to_11 = "04%DW804";
  const std::vector<Exchange> exchanges = {
      {"individual write", "1FWSS0104%DW11234", ack("1FWSS")},
      {"individual read", "1FRSS0104%DW1", ack("1FRSS01021234")},
      {"lower case carries a BCC both ways", "1FrSS0104%DW1", ack("1FrSS01021234")},
      {"station compared as a number", "1FwSS0204%MX10105%MX1201", ack("1FwSS")},
      {"bits read back", "1FRSS0204%MX105%MX12", ack("1FRSS0201010101")},
      {"blocks of different types", "1FRSS0204%MW004%DD0", nak("1FRSS", "1332")},
      {"blocks of the same type", "1FRSS0204%MW004%DW1", ack("1FRSS02020002021234")},
      {"%MW12 packs M120 to M129", "1FWSS0105%MW1203FF", ack("1FWSS")},
      {"%MW12 reads ten bits", "1FRSS0105%MW12", ack("1FRSS010203FF")},
      {"%MW12 ignores bits 10 to 15", "1FWSS0105%MW12FC00", ack("1FWSS")},
      {"%MW12 cleared", "1FRSS0105%MW12", ack("1FRSS01020000")},
      {"%DB3 is the high byte of D1", "1FRSS0104%DB3", ack("1FRSS010112")},
      {"%DB3 write keeps the low byte", "1FWSS0104%DB3AB", ack("1FWSS")},
      {"D1 after the byte write", "1FRSS0104%DW1", ack("1FRSS0102AB34")},
      {"D8 and D9 written", "1FWSB04%DW80200080009", ack("1FWSB")},
      {"a read past D9 answers zeros", "1FRSB" + d8_to_11, ack("1FRSB010800080009" "0000" "0000")},
      {"a write past D9 is refused", "1FWSB" + d8_to_11 + "1111222233334444", nak("1FWSB", "7132")},
      {"nothing of a refused write is stored", "1FWSS0204%DW1555505%DW109999", nak("1FWSS", "7132")},
      {"D1 unchanged", "1FRSS0104%DW1", ack("1FRSS0102AB34")},
      {"61 words", "1FRSB04%DW03D", nak("1FRSB", "1232")},
      {"31 double words", "1FRSB04%DD01F", nak("1FRSB", "1232")},
      {"address above 65535", "1FRSS0108%DW65536", nak("1FRSS", "7132")},
      {"hex letter in the address", "1FRSS0104%DWA", nak("1FRSS", "7132")},
      {"other character in the address", "1FRSS0105%DW1x", nak("1FRSS", "0011")},
      {"no P over Cnet", "1FRSS0104%PW0", nak("1FRSS", "1132")},
      {"type L", "1FRSS0104%ML0", nak("1FRSS", "1132")},
      {"type Q", "1FRSS0104%MQ0", nak("1FRSS", "0007")},
      {"more write data than elements", "1FWSS0104%DW111112222", nak("1FWSS", "1234")},
      {"less write data than elements", "1FWSS0104%DW111", nak("1FWSS", "1432")},
      {"block count 0", "1FRSS0004%DW1", nak("1FRSS", "0003")},
      {"monitor number 16", "1FX10RSS0104%DW1", nak("1FX10", "0290")},
      {"monitor 0F not registered", "1FY0F", nak("1FY0F", "0090")},
      {"monitor 01 registered", "1FX01RSS0204%DW105%MX12", ack("1FX01")},
      {"monitor 01 runs", "1FY01", ack("1FY0102" "02AB34" "0101")},
      {"a byte after the Y number", "1FY01Z", nak("1FY01", "1234")},
      {"a bad registration clears the slot", "1FX01RSS0104%PW0", nak("1FX01", "1132")},
      {"monitor 01 gone", "1FY01", nak("1FY01", "0090")},
      {"continuous monitor", "1FX0ARSB04%DW802", ack("1FX0A")},
      {"continuous monitor runs", "1Fy0A", ack("1Fy0A" "0400080009")},
      {"other station", "20RSS0104%DW1", ""},
      {"station not hex", "1GRSS0104%DW1", ""},
      {"unknown command", "1FQSS0104%DW1", ""},
  };
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.name);
    const bool bcc = e.body[2] >= 'a' && e.body[2] <= 'z';
    line.write(request(e.body, bcc));
    if (e.expected.empty()) {
      // no answer: the next reply on the line belongs to a good request
      let_time_pass(*sim, 100);
      line.write(request("1FRSS0104%DW9", false));
      EXPECT_EQ(line.reply(0), ack("1FRSS01020009"));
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
  std::string damaged = request("1FrSS0104%DW1", true);
  damaged.back() = damaged.back() == '0' ? '1' : '0';
  line.write(damaged);
  let_time_pass(*sim, 100);
  line.write(request("1FRSS0104%DW9", false));
  EXPECT_EQ(line.reply(0), ack("1FRSS01020009"));
  EXPECT_TRUE(line.pending().empty());

  auto stopped = sim->stop();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
}

}  // namespace
