// The option-module pin commands and the memory usage command, as the
// command dispatcher calls them: arguments already read, language already
// settled.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <velkac/board/queries.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// The interface language of the module commands from the settings' `app`
// `language`: "en" 1, "ja" 2, anything else or none 0 (Korean).
int module_command_language(const std::optional<std::string>& app_language);

// The BoardPin rows of module pins: the alternate key (AI0) as arduino_pin,
// the key (X1.1) as stable_key, "" for a cleared LD identifier.
std::vector<BoardPin> module_pin_rows(const std::vector<ModulePin>& pins);

// get_module_pins: the rows, or the first module violation's message.
std::expected<nlohmann::ordered_json, std::string> get_module_pins(const ModuleConfig& modules, int language);

// get_module_pins_diagnostic: {"pins": rows, "violations": [{"message",
// "ldindex", "pin"}]}, where a pin named by its key is reported by its
// alternate key.
nlohmann::ordered_json get_module_pins_diagnostic(const ModuleConfig& modules, int language);

// collect_memory_usage: the memory usage map of the project, sized by the
// board when `board_id` names one that loads (a board that does not load
// is treated as none).
nlohmann::ordered_json collect_memory_usage(const Project& project, const std::optional<std::string>& board_id,
                          const std::filesystem::path& boards_dir);

}  // namespace velkac
