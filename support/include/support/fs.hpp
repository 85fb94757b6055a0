// File helpers.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

// Writes `content` to a temporary file in the target's folder, flushes it
// to disk, then renames it over the target in one step. An existing
// target's permission bits are kept. On failure the target is untouched and
// the temporary file is removed. A target that is a symbolic link has the
// file it points to replaced; the link stays. Errors are errno codes
// (missing folder: no_such_file_or_directory; a folder as target:
// is_a_directory).
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view content);

// Reads a whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace support
