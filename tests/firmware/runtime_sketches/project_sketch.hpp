// A sample project of tests/projects compiled by the compiler entry, written
// into a sketch folder exactly as the sketch build test writes it (so both
// share one cached build), and built for its board by the firmware bench.
#pragma once

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "firmware_bench/bench.hpp"
#include <velkac/board/checks.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/checks.hpp>
#include <velkac/sketch/entry.hpp>

namespace velka::firmware_test {

struct ProjectFirmware {
  velkac::Project project;
  velkac::Board board;
  velkac::AreaSizes memory;  // the area sizes the firmware has
  std::string fqbn;
  std::filesystem::path elf;
  std::vector<velkac::Warning> warnings;  // of the compiler entry
};

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads tests/projects/<sample>.vk2.
inline std::expected<velkac::Project, std::string> load_sample_project(const std::string& sample) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto project = velkac::load_project_toml(read_text_file(root / "tests" / "projects" / (sample + ".vk2")));
  if (!project) return std::unexpected(sample + ": " + velkac::localize_project_file_error(project.error(), 1));
  return std::move(*project);
}

// Generates the sketch of a project and builds it for its board (`name`
// names the sketch folder). The sketch folder is removed again; the build
// stays in the cache.
// `edit`, when given, changes the generated files before they are written
// (the guard bytes of guarded_arrays.hpp, for one).
using SketchEdit = std::function<void(std::map<std::string, std::string>& files)>;

inline std::expected<ProjectFirmware, std::string> build_project(const std::string& name,
                                                                 const velkac::Project& project,
                                                                 const SketchEdit& edit = {}) {
  const std::filesystem::path root(VELKA_SOURCE_DIR);
  auto board = velkac::load_board(root / "boards" / (project.board.target + ".toml"));
  if (!board) return std::unexpected(name + ": the board " + project.board.target + " does not load");
  auto out = velkac::sketch::generate_project_sketch(project, *board, {}, velkac::scan_arduino_globals(project.code));
  if (!out) return std::unexpected(name + ": " + velkac::to_string(out.error()));

  const std::filesystem::path dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" /
                                    ("project-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (edit) edit(out->files);
  for (const auto& [file, text] : out->files) std::ofstream(dir / file, std::ios::binary) << text;
  std::string main_file = "sketch.ino";
  for (const auto& tab : project.code) {
    if (tab.language == velkac::CodeLanguage::Ino) {
      main_file = tab.name + ".ino";
      break;
    }
  }

  ProjectFirmware firmware{project, *board, velkac::project_area_sizes(project, *board),
                           velkac::build_board_fqbn(*board, project.modules ? &*project.modules : nullptr,
                                                    project.serial_buffers),
                           {}, out->warnings};
  velka::firmware_bench::BuildRequest request;
  request.sketch_dir = dir;
  request.main_file = main_file;
  request.fqbn = firmware.fqbn;
  auto built = velka::firmware_bench::build_sketch(request);
  std::error_code ignored;
  std::filesystem::remove_all(dir.parent_path(), ignored);
  if (!built) return std::unexpected(name + ": " + built.error().message + "\n" + built.error().messages);
  firmware.elf = built->elf;
  return firmware;
}

// Loads tests/projects/<sample>.vk2 and its board, generates the sketch and
// builds it.
inline std::expected<ProjectFirmware, std::string> build_sample_project(const std::string& sample) {
  auto project = load_sample_project(sample);
  if (!project) return std::unexpected(project.error());
  return build_project(sample, *project);
}

}  // namespace velka::firmware_test
