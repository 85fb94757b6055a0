// EEPROM retention on the simulated board: the retention sample project
// goes through the compiler entry, is built once, and then runs several
// times over one EEPROM file. Values survive a restart (option 1); a power
// failure (option 2) switches the outputs off, saves everything and runs no
// further scan until the watchdog restarts the board; damaged data or a
// damaged footer is never restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <velkac/board/checks.hpp>
#include <velkac/codegen/retention.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/project/project.hpp>
#include <velkac/sketch/entry.hpp>

#include "firmware_bench/bench.hpp"

namespace velkac {
namespace {

namespace bench = velka::firmware_bench;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Board pins of the sample (plc2560): P0 part sensor on 22 (PA0), P1 reset
// on 23 (PA1), P2 run switch on 24 (PA2), P32 conveyor on 38 (PD7), P33
// batch lamp on 39 (PG2); the power sense input is pin 9 (PH6).
constexpr const char* kSensor = "A0";
constexpr const char* kRun = "A2";
constexpr const char* kConveyor = "D7";
constexpr const char* kLamp = "G2";
constexpr const char* kPower = "H6";

class SimBoard {
 public:
  explicit SimBoard(bench::Simulator sim) : sim_(std::move(sim)) {}
  bench::Simulator& sim() { return sim_; }

  // Simulated milliseconds; a simulator that no longer answers reads as
  // the end of time, so that every wait ends.
  double now() {
    auto t = sim_.command("time");
    return t ? std::stod(*t) : 1e300;
  }
  // Lets `ms` of simulated time pass.
  void run_for(double ms) {
    const double until = now() + ms;
    while (now() < until) {
    }
  }
  std::string pin(const char* name) {
    auto reply = sim_.command(std::string("get-pin ") + name);
    return reply ? *reply : reply.error();
  }
  void input(const char* name, bool level) {
    ASSERT_TRUE(sim_.set_pin(name, level).has_value()) << name;
    run_for(5);  // a few scans see it
  }
  // A word of C or D, where the runtime keeps the area.
  static std::string storage(const char* area) { return std::string(area) == "D" ? "velka_d_storage" : area; }
  std::int32_t word(const char* area, std::size_t index) {
    auto bytes = sim_.peek(storage(area), 2 * index, 2);
    if (!bytes) return -1000000;
    return static_cast<std::int16_t>((*bytes)[0] | ((*bytes)[1] << 8));
  }
  void set_word(const char* area, std::size_t index, std::int16_t value) {
    const auto raw = static_cast<std::uint16_t>(value);
    ASSERT_TRUE(sim_.poke(storage(area), 2 * index, {static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8)}));
  }
  std::uint64_t resets() {
    auto reply = sim_.command("resets");
    return reply ? std::stoull(*reply) : 0;
  }
  void pulse_sensor() {
    input(kSensor, true);
    input(kSensor, false);
  }

 private:
  bench::Simulator sim_;
};

// The footer the generated code writes for these settings and this image.
void expect_valid_footer(const std::vector<std::uint8_t>& e, const RetainConfig& retain) {
  ASSERT_EQ(e.size(), 4096u);
  EXPECT_EQ(e[4088] | (e[4089] << 8), kRetainFooterMagic);
  const std::uint32_t sig = static_cast<std::uint32_t>(e[4090]) | (static_cast<std::uint32_t>(e[4091]) << 8) |
                            (static_cast<std::uint32_t>(e[4092]) << 16) | (static_cast<std::uint32_t>(e[4093]) << 24);
  EXPECT_EQ(sig, retain_layout_signature(retain));
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 2; ++i) sum = static_cast<std::uint16_t>(sum + e[0 + i]);    // C0
  for (std::size_t i = 0; i < 4; ++i) sum = static_cast<std::uint16_t>(sum + e[16 + i]);   // D0..1
  sum = static_cast<std::uint16_t>(sum + e[32]);                                          // M0..7
  EXPECT_EQ(e[4094] | (e[4095] << 8), sum);
}

struct Firmware {
  Project project;
  fs::path dir;
  fs::path elf;
  std::string mcu;
};

