// The application's folders and the Arduino tool's configuration file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <velka/shell/app.hpp>

namespace velka::startup {

inline constexpr const char* kAppIdentifier = "com.velka.studio2";
inline constexpr const char* kDefaultFqbn = "arduino:avr:uno";

// The per-user folders of the XDG base directories, joined with the
// application identifier (configuration and data differ on Linux).
shell::FolderSource xdg_folder_source();

// The folder of the running program, or an error text.
std::expected<std::filesystem::path, std::string> exe_dir();

// The program folder's "boards" (a development fallback when the program
// folder is unknown).
std::filesystem::path boards_dir();

// Fallback folder of the language-server resources.
std::filesystem::path lsp_resources_dev_dir();

// The library folder: the stored user root, or `base`/arduino-user, then
// "libraries". Creates nothing.
std::filesystem::path user_library_dir(const std::filesystem::path& config_dir, const std::filesystem::path& base);

// The text of arduino-cli.yaml for a program folder and a library folder.
std::string arduino_cli_config_text(const std::filesystem::path& program_dir,
                                    const std::filesystem::path& library_dir);

// Writes arduino-cli.yaml in the data folder when its text changes; the
// path, or an error text.
std::expected<std::filesystem::path, std::string> write_arduino_cli_config(
    const std::filesystem::path& config_dir, const std::filesystem::path& data_dir);
// The same with the program folder given (tests).
std::expected<std::filesystem::path, std::string> write_arduino_cli_config(
    const std::filesystem::path& config_dir, const std::filesystem::path& data_dir,
    const std::expected<std::filesystem::path, std::string>& program_dir);

// The board's FQBN for the language server; never fails.
std::string lsp_board_fqbn(const std::optional<std::string>& board_id, const std::filesystem::path& boards_folder);

}  // namespace velka::startup
