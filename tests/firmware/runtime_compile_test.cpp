// Every option of the generated runtime compiles for the boards with the
// real toolchain (avr-g++ 5.4, gnu++11): empty and small memory areas,
// monitoring on another port, the one-shot relay, memory presets, a core
// protocol owning M/D/R, and both serial slaves. The sketch calls every
// generated function so that none is left out of the build.
#include <gtest/gtest.h>

#include <velkac/runtime/comm.hpp>
#include <velkac/runtime/runtime.hpp>

#include <unistd.h>

#include <fstream>
#include <string>

#include "firmware_bench/bench.hpp"

namespace bench = velka::firmware_bench;
namespace rt = velkac::runtime;

namespace {

// One build configuration. The fqbn selects the board to build for and, in the test body, also
// whether Serial3 gets a slave.
struct Variant {
  std::string name;
  std::string fqbn;
  velkac::AreaSizes counts;
  std::uint8_t protocol_kind;
  velkac::MonitorPort port;
  bool slaves;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failure
// messages instead of a raw byte dump.
void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class RuntimeCompiles : public ::testing::TestWithParam<Variant> {};

TEST_P(RuntimeCompiles, WithEveryOption) {
  const Variant& v = GetParam();
  // The process id keeps parallel test runs apart. The last directory has to be called
  // runtime_compile because the Arduino build expects a sketch folder to share the name of its
  // main .ino file.
  const auto dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" /
                   ("runtime_compile-" + v.name + "-" + std::to_string(::getpid())) / "runtime_compile";
  // A process id can come round again, so files left by an earlier run are cleared before new ones
  // are written.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  velkac::CommConfig comm;
  if (v.slaves) {
    velkac::CommChannel modbus;
    modbus.protocol = velkac::CommProtocol::ModbusRtuSlave;
    modbus.parity = velkac::Parity::Odd;
    modbus.stop_bits = 2;
    velkac::CommChannel cnet;
    cnet.protocol = velkac::CommProtocol::CnetSlave;
    cnet.slave_id = 200;
    comm.serial1 = cnet;
    if (v.fqbn != "velka:avr:plc128") comm.serial3 = modbus;
  }
  // Saturates instead of wrapping: a count of 70000 becomes 65535, where a bare cast would give
  // 4464.
  auto clamp = [](std::uint32_t n) { return static_cast<std::uint16_t>(n > 65535 ? 65535 : n); };
  const rt::SlaveAreaSizes sizes{clamp(v.counts.p), clamp(v.counts.m), clamp(v.counts.d),
                                 clamp(v.counts.c), clamp(v.counts.t), clamp(v.counts.r)};
  auto channels = rt::emit_comm_channels(comm, sizes);
  ASSERT_TRUE(channels.has_value()) << channels.error();

  rt::HeaderOptions header{v.counts, true, true, 1, 1000, true};
  std::string h = rt::emit_runtime_header(header);
  // The prototypes go in ahead of the closing #endif, so they stay inside the include guard. If no
  // position is found, value() throws and the test fails here.
  h.insert(rt::find_runtime_header_endif(h).value(), channels->prototypes + "\n");
  rt::SourceOptions source;
  source.counts = v.counts;
  source.protocol_kind = v.protocol_kind;
  source.monitoring.enabled = true;
  source.monitoring.port = v.port;
  source.monitoring.period_ms = 0;
  source.scan_pulse = true;
  source.t_tick_ms = 1;
  source.ta_tick_ms = 1000;
  source.timer_memory_preset = true;
  const std::string cpp = rt::emit_runtime_source(source) + rt::emit_counter_memory_preset_helpers() + "\n" +
                          channels->bodies;

  std::string ino = "#include \"velka_runtime.h\"\n\nvoid setup() {\n" + channels->setup + "velka_runtime_begin();\n}\n\n";
  ino += "void loop() {\n    velka_scan_begin();\n    velka_write_recv();\n";
  ino += "    bool a = freq_pulse(500) || scan_pulse(10);\n";
  for (const rt::TimerHelper& t : rt::kTimerHelpers) ino += "    " + std::string(t.name) + "(0, a, 5);\n";
  for (const rt::CounterHelper& c : rt::kCounterHelpers) {
    // Argument lists differ by counter kind: a Ctud takes three conditions and a preset, the
    // others one condition and a preset. The _mem form keeps the same list except for Ctd, which
    // is called as (0, a) without the 5.
    const std::string args = c.kind == rt::CounterKind::Ctud ? "(0, a, a, !a, 5)" : "(0, a, 5)";
    ino += "    " + std::string(c.name) + args + ";\n";
    ino += "    " + std::string(c.name) + "_mem" + (c.kind == rt::CounterKind::Ctd ? "(0, a)" : args) + ";\n";
  }
  ino += channels->loop + "    velka_scan_end();\n    velka_monitoring_emit();\n}\n";

  const std::pair<const char*, const std::string*> files[] = {
      {"velka_runtime.h", &h}, {"velka_runtime.cpp", &cpp}, {"runtime_compile.ino", &ino}};
  // Each stream is a temporary that closes at the end of its statement, so all three files are
  // flushed before the build reads them.
  for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << *text;

  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.fqbn = v.fqbn;
  auto built = bench::build_sketch(request);
  std::error_code ignored;
  // Runs before the assertion so that a failed build also cleans up, and takes the error code so
  // that a failed removal does not throw. The parent is removed because it is the directory
  // carrying the process id.
  std::filesystem::remove_all(dir.parent_path(), ignored);  // the build lives in the cache
  ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
}

// The variant name becomes the test name suffix, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, RuntimeCompiles,
    ::testing::Values(
        Variant{"plc128_empty_areas", "velka:avr:plc128", {}, 0, velkac::MonitorPort::Serial1, true},
        Variant{"plc2560_core_protocol", "velka:avr:plc2560", {.p = 64, .m = 1024, .d = 200, .c = 100, .t = 128, .r = 50}, 3,
                velkac::MonitorPort::Serial2, true},
        Variant{"dolmir2560s_small", "velka:avr:dolmir2560s", {.p = 3, .m = 5, .d = 1, .c = 1, .t = 2, .r = 1}, 0, velkac::MonitorPort::Serial,
                true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
