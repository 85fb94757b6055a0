// The library runs of the Arduino command-line tool: the actions
// (update-index, install, uninstall) through one runner that answers a
// LibOpResult, the library search and the installed list read from the
// tool's JSON output.
//
// Every run gets ARDUINO_DIRECTORIES_USER set to the library root and no
// other variable; names and queries go after "--", so that a value that
// begins with "-" is never read as an option.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velka::libraries {

struct LibOpResult {
  bool ok = false;
  std::string log;
};
nlohmann::ordered_json to_json(const LibOpResult& result);

// Finds (or provides) the tool; download notices go into `log`.
using ToolFinder = std::function<std::expected<std::filesystem::path, std::string>(
    const std::filesystem::path& config_dir, const std::filesystem::path& data_dir, std::string& log)>;
// The studio's own search and download (Korean texts), with the download
// settings of settings.toml.
ToolFinder default_tool_finder();

// The library root the tool receives: user_root of the settings, else
// data/arduino-user.
std::filesystem::path library_root(const std::filesystem::path& config_dir, const std::filesystem::path& data_dir);

// Runs the tool with `args`; ok is exit code 0, log the provisioning
// lines, then standard output, then standard error. Errors: the finder's
// text, or "lib 액션 spawn 실패: ..." when it cannot be started.
std::expected<LibOpResult, std::string> run_arduino_cli(const std::filesystem::path& config_dir,
                                                        const std::filesystem::path& data_dir,
                                                        std::vector<std::string> args,
                                                        const ToolFinder& find = default_tool_finder());

// The tool arguments of the three actions.
std::vector<std::string> update_index_args();
std::vector<std::string> install_args(const std::string& name);
std::vector<std::string> uninstall_args(const std::string& name);

struct LibrarySearchItem {
  std::string name;
  std::string author;
  std::string latest_version;
  std::string sentence;
  std::vector<std::string> architectures;
  std::string category;
  std::string website;
  std::vector<std::string> types;
};
nlohmann::ordered_json to_json(const std::vector<LibrarySearchItem>& rows);

// The search output read into rows; the reader's description with its
// position on failure.
std::expected<std::vector<LibrarySearchItem>, std::string> read_search_output(std::string_view text);

std::expected<std::vector<LibrarySearchItem>, std::string> search_libraries(
    const std::filesystem::path& data_dir, const std::string& query, const std::filesystem::path& config_dir,
    const ToolFinder& find = default_tool_finder());

struct InstalledLibrary {
  std::string name;
  std::string version;
  std::string install_dir;
  std::string location;
  std::vector<std::string> architectures;
};
nlohmann::ordered_json to_json(const std::vector<InstalledLibrary>& rows);

std::expected<std::vector<InstalledLibrary>, std::string> read_list_output(std::string_view text);

std::expected<std::vector<InstalledLibrary>, std::string> list_installed_libraries(
    const std::filesystem::path& data_dir, const std::filesystem::path& config_dir,
    const ToolFinder& find = default_tool_finder());

}  // namespace velka::libraries
