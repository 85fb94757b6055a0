// The sample projects compiled by the compiler entry and then built for
// their boards with the real Arduino tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "firmware_bench/bench.hpp"
#include <velkac/board/checks.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/sketch/files.hpp>

namespace velkac::sketch {
namespace {

namespace bench = velka::firmware_bench;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SketchFirmware, SampleProjectsBuildForTheirBoards) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  // every sample project of the folder, in name order
  std::vector<std::string> samples;
  for (const auto& entry : std::filesystem::directory_iterator(root / "tests" / "projects")) {
    if (entry.path().extension() == ".vk2") samples.push_back(entry.path().stem().string());
  }
  std::sort(samples.begin(), samples.end());
  ASSERT_GE(samples.size(), 10u);
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample);
    auto project = load_project_toml(read_file(root / "tests" / "projects" / (sample + ".vk2")));
    ASSERT_TRUE(project.has_value()) << localize_project_file_error(project.error(), 1);
    auto board = load_board(root / "boards" / (project->board.target + ".toml"));
    ASSERT_TRUE(board.has_value());
    auto out = generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
    ASSERT_TRUE(out.has_value()) << to_string(out.error());

    const std::filesystem::path dir =
        std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "sketch" / sample;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string main_file;
    for (const auto& [name, text] : out->files) {
      std::ofstream(dir / name, std::ios::binary) << text;
    }
    for (const auto& tab : project->code) {
      if (tab.language == CodeLanguage::Ino) {
        main_file = tab.name + ".ino";
        break;
      }
    }
    if (main_file.empty()) main_file = "sketch.ino";

    bench::BuildRequest request;
    request.sketch_dir = dir;
    request.main_file = main_file;
    request.fqbn = build_board_fqbn(*board, project->modules ? &*project->modules : nullptr,
                                    project->serial_buffers);
    auto built = bench::build_sketch(request);
    ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
  }
}

// The language server looks at every ino tab on its own: with the full
// ino_shared.h each tab must compile as a translation unit of its own.
// Every tab becomes a .cpp file (compiled alone, then linked together).
TEST(SketchFirmware, EachCodeTabCompilesOnItsOwnWithInoShared) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto project = load_project_toml(read_file(root / "tests" / "projects" / "code_tabs_globals.vk2"));
  ASSERT_TRUE(project.has_value());
  auto board = load_board(root / "boards" / (project->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  auto out = generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
  ASSERT_TRUE(out.has_value()) << to_string(out.error());

  const std::filesystem::path dir =
      std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "sketch" / "tabs_alone";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, text] : out->files) {
    if (!name.ends_with(".ino")) std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::ofstream(dir / "ino_shared.h", std::ios::binary) << generate_ino_shared(project->code);
  for (const auto& [name, text] : out->files) {
    if (!name.ends_with(".ino")) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    std::ofstream(dir / (stem + "_tab.cpp"), std::ios::binary) << "#include <Arduino.h>\n" << text;
  }
  std::ofstream(dir / "tabs_alone.ino", std::ios::binary) << "// every tab is a .cpp file\n";

  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.main_file = "tabs_alone.ino";
  request.fqbn = build_board_fqbn(*board, nullptr, project->serial_buffers);
  auto built = bench::build_sketch(request);
  ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
}

// A library whose names are the memory macros' (T1, D0, C2), included by
// the main tab below the generated headers as a new project has them: the
// library builds, and the tab's `D0 = 5;` still writes D[0] of the running
// board.
TEST(SketchFirmware, ALibraryNamedLikeTheMacrosLeavesThemToTheTabs) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto project = load_project_toml(read_file(root / "tests" / "projects" / "motor_start_stop.vk2"));
  ASSERT_TRUE(project.has_value());
  std::string& main = project->code.at(0).content;
  main.insert(main.find("\n\n") + 2, "#include <MacroShapes.h>\nShapePair<int, long> pair;\n");
  main.replace(main.find("  motor();"), 9, "  motor();\n  pair.first = shape_mode(D1_MODE);\n  D0 = 4 + pair.first;");
  auto board = load_board(root / "boards" / (project->board.target + ".toml"));
  ASSERT_TRUE(board.has_value());
  auto out = generate_project_sketch(*project, *board, {}, scan_arduino_globals(project->code));
  ASSERT_TRUE(out.has_value()) << to_string(out.error());

  const std::filesystem::path dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "sketch" / "main";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, text] : out->files) std::ofstream(dir / name, std::ios::binary) << text;
  bench::BuildRequest request;
  request.sketch_dir = dir;
  request.fqbn = build_board_fqbn(*board, nullptr, project->serial_buffers);
  request.libraries = {root / "tests" / "libraries"};
  auto built = bench::build_sketch(request);
  ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;

  bench::SimulatorOptions options;
  options.elf = built->elf;
  options.mcu = bench::simulator_mcu(request.fqbn);
  auto sim = bench::Simulator::start(options);
  ASSERT_TRUE(sim.has_value()) << sim.error();
  std::int16_t d0 = 0;
  for (double ms = 0; d0 != 5 && ms < 2000;) {
    // D stays a null pointer until the runtime has started.
    if (auto bytes = sim->peek_ptr("D", 0, 2)) d0 = static_cast<std::int16_t>((*bytes)[0] | ((*bytes)[1] << 8));
    auto time = sim->command("time");
    ASSERT_TRUE(time.has_value()) << time.error();
    ms = std::stod(*time);
  }
  EXPECT_EQ(d0, 5);
}

}  // namespace
}  // namespace velkac::sketch