// The retention sample, its retention settings changed by `adjust`, through
// the compiler entry and the Arduino tools into `folder`.
void build_sample(const std::string& folder, void (*adjust)(RetainConfig&), std::optional<Firmware>& result) {
  const fs::path root(VELKA_SOURCE_DIR);
  auto project = load_project_toml(read_file(root / "tests" / "projects" / "retention.vk2"));
  ASSERT_TRUE(project.has_value()) << localize_project_file_error(project.error(), 1);
  if (adjust) adjust(project->retain);
  auto board = load_board(root / "boards" / (project->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  auto out = sketch::generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
  ASSERT_TRUE(out.has_value()) << to_string(out.error());

  const fs::path dir = fs::path(VELKA_BINARY_DIR) / "firmware-test" / "codegen-retention" / folder / "batch";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir);
  for (const auto& [name, text] : out->files) std::ofstream(dir / name, std::ios::binary) << text;
  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.main_file = "batch.ino";
  request.fqbn = build_board_fqbn(*board, nullptr, project->serial_buffers);
  auto built = bench::build_sketch(request);
  ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
  result = Firmware{std::move(*project), dir, built->elf, bench::simulator_mcu(request.fqbn)};
}

std::optional<SimBoard> start_board(const Firmware& firmware, const fs::path& image,
                                    std::vector<std::string> extra = {}) {
  bench::SimulatorOptions options;
  options.elf = firmware.elf;
  options.mcu = firmware.mcu;
  options.eeprom = image;
  options.extra_args = {"--pin", std::string(kPower) + "=1"};
  options.extra_args.insert(options.extra_args.end(), extra.begin(), extra.end());
  auto sim = bench::Simulator::start(options);
  if (!sim) {
    ADD_FAILURE() << sim.error();
    return std::nullopt;
  }
  std::optional<SimBoard> b(std::in_place, std::move(*sim));
  b->run_for(30);  // set-up done, first scans
  return b;
}

TEST(CodegenRetentionFirmware, KeepsValuesAndShutsDownOnPowerFailure) {
  std::optional<Firmware> firmware;
  build_sample("power-sense", nullptr, firmware);
  ASSERT_TRUE(firmware.has_value());
  const std::optional<Project> project = firmware->project;
  const fs::path dir = firmware->dir;
  const fs::path eeprom = dir.parent_path() / "eeprom.bin";
  auto start = [&](const fs::path& image) { return start_board(*firmware, image); };

  // 1. Blank EEPROM: nothing restored, the sketch's default batch size.
  {
    auto started = start(eeprom);
    ASSERT_TRUE(started.has_value());
    SimBoard& b = *started;
    EXPECT_EQ(b.word("C", 0), 0);
    EXPECT_EQ(b.word("D", 0), 12);
    b.input(kRun, true);
    EXPECT_EQ(b.pin(kConveyor), "1 out");
    for (int i = 0; i < 3; ++i) b.pulse_sensor();
    EXPECT_EQ(b.word("C", 0), 3);
    b.set_word("D", 0, 5);      // the operator shortens the batch
    b.set_word("D", 1, 1234);  // a second kept word
    b.run_for(10);
    ASSERT_TRUE(b.sim().stop().has_value());
  }
  std::vector<std::uint8_t> saved = read_bytes(eeprom);
  ASSERT_EQ(saved.size(), 4096u);
  EXPECT_EQ(saved[0], 3);
  EXPECT_EQ(saved[1], 0);
  EXPECT_EQ(saved[16], 5);
  EXPECT_EQ(saved[18], 1234 & 0xFF);  // D1: low byte first
  EXPECT_EQ(saved[19], 1234 >> 8);
  expect_valid_footer(saved, project->retain);

  // 2. Restart: everything back. Then a power failure mid-run.
  {
    auto started = start(eeprom);
    ASSERT_TRUE(started.has_value());
    SimBoard& b = *started;
    EXPECT_EQ(b.word("C", 0), 3);
    EXPECT_EQ(b.word("D", 0), 5);
    EXPECT_EQ(b.word("D", 1), 1234);
    b.input(kRun, true);
    b.pulse_sensor();
    EXPECT_EQ(b.word("C", 0), 4);
    EXPECT_EQ(b.pin(kConveyor), "1 out");

    ASSERT_TRUE(b.sim().set_pin(kPower, false).has_value());
    b.run_for(40);  // past the 20 ms debounce
    EXPECT_EQ(b.pin(kConveyor), "0 out");
    // Held by the supercapacitor: no scan runs, the counter stays.
    b.pulse_sensor();
    b.pulse_sensor();
    EXPECT_EQ(b.word("C", 0), 4);
    EXPECT_EQ(b.pin(kConveyor), "0 out");
    ASSERT_TRUE(b.sim().command("eeprom-save").has_value());
    const std::vector<std::uint8_t> image = read_bytes(eeprom);
    ASSERT_EQ(image.size(), 4096u);
    EXPECT_EQ(image[0], 4);
    expect_valid_footer(image, project->retain);

    // The supply returns: no rung runs again (the conveyor stays off)
    // until the watchdog has restarted the board, once.
    const std::uint64_t resets = b.resets();
    ASSERT_TRUE(b.sim().set_pin(kPower, true).has_value());
    // The simulator runs on between two commands: a pin read counts only
    // when the reset count after it is still the old one, else the
    // restarted program may already have driven the pin.
    const double limit = b.now() + 1000;
    bool driven = false;
    while (b.now() < limit) {
      const bool high = b.pin(kConveyor) == "1 out";
      if (b.resets() != resets) break;
      driven = driven || high;
    }
    EXPECT_FALSE(driven);
    ASSERT_EQ(b.resets(), resets + 1);
    b.run_for(300);
    EXPECT_EQ(b.resets(), resets + 1);  // no reset loop after the watchdog reset
    EXPECT_EQ(b.word("C", 0), 4);
    EXPECT_EQ(b.pin(kConveyor), "1 out");
    // The fifth part completes the batch: the latch M0 stops the conveyor.
    b.pulse_sensor();
    EXPECT_EQ(b.pin(kConveyor), "0 out");
    EXPECT_EQ(b.pin(kLamp), "1 out");
    ASSERT_TRUE(b.sim().stop().has_value());
  }
  saved = read_bytes(eeprom);
  expect_valid_footer(saved, project->retain);
  EXPECT_EQ(saved[0], 5);
  EXPECT_EQ(saved[32], 0x01);  // M0 in bit 0

  // 3. The latch survives as well: lamp on, conveyor held off at once.
  {
    auto started = start(eeprom);
    ASSERT_TRUE(started.has_value());
    SimBoard& b = *started;
    b.input(kRun, true);
    EXPECT_EQ(b.pin(kLamp), "1 out");
    EXPECT_EQ(b.pin(kConveyor), "0 out");
    ASSERT_TRUE(b.sim().stop().has_value());
  }

  // 4. One damaged byte, in the data or in the footer: nothing restored.
  for (const std::size_t offset : {std::size_t{16}, std::size_t{4088}, std::size_t{4092}, std::size_t{4095}}) {
    SCOPED_TRACE(offset);
    std::vector<std::uint8_t> damaged = saved;
    damaged[offset] ^= 0x01;
    const fs::path image = dir.parent_path() / ("damaged-" + std::to_string(offset) + ".bin");
    write_bytes(image, damaged);
    auto started = start(image);
    ASSERT_TRUE(started.has_value());
    SimBoard& b = *started;
    EXPECT_EQ(b.word("C", 0), 0);
    EXPECT_EQ(b.word("D", 0), 12);
    EXPECT_EQ(b.word("D", 1), 0);
    ASSERT_TRUE(b.sim().stop().has_value());
  }
}

// Power-fail detection watching pin 0, the receive line of Serial: with the
// line modelled on the pin, the idle line keeps the board running, and the
// first bytes from the monitoring port shut it down. This is why option 2
// without a power-sense pin of its own is refused.
TEST(CodegenRetentionFirmware, PowerSenseOnTheSerialReceiveLineTripsOnTraffic) {
  std::optional<Firmware> firmware;
  build_sample("rx0", [](RetainConfig& r) { r.power_pin = 0; r.detect_ms = 0; }, firmware);
  ASSERT_TRUE(firmware.has_value());
  auto started = start_board(*firmware, firmware->dir.parent_path() / "eeprom.bin", {"--uart-rx-line"});
  ASSERT_TRUE(started.has_value());
  SimBoard& b = *started;
  b.input(kRun, true);
  b.run_for(50);
  EXPECT_EQ(b.pin(kConveyor), "1 out");
  auto port = bench::SerialPort::open(b.sim().uart_path(0));
  ASSERT_TRUE(port.has_value()) << port.error();
  // Traffic as the studio sends it, in short bursts, for at most 200 ms.
  const double limit = b.now() + 200;
  while (b.pin(kConveyor) == "1 out" && b.now() < limit) {
    ASSERT_TRUE(port->write(std::string(16, '\0')).has_value());
    b.run_for(2);
  }
  EXPECT_EQ(b.pin(kConveyor), "0 out");
  ASSERT_TRUE(b.sim().stop().has_value());
}

}  // namespace
}  // namespace velkac
