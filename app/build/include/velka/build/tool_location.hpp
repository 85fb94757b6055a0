// Which copy of the Arduino command-line tool the pipeline runs, and the
// download when there is none.
//
// Search order (the first that yields a path wins):
//  1. the application's copy: the program folder's cli/arduino-cli;
//  2. the cache copy: <cache root>/bin/arduino-cli, where a download goes;
//  3. VELKA_ARDUINO_CLI: when set (also empty) its value is the tool; when
//     that is no regular file the search stops with the variable's error;
//  4. each PATH entry joined with arduino-cli;
//  5. the standard install folders under LOCALAPPDATA and PROGRAMFILES.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <velka/build/tool_download.hpp>

namespace velka::build {

inline constexpr const char* kToolFileName = "arduino-cli";
inline constexpr const char* kAppToolFolder = "cli";
inline constexpr const char* kCacheToolFolder = "bin";
inline constexpr const char* kToolVariable = "VELKA_ARDUINO_CLI";

// Reads an environment variable; nothing when unset. Tests give their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

// Where the search looks besides the cache root; the defaults are the
// running program's folder and this process's environment.
struct ToolSearch {
  std::optional<std::filesystem::path> app_copy;  // a found application's copy
  EnvLookup env = process_environment();
};

// <program folder>/cli/arduino-cli when it is a regular file.
std::optional<std::filesystem::path> app_arduino_cli_path();
// The same for a given program folder.
std::optional<std::filesystem::path> app_arduino_cli_path(const std::filesystem::path& program_dir);

// The search above, without downloading. Errors: the variable's text or the
// not-found text in the language.
std::expected<std::filesystem::path, std::string> locate_arduino_cli(
    const std::optional<std::filesystem::path>& app_copy, const std::filesystem::path& cache_root,
    int language, const EnvLookup& env = process_environment());

// The search with the application's copy of the running program; when it
// finds nothing, the download, told in `log` (notice, URL line, then the
// completion or failure line), or, with no usable digest in `download`,
// the one line of `digest_missing_text` and no download. Returns the
// tool's path or the error text.
std::expected<std::filesystem::path, std::string> ensure_arduino_cli(
    const std::filesystem::path& cache_root, std::string& log, int language,
    const ToolDownloadSettings& download = {});

// The same with the search's inputs given (tests).
std::expected<std::filesystem::path, std::string> ensure_arduino_cli(
    const std::filesystem::path& cache_root, std::string& log, int language,
    const ToolDownloadSettings& download, const ToolSearch& search);

}  // namespace velka::build
