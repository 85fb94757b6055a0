// Word arithmetic at the edges of its range, built by the build command
// (the Arduino tool's stand-in, avr-gcc at the board's optimisation) and run
// in the simulator: every cell expression wraps in 16 bits, and a double
// word in 32, as the arithmetic boxes store their results, whatever the
// optimiser could assume about signed overflow.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <firmware_bench/bench.hpp>
#include <velka/build/build_job.hpp>
#include <velka/shell/folders.hpp>
#include <velkac/project_reader/load.hpp>

namespace velka::build {
namespace {

namespace fs = std::filesystem;
namespace bench = velka::firmware_bench;

// One cell and the coil or statement it drives, rows in this order.
struct Rung {
  std::string contact;
  std::string type;  // OutCoil or Func
  std::string code;
};

std::string project_text(const std::vector<Rung>& rungs) {
  std::string cells;
  for (std::size_t row = 0; row < rungs.size(); ++row) {
    cells += "  { row = " + std::to_string(row) + ", col = 0, type = \"ContactA\", code = \"" + rungs[row].contact +
             "\" },\n";
    cells += "  { row = " + std::to_string(row) + ", col = 1, type = \"" + rungs[row].type + "\", code = \"" +
             rungs[row].code + "\" },\n";
  }
  return "[project]\nname = \"Word edges\"\nformat_version = 2\n"
         "created = \"2026-12-01T08:00:00Z\"\nmodified = \"2026-12-01T08:00:00Z\"\n\n"
         "[board]\ntarget = \"plc2560\"\n\n"
         "[[code]]\nname = \"main\"\nlanguage = \"ino\"\ncontent = \"\"\"\n"
         "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n\n"
         "void setup() {\n}\n\nvoid loop() {\n  edges();\n}\n\"\"\"\n\n"
         "[[ladders]]\nname = \"edges\"\ncells = [\n" +
         cells + "]\n";
}

TEST(WordArithmeticFirmware, CellExpressionsWrapAsTheBoxesStore) {
  const fs::path root = fs::path(::testing::TempDir()) / ("word-edges-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto config = shell::write_arduino_cli_config(root / "config", root / "data", fs::path(VELKA_SOURCE_DIR));
  ASSERT_TRUE(config) << config.error();
  ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_PATH, 1);

  // The operands are set every scan; M0.. hold the comparisons, D10.. the
  // statements and boxes; D30 counts the scans.
  const std::vector<Rung> rungs = {
      {"@ON", "Func", "D1 = 32767"},
      {"@ON", "Func", "D0 = 20000"},
      {"@ON", "Func", "D2 = 32767"},
      {"@ON", "Func", "D3 = 1"},
      {"@ON", "Func", "D5 = -32768"},
      {"@ON", "Func", "D6 = -1"},
      {"D1 + 1 > D1", "OutCoil", "M0"},             // 32767 + 1 is -32768: off
      {"D0 * 2 > D0", "OutCoil", "M1"},             // 40000 is -25536: off
      {"D2 + D3 < D2", "OutCoil", "M2"},            // the same wrap through a word: on
      {"D5 / D6 < 0", "OutCoil", "M3"},             // -32768 / -1 is -32768: on
      {"-D5 < 0", "OutCoil", "M4"},                 // NEG of -32768 is -32768: on
      {"DW(D1) * 65536 * 2 > 0", "OutCoil", "M5"},  // 32-bit: 0xFFFE0000: off
      {"32767 + 1 > 32767", "OutCoil", "M6"},       // a constant as a word: off
      {"D1 + 1 > 0", "OutCoil", "M7"},              // off
      {"@ON", "Func", "D10 = D1 + 1"},              // -32768
      {"@ON", "Func", "D11 = (D1 + 1) / 2"},        // -16384
      {"@ON", "Func", "D12 = D1 + 1 > D1"},         // 0
      {"@ON", "Func", "ADD D1 1 D13"},              // -32768
      {"@ON", "Func", "MUL D0 2 D14"},              // -25536
      {"@ON", "Func", "DIV D5 D6 D15"},             // -32768
      {"@ON", "Func", "NEG D5 D16"},                // -32768
      {"@ON", "Func", "DD10 = DW(D1) * 65536 * 2"}, // D20 0, D21 -2
      {"@ON", "Func", "SUB D5 1 D17"},              // 32767
      {"@ON", "Func", "D30 = D30 + 1"},
  };
  auto project = velkac::load_project_toml(project_text(rungs));
  ASSERT_TRUE(project) << project_text(rungs);

  BuildJobInputs inputs;
  inputs.project = std::move(*project);
  inputs.board_id = "plc2560";
  inputs.boards_dir = VELKA_SOURCE_DIR "/boards";
  inputs.cache_root = root / "data";
  inputs.libraries_dir = shell::user_library_dir(root / "config", root / "data");
  inputs.config_file = *config;
  inputs.language = 1;
  inputs.sketch_root = root / "sketches";
  const BuildOutcome out = build_project_sketch(inputs);
  ::unsetenv("VELKA_ARDUINO_CLI");
  ASSERT_TRUE(out.success) << out.log;
  ASSERT_TRUE(out.artifacts);

  bench::SimulatorOptions options;
  options.elf = out.artifacts->sketch_dir / "build" / (out.artifacts->sketch_name + ".ino.elf");
  options.mcu = bench::simulator_mcu(out.artifacts->fqbn);
  auto sim = bench::Simulator::start(options);
  ASSERT_TRUE(sim.has_value()) << sim.error();
  const auto word = [&](std::size_t index) -> std::int16_t {
    auto bytes = sim->peek("velka_d_storage", 2 * index, 2);
    if (!bytes || bytes->size() != 2) return INT16_MIN + 1;
    return static_cast<std::int16_t>((*bytes)[0] | ((*bytes)[1] << 8));
  };
  for (double ms = 0; word(30) < 3 && ms < 3000;) {
    auto time = sim->command("time");
    ASSERT_TRUE(time.has_value()) << time.error();
    ms = std::stod(*time);
  }
  ASSERT_GE(word(30), 3) << "the ladder did not scan";

  auto bits = sim->peek("velka_m_storage", 0, 8);
  ASSERT_TRUE(bits.has_value()) << bits.error();
  EXPECT_EQ(*bits, (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(word(10), -32768);
  EXPECT_EQ(word(11), -16384);
  EXPECT_EQ(word(12), 0);
  EXPECT_EQ(word(13), -32768);
  EXPECT_EQ(word(14), -25536);
  EXPECT_EQ(word(15), -32768);
  EXPECT_EQ(word(16), -32768);
  EXPECT_EQ(word(17), 32767);
  EXPECT_EQ(word(20), 0);
  EXPECT_EQ(word(21), -2);
  sim->stop();
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace velka::build
