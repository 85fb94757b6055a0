// build_sketch and the tool context that every job running the Arduino
// tool prepares first.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <velka/build/build_job.hpp>
#include <velka/shell/app.hpp>

namespace velka::build {

struct CliContext {
  std::filesystem::path data_dir;      // the tool cache root
  std::filesystem::path library_dir;   // the user library folder
  std::filesystem::path config_file;   // arduino-cli.yaml
  int language = 0;                    // the interface language's index (0 Korean, 1 English, 2 Japanese)
  ToolDownloadSettings download;       // settings.toml's tool_download table
};

// The application folders, the tool configuration file written when its
// text changed, the interface language and the tool download's settings. Errors: the folder text
// unchanged, or "cli-config 보장 실패: " and the writer's text.
std::expected<CliContext, std::string> prepare_cli_context(shell::App& app);

// The reply: {"success", "log", "files", "error", "sram_overflow", "flash_overflow", "warnings"}.
nlohmann::ordered_json build_result_json(const BuildOutcome& outcome);

}  // namespace velka::build
