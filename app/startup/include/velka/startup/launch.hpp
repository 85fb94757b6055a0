// The project file the program was started with (file association).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velka::startup {

// Keeps the process's arguments for `launch_file_path`.
void set_command_line(std::vector<std::string> arguments);

// The first argument after the program that is not an option, names an
// existing regular file and has the extension vk2 (any letter case).
std::optional<std::string> launch_file_path(const std::vector<std::string>& arguments);

}  // namespace velka::startup
