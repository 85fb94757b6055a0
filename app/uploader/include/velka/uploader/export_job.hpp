// The uploader export: the project built through the build job, the
// board's upload settings, the target profile, the compiled HEX read into
// a flash image, the payload appended to the uploader template and the
// result written through a temporary file. Every failure is a result with
// an error kind and a message in the interface language; nothing rejects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <velka/build/build_command.hpp>
#include <velka/build/sketch_folder.hpp>
#include <velka/uploader/file_output.hpp>
#include <velkac/project/project.hpp>

namespace velka::uploader {

inline constexpr const char* kStudioVersion = "2.2.0";

struct ExportInputs {
  velkac::Project project;
  std::string board_id;
  std::string out_dir;
  std::filesystem::path boards_dir;
  std::filesystem::path template_path;
  build::CliContext context;
  std::filesystem::path sketch_root;  // the root of the generated sketch folders
  int language = 0;                   // 0 Korean, 1 English, 2 Japanese
  bool overwrite = false;
  bool check_duplicate_coils = false;
  bool ladder_enabled = true;
  bool verify_after_upload = false;
  std::uint64_t export_time = 0;  // seconds since 1970-01-01 00:00 UTC
  MoveFile move = move_into_place;
};

struct UploaderResult {
  bool success = false;
  std::string log;
  build::SketchFiles files;
  std::optional<std::string> error;
  std::optional<std::string> error_kind;  // exists, inUse, compile, unsupportedBoard, template, hex, io
  std::optional<std::string> output_path;
  std::optional<std::uint64_t> exe_bytes;
  std::optional<std::uint32_t> program_bytes;
  std::optional<std::string> sram_overflow;
  std::optional<std::string> flash_overflow;
};

UploaderResult export_uploader(const ExportInputs& inputs);

// {"success", "log", "files", "error", "errorKind", "outputPath", "exeBytes",
//  "programBytes", "sramOverflow"}, every key always present.
nlohmann::ordered_json uploader_result_json(const UploaderResult& result);

}  // namespace velka::uploader
