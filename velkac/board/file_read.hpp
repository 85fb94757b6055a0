// Reading a board folder's files: whole, bounded, regular files only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velkac::board_files {

// The bytes of a regular file of at most `limit` bytes. Errors are the
// operating system's texts, "not a regular file" (a device or a pipe is
// never read from, so none can block or run without end), and the
// too-large text.
std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     std::uintmax_t limit);

}  // namespace velkac::board_files
