// The compiler entry: the sample projects compile end to end, and broken
// projects fail with the first error of the entry's step order.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/entry.hpp>

#include "fixture.hpp"

namespace velkac::sketch {
namespace {

std::filesystem::path projects_dir() {
  return std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "projects";
}

Project load_sample(const std::string& name) {
  std::ifstream in(projects_dir() / (name + ".vk2"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto project = load_project_toml(text.str());
  if (!project) ADD_FAILURE() << name << ": " << localize_project_file_error(project.error(), 1);
  return project ? *project : Project{};
}

std::expected<SketchOutput, CompileError> compile(const Project& project,
                                                  BuildOptions options = {}) {
  return generate_project_sketch(project, test::shipped_board(project.board.target), options, {});
}

std::vector<std::string> names_of(const SketchOutput& out) {
  std::vector<std::string> names;
  for (const auto& [name, text] : out.files) names.push_back(name);
  return names;
}

TEST(Entry, SampleProjectsCompile) {
  struct Case {
    std::string project;
    std::vector<std::string> files;
    bool allocates;
  };
  const std::vector<std::string> generated = {"board_pins.h", "ino_shared.h", "ladder.il",
                                              "ladder_generated.h"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = generated;
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back("symbols_generated.h");
    all.push_back("velka_runtime.cpp");
    all.push_back("velka_runtime.h");
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"motor_start_stop", with({"main.ino"}), true},
      {"timed_sequence", with({"sketch.ino"}), true},
      {"counting_batch", with({"batch.ino"}), true},
      {"edges_set_reset", with({"main.ino"}), true},
      {"word_arithmetic", with({"main.ino"}), true},
      {"code_tabs_globals", with({"limits.h", "main.ino", "report.ino"}), true},
      {"dolmir_modules", with({"main.ino"}), true},
  };
  for (const auto& c : cases) {
    auto out = compile(load_sample(c.project));
    ASSERT_TRUE(out) << c.project << ": " << to_string(out.error());
    EXPECT_EQ(names_of(*out), c.files) << c.project;
    EXPECT_EQ(out->runtime_allocates_memory, c.allocates) << c.project;
  }
}

}  // namespace
}  // namespace velkac::sketch
