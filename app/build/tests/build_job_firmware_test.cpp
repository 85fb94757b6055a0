// The build job end to end through the Arduino tool's stand-in: every
// sample project compiled for real by avr-gcc over our board package, its
// SRAM figures held against avr-size and the builder's own count; programs
// at the board's SRAM and flash limits; word arithmetic at the edges of its
// range run in the simulator.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

#include <firmware_bench/bench.hpp>
#include <support/fs.hpp>
#include <velka/build/build_job.hpp>
#include <velka/startup/folders.hpp>
#include <velkac/project_reader/load.hpp>

namespace velka::build {
namespace {

namespace fs = std::filesystem;
namespace bench = velka::firmware_bench;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// .data + .bss + .noinit as avr-size -A reports them.
std::optional<std::uint64_t> avr_size_static(const fs::path& elf) {
  const std::string command = std::string(VELKA_AVR_SIZE) + " -A '" + elf.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  std::uint64_t sum = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    std::uint64_t size = 0;
    if (words >> name >> size && (name == ".data" || name == ".bss" || name == ".noinit")) sum += size;
  }
  return sum;
}

// One folder per test with the tool configuration the studio writes: the
// user folder holding our board package (the source tree's hardware/).
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("build-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto config = startup::write_arduino_cli_config(root / "config", root / "data", fs::path(VELKA_SOURCE_DIR));
    ASSERT_TRUE(config) << config.error();
    ::setenv("VELKA_ARDUINO_CLI", VELKA_ARDUINO_CLI_PATH, 1);
    inputs.boards_dir = VELKA_SOURCE_DIR "/boards";
    inputs.cache_root = root / "data";
    inputs.libraries_dir = startup::user_library_dir(root / "config", root / "data");
    inputs.config_file = *config;
    inputs.language = 1;
    inputs.sketch_root = root / "sketches";
  }
  void TearDown() override {
    ::unsetenv("VELKA_ARDUINO_CLI");
    if (!HasFailure()) fs::remove_all(root);
  }
  void use_project(const fs::path& file) {
    auto text = support::read_file(file);
    ASSERT_TRUE(text) << file;
    auto project = velkac::load_project_toml(*text);
    ASSERT_TRUE(project) << file;
    inputs.project = std::move(*project);
    inputs.board_id = inputs.project.board.target;
  }

  fs::path root;
  BuildJobInputs inputs;
};

// The position of each text in the log, each after the one before.
void expect_in_order(const std::string& log, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    const std::size_t found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
    at = found + text.size();
  }
}

TEST_F(EndToEnd, EverySampleProjectBuildsWithFiguresEqualToTheToolchains) {
  std::vector<fs::path> projects;
  for (const auto& entry : fs::directory_iterator(VELKA_SOURCE_DIR "/tests/projects")) {
    if (entry.path().extension() == ".vk2") projects.push_back(entry.path());
  }
  std::sort(projects.begin(), projects.end());
  ASSERT_GE(projects.size(), 10u);
  for (const fs::path& file : projects) {
    SCOPED_TRACE(file.filename().string());
    use_project(file);
    const BuildOutcome out = build_project_sketch(inputs);
    ASSERT_TRUE(out.success) << out.log << "\n" << out.error.value_or("");
    ASSERT_TRUE(out.artifacts);
    const BuildArtifacts& built = *out.artifacts;
    expect_in_order(out.log, {"Compiled " + inputs.project.project.name + " for " + built.board.board.display_name +
                                  "\n",
                              "\nGenerated " + std::to_string(out.files.size()) + " files.\n",
                              "\nUsing arduino-cli: " + std::string(VELKA_ARDUINO_CLI_PATH) + "\n",
                              "Sketch directory: " + built.sketch_dir.string() + "\n\n",
                              "$ arduino-cli compile --fqbn " + built.fqbn + " " + built.sketch_dir.string() + "\n",
                              "Global variables use ", "\n[arduino-cli exit 0]\n", "\nSRAM budget: static "});
    EXPECT_TRUE(out.log.ends_with(" B\n")) << out.log;

    const fs::path elf = built.sketch_dir / "build" / (built.sketch_name + ".ino.elf");
    EXPECT_TRUE(fs::is_regular_file(elf));
    EXPECT_TRUE(fs::is_regular_file(built.sketch_dir / "build" / (built.sketch_name + ".ino.hex")));
    std::smatch budget;
    // M, D and R are static storage of the runtime: among the static
    // data, none on the heap.
    ASSERT_TRUE(std::regex_search(out.log, budget, std::regex("SRAM budget: static (\\d+) B \\+ heap 0 B \\+")))
        << out.log;
    std::smatch builder;
    ASSERT_TRUE(std::regex_search(out.log, builder, std::regex("Global variables use (\\d+) bytes")));
    const auto reference = avr_size_static(elf);
    ASSERT_TRUE(reference);
    EXPECT_EQ(std::stoull(budget[1]), *reference);
    EXPECT_EQ(std::stoull(builder[1]), *reference);
  }
}

