// The areas a program allocates, in the simulator, with every memory array
// between guard bytes and libmodbus as the master on Serial1: a project
// whose code tabs are all gone still serves its serial channels (the
// fallback sketch), a board or module pin moved past the configured C count
// is read into the word its override names (the area raised to cover it),
// the raised words are plain words without a counter's state while the
// counters keep theirs, and a retain range up to the last raised word
// builds and runs. After each case no guard byte has changed.
#include <gtest/gtest.h>

#include <modbus.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <velkac/diag/compile_error.hpp>
#include <velkac/project/modules.hpp>

#include "firmware_bench/bench.hpp"
#include "runtime_sketches/guarded_arrays.hpp"
#include "runtime_sketches/project_sketch.hpp"

namespace bench = velka::firmware_bench;
namespace fwt = velka::firmware_test;

namespace {

// modbus_slave.vk2's Modbus channel: Serial1, station 7, 19200 baud, even parity.
constexpr int kStation = 7;

velkac::ModulePinOverride moved(std::string pin, std::string address) {
  velkac::ModulePinOverride o;
  o.pin = std::move(pin);
  o.ldindex = std::move(address);
  o.usepin = true;
  return o;
}

velkac::LadderCell cell(std::uint32_t row, std::uint32_t col, velkac::CellKind kind, std::string code) {
  velkac::LadderCell c;
  c.row = row;
  c.col = col;
  c.type = kind;
  c.code = std::move(code);
  return c;
}

struct Rig {
  const fwt::ProjectFirmware& fw;
  const std::vector<fwt::GuardedArray>& arrays;
  bench::Simulator& sim;
  modbus_t* master;

