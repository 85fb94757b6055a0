// The library manifest `dropin-manifest.json` in the library root: which
// folders of the user library folder the maker-library sync put there.
// The sync replaces or removes only what this file lists.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velka::libraries {

inline constexpr const char* kManifestFileName = "dropin-manifest.json";

struct VendorBoardEntry {
  std::string name;   // library folder name
  std::string board;  // board id the copy was made for
  friend bool operator==(const VendorBoardEntry&, const VendorBoardEntry&) = default;
};

struct ManifestV2 {
  std::vector<std::string> synced;         // copies from the drop-in folder
  std::vector<std::string> vendor_common;  // copies from Library/Common
  std::vector<VendorBoardEntry> vendor_board;
  friend bool operator==(const ManifestV2&, const ManifestV2&) = default;
};

// Whatever keeps the file from being read (missing, not UTF-8, not the
// expected JSON) gives the empty manifest.
ManifestV2 read_library_manifest(const std::filesystem::path& path);

// The fixed layout (two-space indent, members in the order synced,
// vendor_common, vendor_board, no final line feed).
std::string serialize_library_manifest(const ManifestV2& manifest);

// Replaces the file in one step; the folder must exist.
std::expected<void, std::string> write_library_manifest(const std::filesystem::path& path,
                                                        const ManifestV2& manifest);

// Writes; a failure is logged as a warning and otherwise ignored.
void flush_library_manifest(const std::filesystem::path& path, const std::vector<std::string>& synced,
                            const std::vector<VendorBoardEntry>& vendor_board,
                            const std::vector<std::string>& vendor_common);

// Listed in vendor_common or as the name of any vendor_board entry.
bool is_vendor_owned(const ManifestV2& manifest, std::string_view name);

// The process-wide lock around every read-modify-write of the manifest.
std::mutex& manifest_lock();

}  // namespace velka::libraries