TEST_F(EndToEnd, ABoardWithTinyRamStopsWithTheOverflow) {
  // plc2560 with a quarter kilobyte of SRAM, in a boards folder of its own.
  const fs::path boards = root / "boards";
  fs::create_directories(boards);
  std::string text = read(VELKA_SOURCE_DIR "/boards/plc2560.toml");
  text = std::regex_replace(text, std::regex("ram_size = 8192"), "ram_size = 256");
  text = std::regex_replace(text, std::regex("id = \"plc2560\""), "id = \"tinyram\"");
  std::ofstream(boards / "tinyram.toml") << text;
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  inputs.boards_dir = boards;
  inputs.board_id = "tinyram";

  const BuildOutcome out = build_project_sketch(inputs);
  EXPECT_FALSE(out.success);
  ASSERT_TRUE(out.sram_overflow) << out.log;
  EXPECT_EQ(out.error, out.sram_overflow);
  EXPECT_TRUE(out.sram_overflow->starts_with("Not enough SRAM: needs ")) << *out.sram_overflow;
  EXPECT_TRUE(out.log.ends_with("/ board SRAM 256 B\n\nerror: " + *out.sram_overflow + "\n")) << out.log;
  EXPECT_FALSE(out.artifacts);
}

TEST_F(EndToEnd, ACompileErrorInACodeTabNamesTheTabAndLine) {
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  inputs.project.code.push_back(
      {"helpers", velkac::CodeLanguage::Cpp, "int twice(int x) {\n  return x * 2;\n}\nint broken() { return undeclared_name; }\n"});
  const BuildOutcome out = build_project_sketch(inputs);
  EXPECT_FALSE(out.success);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "arduino-cli compile failed. Check the log above for errors.");
  EXPECT_FALSE(out.files.empty());
  EXPECT_NE(out.log.find("helpers.cpp:4:"), std::string::npos) << out.log;
  EXPECT_NE(out.log.find("undeclared_name"), std::string::npos);
  EXPECT_TRUE(out.log.ends_with("\n[arduino-cli exit 1]\n\n" + *out.error + "\n")) << out.log;

  // The same in the main ino tab: the line is the tab's own, although the
  // generated main.ino holds the injected set-up calls besides the tab.
  // Another project name, so another sketch folder: the tool's build folder
  // keeps its copy of a tab that is gone (noted for the stand-in).
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  inputs.project.project.name += " (ino)";
  std::string& tab = inputs.project.code.at(0).content;
  tab += "int broken() { return undeclared_name; }\n";
  const std::size_t line = std::count(tab.begin(), tab.begin() + tab.find("int broken()"), '\n') + 1;
  const BuildOutcome ino = build_project_sketch(inputs);
  ASSERT_TRUE(ino.error);
  const std::string& generated = ino.files.at("main.ino");
  ASSERT_GT(std::count(generated.begin(), generated.begin() + generated.find("int broken()"), '\n') + 1, line)
      << "the set-up calls are injected above the error";
  EXPECT_NE(ino.log.find("main/main.ino:" + std::to_string(line) + ":"), std::string::npos) << ino.log;
}

// The deepest folder below `folder`, in path components.
std::size_t folder_depth(const fs::path& folder) {
  std::size_t deepest = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    deepest = std::max<std::size_t>(deepest, static_cast<std::size_t>(it.depth()) + 1);
  }
  return deepest;
}