  std::size_t array_bytes(const std::string& name) const {
    for (const auto& a : arrays)
      if (a.name == name) return a.bytes;
    return SIZE_MAX;
  }
  void let_time_pass(unsigned ms) {
    const auto passed = sim.let_time_pass(ms);
    ASSERT_TRUE(passed.has_value()) << passed.error();
  }
  // Input registers 3000 and up are the C words.
  std::optional<std::uint16_t> c_word(int index) {
    std::uint16_t v = 0;
    if (modbus_read_input_registers(master, 3000 + index, 1, &v) != 1) return std::nullopt;
    return v;
  }
};

struct Case {
  std::string name;
  std::function<std::expected<velkac::Project, std::string>()> project;
  std::function<void(Rig&)> check;
};

std::expected<velkac::Project, std::string> station(bool without_code_tabs) {
  auto p = fwt::load_sample_project("modbus_slave");
  if (p && without_code_tabs) p->code.clear();
  return p;
}

// The answer of the master's write and read of D3, and the pump rung run
// by the ladder (M0 switches P32), as the station sample answers them.
void station_answers(Rig& rig) {
  ASSERT_EQ(modbus_write_register(rig.master, 2003, 0x1234), 1) << modbus_strerror(errno);
  std::uint16_t d3 = 0;
  ASSERT_EQ(modbus_read_registers(rig.master, 2003, 1, &d3), 1) << modbus_strerror(errno);
  EXPECT_EQ(d3, 0x1234);
  ASSERT_EQ(modbus_write_bit(rig.master, 1000, 1), 1) << modbus_strerror(errno);
  ASSERT_NO_FATAL_FAILURE(rig.let_time_pass(5));
  std::uint8_t p32 = 0;
  ASSERT_EQ(modbus_read_bits(rig.master, 32, 1, &p32), 1) << modbus_strerror(errno);
  EXPECT_EQ(p32, 1);
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"the station with its main tab", [] { return station(false); }, station_answers},
      {"the station without any code tab (the fallback sketch)", [] { return station(true); }, station_answers},
      {"plc2560: TI0 moved to C120 with c_count = 100",
       [] {
         auto p = station(false);
         if (!p) return p;
         p->memory.c_count = 100;
         p->pin_overrides.push_back(moved("TI0", "C120"));
         return p;
       },
       [](Rig& rig) {
         EXPECT_EQ(rig.fw.memory.c, 121u);
         EXPECT_EQ(rig.fw.memory.counter_count(), 100u);
         EXPECT_EQ(rig.array_bytes("C"), 2u * 121);
         EXPECT_EQ(rig.array_bytes("_c_done"), 100u);
         ASSERT_TRUE(rig.sim.poke_i16("velka_sim_ntc", 4, 296).has_value());  // ntcRead(A4)
         ASSERT_NO_FATAL_FAILURE(rig.let_time_pass(20));
         EXPECT_EQ(rig.c_word(120), 296);
         EXPECT_EQ(rig.c_word(84), 0) << "the board file's word of TI0";
       }},
      {"dolmir2560s: X1.2 moved to C50 with c_count = 4, a counter on C3",
       [] {
         auto p = fwt::load_sample_project("dolmir_modules");
         auto s = fwt::load_sample_project("modbus_slave");
         if (!p || !s) return p ? s : p;
         p->comm.serial1 = s->comm.serial1;
         p->memory.c_count = 4;
         p->pin_overrides.push_back(moved("X1.2", "C50"));
         velkac::sync_module_pin_overrides(*p);
         p->ladders[0].cells.push_back(cell(3, 0, velkac::CellKind::ContactA, "M1"));
         p->ladders[0].cells.push_back(cell(3, 1, velkac::CellKind::Func, "CTU C3 2"));
         return p;
       },
       [](Rig& rig) {
         EXPECT_EQ(rig.fw.memory.c, 51u);
         EXPECT_EQ(rig.fw.memory.counter_count(), 4u);
         EXPECT_EQ(rig.array_bytes("C"), 2u * 51);
         for (const char* state : {"_c_done", "_c_prev_up", "_c_prev_down"})
           EXPECT_EQ(rig.array_bytes(state), 4u) << state;
         for (int ch = 0; ch < 4; ++ch)
           ASSERT_TRUE(rig.sim.poke_i16("velka_sim_ain", ch, static_cast<std::int16_t>(1000 + ch)).has_value());
         ASSERT_NO_FATAL_FAILURE(rig.let_time_pass(100));
         EXPECT_EQ(rig.c_word(50), 1001) << "X1.2 in the word its override names";
         EXPECT_EQ(rig.c_word(1), 0) << "the module's own word of X1.2";
         // two rising edges of M1 count C3 up to its preset
         for (int edge = 0; edge < 2; ++edge) {
           ASSERT_EQ(modbus_write_bit(rig.master, 1001, 1), 1) << modbus_strerror(errno);
           ASSERT_NO_FATAL_FAILURE(rig.let_time_pass(5));
           ASSERT_EQ(modbus_write_bit(rig.master, 1001, 0), 1) << modbus_strerror(errno);
           ASSERT_NO_FATAL_FAILURE(rig.let_time_pass(5));
         }
         EXPECT_EQ(rig.c_word(3), 2);
         std::uint8_t done = 0;
         ASSERT_EQ(modbus_read_input_bits(rig.master, 3003, 1, &done), 1) << modbus_strerror(errno);
         EXPECT_EQ(done, 1);
         // a raised word has no done bit: it reads 0 and takes no write
         ASSERT_EQ(modbus_read_input_bits(rig.master, 3050, 1, &done), 1) << modbus_strerror(errno);
         EXPECT_EQ(done, 0);
         EXPECT_EQ(modbus_write_bit(rig.master, 3050, 1), -1);
         EXPECT_EQ(errno, EMBXILADD);
       }},
      {"plc128: c_count = 4 raised, C retained up to its last word",
       [] {
         auto p = fwt::load_sample_project("word_arithmetic");
         auto s = fwt::load_sample_project("modbus_slave");
         if (!p || !s) return p ? s : p;
         p->comm.serial1 = s->comm.serial1;
         p->memory.c_count = 4;
         const std::filesystem::path root(VELKA_SOURCE_DIR);
         auto board = velkac::load_board(root / "boards" / (p->board.target + ".toml"));
         if (!board) return std::expected<velkac::Project, std::string>(std::unexpect, "plc128 does not load");
         const std::uint32_t last = velkac::project_area_sizes(*p, *board).c - 1;
         p->retain.entries = {velkac::RetainEntry{velkac::RetainArea::C, 0, last, 0}};
         return p;
       },
       [](Rig& rig) {
         EXPECT_GT(rig.fw.memory.c, 4u);
         EXPECT_EQ(rig.array_bytes("_c_done"), 4u);
         // the master writes the last word of the raised area, not the one past it
         const int last = static_cast<int>(rig.fw.memory.c) - 1;
         EXPECT_EQ(modbus_write_register(rig.master, 3000 + last, 77), 1) << modbus_strerror(errno);
         EXPECT_EQ(rig.c_word(last), 77);
         EXPECT_EQ(modbus_write_register(rig.master, 3000 + last + 1, 77), -1) << "C" << last + 1;
         EXPECT_EQ(errno, EMBXILADD);
       }},
  };
  return all;
}

