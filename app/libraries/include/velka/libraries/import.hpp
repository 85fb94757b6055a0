// Importing a user library (from a folder, loose files or a ZIP archive)
// into the user library folder, and the list of loose source files that
// the Arduino tool would ignore there.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velka::libraries {

struct FolderSource {
  std::string path;
};
struct ZipSource {
  std::string path;
};
struct FilesSource {
  std::vector<std::string> paths;
  std::string name;
};
using ImportSource = std::variant<FolderSource, ZipSource, FilesSource>;

// The `source` argument: an object with `kind` ("folder", "zip", "files")
// and the keys of that kind; other keys are skipped.
std::expected<ImportSource, std::string> import_source_from_json(const nlohmann::json& value);

struct LibImportResult {
  bool ok = false;
  std::string log;
  bool needs_overwrite_confirm = false;
  std::string name;
};
nlohmann::ordered_json to_json(const LibImportResult& result);

// The folders the import works in, worked out from the application
// folders (the library root of the settings, else data/arduino-user).
struct LibraryPlaces {
  std::filesystem::path root;     // holds dropin-manifest.json
  std::filesystem::path library;  // root/libraries
};
LibraryPlaces library_places(const std::filesystem::path& config_dir, const std::filesystem::path& data_dir);

// The import procedure. An answer for: imported, name taken (overwrite
// false), no header; every other outcome is the error text.
std::expected<LibImportResult, std::string> import_library(const std::filesystem::path& config_dir,
                                                           const std::filesystem::path& data_dir,
                                                           const ImportSource& source, bool overwrite);

// A file whose extension is exactly "h" or "hpp" anywhere in the tree.
bool has_library_header(const std::filesystem::path& folder);

// Regular files (links followed) directly in the user library folder
// whose extension is exactly h, c, hpp or cpp, in listing order.
std::vector<std::string> list_loose_library_files(const std::filesystem::path& config_dir,
                                                  const std::filesystem::path& data_dir);

}  // namespace velka::libraries