// A tab renamed and then deleted between builds: every build compiles the
// tabs the project has now, and the sketch folder does not grow deeper.
TEST_F(EndToEnd, EachBuildCompilesTheCurrentTabs) {
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  inputs.project.code.push_back({"helper", velkac::CodeLanguage::Cpp, "int helper() { return 1; }\n"});
  std::vector<std::size_t> depths;
  for (const std::string step : {"helper", "helper2", "deleted"}) {
    SCOPED_TRACE(step);
    if (step == "helper2") inputs.project.code.back().name = step;
    if (step == "deleted") inputs.project.code.pop_back();
    const BuildOutcome out = build_project_sketch(inputs);
    ASSERT_TRUE(out.success) << out.log;
    depths.push_back(folder_depth(out.artifacts->sketch_dir));
  }
  EXPECT_EQ(depths[1], depths[0]);
  EXPECT_EQ(depths[2], depths[0]);
}

// A library under the user library root whose names are the memory cells'
// (a template parameter T1, an enumerator D9 that its own code uses, a
// member C2, a macro P7), included by the main tab below the generated
// headers as a new project has them: the tab keeps its lines, the library
// its names, and the build names the two it takes for itself, in one
// warning.
TEST_F(EndToEnd, ALibraryUnderTheUserRootKeepsItsNames) {
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  ASSERT_TRUE(inputs.libraries_dir);
  const fs::path library = *inputs.libraries_dir / "MacroShapes";
  fs::create_directories(library);
  fs::copy(VELKA_SOURCE_DIR "/tests/libraries/MacroShapes", library);
  std::string& main = inputs.project.code.at(0).content;
  const std::size_t head = main.find("\n\n") + 2;
  main.insert(head, "#include <MacroShapes.h>\n");
  main += "ShapePair<int, long> pair;\nint shaped() { D0 = P7; return shape_mode(D9) + pair.first; }\n";
  const BuildOutcome out = build_project_sketch(inputs);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_EQ(out.files.at("main.ino").substr(0, head + 25), main.substr(0, head + 25));
  ASSERT_EQ(out.warnings.size(), 1u) << out.log;
  EXPECT_NE(out.warnings[0].find("MacroShapes.h defines the memory names P7, D9 "), std::string::npos) << out.warnings[0];
}

// A library that the build finds only through the tool's own settings (the
// libraries folder of the tool's user folder, not the studio's user library
// folder), whose header includes a header of its own with P7 and D9: the
// build names both in one warning and the sketch builds with the library's
// meaning.
TEST_F(EndToEnd, ALibraryOfTheToolsOwnFoldersIsScannedThroughItsIncludes) {
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  const fs::path program = root / "program";
  fs::create_directories(program / "libraries");
  fs::create_directory_symlink(fs::path(VELKA_SOURCE_DIR) / "hardware", program / "hardware");
  fs::copy(VELKA_SOURCE_DIR "/tests/libraries/NestedShapes", program / "libraries" / "NestedShapes",
           fs::copy_options::recursive);
  auto config = startup::write_arduino_cli_config(root / "config", root / "data", program);
  ASSERT_TRUE(config) << config.error();
  inputs.config_file = *config;
  std::string& main = inputs.project.code.at(0).content;
  main.insert(main.find("\n\n") + 2, "#include <NestedShapes.h>\n");
  main += "int shaped() { D0 = P7; return nested_mode(D9) + nested_pin(); }\n";
  const BuildOutcome out = build_project_sketch(inputs);
  ASSERT_TRUE(out.success) << out.log;
  ASSERT_EQ(out.warnings.size(), 1u) << out.log;
  EXPECT_NE(out.warnings[0].find("nested/shape_pins.h defines the memory names P7, D9 "), std::string::npos)
      << out.warnings[0];
}

}  // namespace
}  // namespace velka::build