TEST(RaisedAreasFirmware, ChannelsPinWordsAndCountersBetweenGuardBytes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto project = c.project();
    ASSERT_TRUE(project.has_value()) << project.error();
    std::vector<fwt::GuardedArray> arrays;
    auto fw = fwt::build_project("raised_" + std::to_string(&c - cases().data()), *project,
                                 [&](std::map<std::string, std::string>& files) {
                                   arrays = fwt::guard_runtime_arrays(files.at("velka_runtime.cpp"));
                                 });
    ASSERT_TRUE(fw.has_value()) << fw.error();
    ASSERT_FALSE(arrays.empty());

    bench::SimulatorOptions options;
    options.elf = fw->elf;
    options.mcu = bench::simulator_mcu(fw->fqbn);
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    ASSERT_TRUE(sim->let_time_pass(20).has_value());  // setup() opens the port
    modbus_t* master = modbus_new_rtu(sim->uart_path(1).c_str(), 19200, 'E', 8, 1);
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(modbus_set_slave(master, kStation), 0);
    ASSERT_EQ(modbus_connect(master), 0) << modbus_strerror(errno);
    // guards against a slave that never answers, not measured times
    modbus_set_response_timeout(master, 30, 0);
    modbus_set_byte_timeout(master, 5, 0);
    Rig rig{*fw, arrays, *sim, master};
    c.check(rig);
    ASSERT_TRUE(sim->let_time_pass(20).has_value());
    EXPECT_EQ(fwt::changed_guards(*sim, arrays), std::vector<std::string>{});
    modbus_close(master);
    modbus_free(master);
    auto stopped = sim->stop();
    EXPECT_TRUE(stopped.has_value()) << stopped.error();
  }
}

// A retain range one past the last word is refused with the last address
// and the size the build allocates.
TEST(RaisedAreasFirmware, RetainPastTheLastWordNamesIt) {
  auto p = fwt::load_sample_project("word_arithmetic");
  ASSERT_TRUE(p.has_value()) << p.error();
  p->memory.c_count = 4;
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto board = velkac::load_board(root / "boards" / (p->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  const std::uint32_t size = velkac::project_area_sizes(*p, *board).c;
  ASSERT_GT(size, 4u);
  p->retain.entries = {velkac::RetainEntry{velkac::RetainArea::C, 0, size, 0}};
  auto out = velkac::sketch::generate_project_sketch(*p, *board, {}, velkac::scan_arduino_globals(p->code));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(velkac::to_string(out.error()),
            fmt::format("retain layout error: entry 0 C range end ({0}) exceeds C memory size ({0}, valid 0..{1})",
                        size, size - 1));
}

}  // namespace
