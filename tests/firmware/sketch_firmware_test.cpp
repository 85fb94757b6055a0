// The sample projects compiled by the compiler entry and then built for
// their boards with the real Arduino tools.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "firmware_bench/bench.hpp"
#include <velkac/board/checks.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/entry.hpp>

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
  const std::vector<std::string> samples = {"motor_start_stop", "timed_sequence", "counting_batch",
                                            "edges_set_reset",  "word_arithmetic", "code_tabs_globals",
                                            "dolmir_modules"};
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample);
    auto project = load_project_toml(read_file(root / "tests" / "projects" / (sample + ".vk2")));
    ASSERT_TRUE(project.has_value()) << localize_project_file_error(project.error(), 1);
    auto board = load_board(root / "boards" / (project->board.target + ".toml"));
    ASSERT_TRUE(board.has_value());
    auto out = generate_project_sketch(*project, *board, {}, {});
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

}  // namespace
}  // namespace velkac::sketch