namespace velka::build {
namespace {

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

// Word arithmetic at the edges of its range, built at the board's
// optimisation and run in the simulator: every cell expression wraps in 16
// bits, and a double word in 32, as the arithmetic boxes store their
// results, whatever the optimiser could assume about signed overflow.
TEST_F(EndToEnd, CellExpressionsWrapAsTheBoxesStore) {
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
  inputs.project = std::move(*project);
  inputs.board_id = "plc2560";
  const BuildOutcome out = build_project_sketch(inputs);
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
}

// The figures of the log's SRAM summary: static and total.
std::pair<std::uint32_t, std::uint32_t> budget_figures(const std::string& log) {
  std::smatch found;
  if (!std::regex_search(log, found, std::regex("SRAM budget: static (\\d+) B \\+ heap 0 B \\+ stack reserve 256 B = "
                                                "(\\d+) B / board SRAM 8192 B"))) {
    return {0, 0};
  }
  return {static_cast<std::uint32_t>(std::stoul(found[1])), static_cast<std::uint32_t>(std::stoul(found[2]))};
}

struct Told {
  int language;
  std::vector<std::string> pieces;  // in this order
};

// Builds once in each language: the link fails with `linker` in the log,
// and the message of `field` (the one message of the build) holds the
// pieces in order.
void expect_told(BuildJobInputs& inputs, const std::function<BuildOutcome()>& build, const std::vector<Told>& told,
                 std::string_view linker, std::optional<std::string> BuildOutcome::* field) {
  for (const Told& t : told) {
    SCOPED_TRACE(t.language);
    inputs.language = t.language;
    const BuildOutcome failed = build();
    EXPECT_FALSE(failed.success);
    EXPECT_NE(failed.log.find(linker), std::string::npos) << failed.log;
    const std::optional<std::string>& message = failed.*field;
    ASSERT_TRUE(message) << failed.log;
    EXPECT_EQ(failed.error, message);
    expect_in_order(*message, t.pieces);
    EXPECT_TRUE(failed.log.ends_with("\nerror: " + *message + "\n")) << failed.log;
  }
}

TEST_F(EndToEnd, MemoryAreasThatDoNotFitTheSramAreToldWhetherOrNotTheLinkFails) {
  // plc2560: 8192 B of SRAM. M counts one byte each.
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  const std::uint32_t m0 = 64;
  inputs.project.memory.m_count = m0;
  const BuildOutcome base = build_project_sketch(inputs);
  ASSERT_TRUE(base.success) << base.log;
  const auto [static0, total0] = budget_figures(base.log);
  ASSERT_GT(static0, 0u) << base.log;
  ASSERT_EQ(total0, static0 + 256);

  // Exactly the SRAM with the stack reserve fits; one byte more does not
  // (the link succeeds, the budget of the ELF tells).
  inputs.project.memory.m_count = m0 + (8192 - total0);
  const BuildOutcome fits = build_project_sketch(inputs);
  EXPECT_TRUE(fits.success) << fits.log;
  EXPECT_EQ(budget_figures(fits.log).second, 8192u) << fits.log;
  EXPECT_FALSE(fits.sram_overflow);
  inputs.project.memory.m_count = m0 + (8192 - total0) + 1;
  const BuildOutcome over = build_project_sketch(inputs);
  EXPECT_FALSE(over.success);
  ASSERT_TRUE(over.sram_overflow) << over.log;
  EXPECT_TRUE(over.sram_overflow->starts_with("Not enough SRAM: needs 8193 B / board SRAM 8192 B (1 B over). Reduce "
                                              "the M/D/R counts in Settings → Memory Area Settings"))
      << *over.sram_overflow;

  // The static data alone at the SRAM links, one byte more stops the
  // linker; both are told with their figures, in the user's language.
  inputs.project.memory.m_count = m0 + (8192 - static0);
  const BuildOutcome linked = build_project_sketch(inputs);
  ASSERT_TRUE(linked.sram_overflow) << linked.log;
  EXPECT_TRUE(linked.sram_overflow->starts_with("Not enough SRAM: needs 8448 B / board SRAM 8192 B (256 B over)."));
  EXPECT_NE(linked.log.find("[arduino-cli exit 0]"), std::string::npos) << linked.log;

  inputs.project.memory.m_count = m0 + (8192 - static0) + 1;
  const std::vector<Told> told = {
      {0, {"SRAM이 부족합니다: 필요 8449 B / 보드 SRAM 8192 B (257 B 초과). 설정 → 메모리 영역 설정에서 M·D·R 개수를 "
           "줄이거나", "내역: 정적 변수 8193 B + 런타임 힙 0 B + 스택 여유 256 B."}},
      {1, {"Not enough SRAM: needs 8449 B / board SRAM 8192 B (257 B over). Reduce the M/D/R counts in Settings → "
           "Memory Area Settings", "Breakdown: static variables 8193 B + runtime heap 0 B + stack reserve 256 B."}},
      {2, {"SRAM が不足しています: 必要 8449 B / ボード SRAM 8192 B (257 B 超過)。設定 → メモリ領域設定で M・D・R "
           "の個数を減らすか", "内訳: 静的変数 8193 B + ランタイムヒープ 0 B + スタック余裕 256 B。"}},
  };
  expect_told(inputs, [&] { return build_project_sketch(inputs); }, told, "not within region `data'",
              &BuildOutcome::sram_overflow);
}

// A code tab whose ten constant tables take `bytes` (even) of flash in
// all; the code that reads them is the same for every size.
std::string flash_tab(std::uint32_t bytes) {
  std::string tab = "#include <avr/pgmspace.h>\n";
  std::string reads;
  const std::uint32_t each = bytes / 10 & ~1u;
  for (int i = 0; i < 10; ++i) {
    const std::uint32_t n = i < 9 ? each : bytes - 9 * each;
    tab += "const uint8_t table" + std::to_string(i) + "[" + std::to_string(n) + "] PROGMEM = {1};\n";
    reads += " + pgm_read_byte(&table" + std::to_string(i) + "[0])";
  }
  return tab + "volatile uint8_t table_sink;\nvoid read_tables() { table_sink = 0" + reads + "; }\n";
}

TEST_F(EndToEnd, AProgramLargerThanTheFlashIsToldWithItsSizes) {
  // plc2560: the tool allows 253952 B (the rest holds the boot loader).
  // Program sizes are whole words: 2 B is the least step over.
  use_project(VELKA_SOURCE_DIR "/tests/projects/motor_start_stop.vk2");
  // The map's path reaches the linker as one argument, commas and blanks too.
  inputs.sketch_root = root / "sketches, one folder";
  std::string& main = inputs.project.code.at(0).content;
  main.insert(main.find("void loop() {") + 13, "\n  read_tables();");
  main.insert(main.find("void loop() {"), "void read_tables();\n\n");
  inputs.project.code.push_back({"tables", velkac::CodeLanguage::Cpp, ""});
  const auto build_with = [&](std::uint32_t table_bytes) {
    inputs.project.code.back().content = flash_tab(table_bytes);
    return build_project_sketch(inputs);
  };
  const std::uint32_t tables0 = 240000;
  const BuildOutcome base = build_with(tables0);
  ASSERT_TRUE(base.success) << base.log;
  std::smatch uses;
  ASSERT_TRUE(std::regex_search(base.log, uses, std::regex("Sketch uses (\\d+) bytes .* Maximum is 253952 bytes\\.")))
      << base.log;
  const std::uint32_t program0 = static_cast<std::uint32_t>(std::stoul(uses[1]));
  ASSERT_LT(program0, 253952u);
  const std::uint32_t exact = tables0 + (253952 - program0);

  const BuildOutcome fits = build_with(exact);
  EXPECT_TRUE(fits.success) << fits.log;
  EXPECT_NE(fits.log.find("Sketch uses 253952 bytes"), std::string::npos) << fits.log;
  EXPECT_FALSE(fits.flash_overflow);

  const BuildOutcome over = build_with(exact + 2);
  EXPECT_FALSE(over.success);
  ASSERT_TRUE(over.flash_overflow) << over.log;
  EXPECT_EQ(over.error, over.flash_overflow);
  EXPECT_FALSE(over.sram_overflow);
  EXPECT_TRUE(over.flash_overflow->starts_with(
      "Not enough program memory (flash): the program takes 253954 B / board flash 253952 B (2 B over)."))
      << *over.flash_overflow;
  EXPECT_TRUE(over.log.ends_with("\nerror: " + *over.flash_overflow + "\n")) << over.log;

  // Past the whole flash the linker stops: the sizes come from its map, the
  // limit from the board's settings in the tool.
  const std::uint32_t beyond = exact + 20000;
  const std::vector<Told> told = {
      {0, {"프로그램 메모리(플래시)가 부족합니다: 프로그램 273952 B / 보드 플래시 253952 B (20000 B 초과). 래더의 렁을"}},
      {1, {"Not enough program memory (flash): the program takes 273952 B / board flash 253952 B (20000 B over). "
           "Remove rungs from the ladders"}},
      {2, {"プログラムメモリ(フラッシュ)が不足しています: プログラム 273952 B / ボードフラッシュ 253952 B (20000 B 超過)。"}},
  };
  expect_told(inputs, [&] { return build_with(beyond); }, told, "will not fit in region `text'",
              &BuildOutcome::flash_overflow);
}

}  // namespace
}  // namespace velka::build
