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

}  // namespace
}  // namespace velkac::sketch
