// The compile-only job behind build_sketch and the uploader export: the
// project becomes a generated sketch, its folder, a compile by the Arduino
// tool and an SRAM budget, all told in one log. Never uploads, never
// cancelled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <velka/build/sketch_folder.hpp>
#include <velka/build/tool_download.hpp>
#include <velkac/board/board.hpp>
#include <velkac/project/project.hpp>

namespace velka::build {

struct BuildJobInputs {
  velkac::Project project;
  std::string board_id;
  std::filesystem::path boards_dir;
  std::filesystem::path cache_root;  // where the tool is looked for and downloaded
  ToolDownloadSettings download;     // where a missing tool is fetched from
  std::optional<std::filesystem::path> libraries_dir;
  std::optional<std::filesystem::path> config_file;
  int language = 0;  // 0 Korean, 1 English, 2 Japanese
  bool check_duplicate_coils = false;
  bool ladder_enabled = true;
  // The root of the generated sketch folders (projects_temp_dir).
  std::filesystem::path sketch_root;
};

struct BuildArtifacts {
  std::filesystem::path sketch_dir;
  std::string sketch_name;
  std::string fqbn;
  std::filesystem::path tool;
  velkac::Board board;
};

struct BuildOutcome {
  std::string log;
  std::optional<std::string> error;          // absent on success
  std::optional<std::string> sram_overflow;  // the budget's message when exceeded
  std::optional<std::string> flash_overflow;  // the message of a program larger than the flash
  // The compiler's warnings on the code tabs, in the job's language, for the
  // problems panel (a library that takes a memory name for itself).
  std::vector<std::string> warnings;
  SketchFiles files;                         // empty until the compiler entry succeeded
  bool success = false;
  std::optional<BuildArtifacts> artifacts;  // present on success only
};

// The whole job; every failure is reported inside the outcome.
BuildOutcome build_project_sketch(const BuildJobInputs& inputs);

}  // namespace velka::build
