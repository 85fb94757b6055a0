// Unpacking a library archive within fixed limits: at most `max_entries`
// entries in the central directory, `max_entry_bytes` per file and
// `max_total_bytes` in all, counted as the bytes that decompression really
// yields (never the sizes the archive claims). Entry names that would leave
// the destination ("..", drive letters, colons) are skipped; only stored
// and deflate entries without encryption are read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velka::libraries {

struct ZipLimits {
  std::uint64_t max_entry_bytes = 0;
  std::uint64_t max_total_bytes = 0;
  std::uint64_t max_entries = 0;
};

// The limits of a library import.
inline constexpr ZipLimits kImportZipLimits{67'108'864, 536'870'912, 65'536};

struct ExtractedZip {
  std::string name;            // the single top folder, else the archive's stem, else "library"
  std::filesystem::path root;  // dest/top folder, else dest
};

// Extracts into the existing folder `dest`. Not all-or-nothing: what was
// written before a failure stays below `dest` for the caller to clear.
std::expected<ExtractedZip, std::string> extract_zip_capped(const std::filesystem::path& archive,
                                                            const std::filesystem::path& dest,
                                                            const ZipLimits& limits);

}  // namespace velka::libraries
