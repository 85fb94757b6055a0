// The worker behind reset_program: the program-reset or EEPROM-erase
// sketch of the board built, compiled and uploaded like a project's, and
// for the erase the board's completion line awaited on its port.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <velka/build/eeprom_wait.hpp>
#include <velka/build/progress.hpp>
#include <velka/build/upload_job.hpp>
#include <velka/shell/states.hpp>
#include <velkac/project/project.hpp>

namespace velka::build {

struct ResetJobContext {
  std::optional<std::filesystem::path> libraries_dir;  // none for the command
  std::optional<std::filesystem::path> config_file;
  StageSink stages;
  std::string port;
  std::filesystem::path tool_folder;
  ToolDownloadSettings download;  // where a missing tool is fetched from
  const EventEmitter* output = nullptr;  // tool lines and the worker's notices
  shell::UploadControl* control = nullptr;
  int language = 0;  // 0 Korean, 1 English, 2 Japanese
  bool verify = false;
  EepromWaitTiming wait_timing;  // the erase wait's pacing
};

// The whole work; never fails as a function. Sends the stages prepare,
// compile, write (and the bars' write/verify, and eeprom for the erase),
// never the final one.
UploadResult reset_and_wait_eeprom(const velkac::Project& project, const std::string& board_id,
                                   const std::filesystem::path& boards_dir, const std::filesystem::path& sketch_root,
                                   const ResetJobContext& context, bool erase);

// The final stage of a reset's result: done with 100, cancelled or failed.
UploadStageEvent final_stage_of(const UploadResult& result);

}  // namespace velka::build
