// The maker-library sync: copies the drop-in libraries (the folder
// `libraries` beside the program), the common channel (Library/Common) and
// the board channel (Library/<board id>) into the user library folder,
// replaces and removes only the copies the manifest lists, and writes the
// manifest after every phase.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/libraries/manifest.hpp>

namespace velka::libraries {

struct ChannelSyncResult {
  std::vector<std::string> copied;
  std::vector<std::string> removed;
  std::vector<std::string> conflicts;
  std::vector<std::string> vendor_copied;
  friend bool operator==(const ChannelSyncResult&, const ChannelSyncResult&) = default;
};
nlohmann::ordered_json to_json(const ChannelSyncResult& result);

struct SyncFolders {
  std::filesystem::path dropin;
  std::filesystem::path common;
  std::filesystem::path board;  // empty: no board folder
  std::string board_id;
  std::filesystem::path library;
  std::filesystem::path manifest;
};

// How a folder tree is removed; tests put a failing one in.
using RemoveTree = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_tree(const std::filesystem::path& path);

// Takes the manifest lock for the whole run.
std::expected<ChannelSyncResult, std::string> sync_vendor_libraries(const SyncFolders& folders,
                                                                   const RemoveTree& remove = remove_tree);

// The library folder names directly inside `folder` (links to folders
// count), sorted by bytes; names the name check refuses and folders that
// hold no header file (.h or .hpp anywhere) are left out.
std::expected<std::vector<std::string>, std::error_code> list_library_dirs(const std::filesystem::path& folder);

// The command's job: the folders beside the program (`program_dir`) and of
// the settings, then the sync; a failure is logged as a warning.
std::expected<ChannelSyncResult, std::string> sync_library_channels(
    const std::filesystem::path& config_dir, const std::filesystem::path& data_dir, const std::string& board_id,
    const std::expected<std::filesystem::path, std::string>& program_dir);

// vendor_common and every vendor_board name, sorted by bytes, each once.
std::vector<std::string> list_vendor_owned_libraries(const std::filesystem::path& config_dir,
                                                     const std::filesystem::path& data_dir);

}  // namespace velka::libraries
