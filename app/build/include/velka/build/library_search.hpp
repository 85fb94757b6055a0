// The folders in which a build of the Arduino tool resolves a sketch's
// #include lines, asked of the tool itself for the board and its settings,
// so that the library scan of the compiler reads what the build reads.
#pragma once

#include <cstdint>

#include <filesystem>
#include <optional>
#include <string_view>

#include <velka/build/runner.hpp>
#include <velkac/sketch/files.hpp>

namespace velka::build {

// The include folders are the core's and the variant's (build.core.path and
// build.variant.path of `board details --show-properties=expanded`); the
// library folders, the one the build prefers first: the libraries folder
// the compile is given (--libraries), <directories.user>/libraries, the
// board package's (<runtime.platform.path>/libraries), the package of the
// core the board uses (<build.core.path>/../../libraries), and
// directories.builtin.libraries (`config get`), each once. The libraries
// folder given is searched first, and the tool asked only when a header is
// found nowhere in it (`more`); what the tool does not answer is left out,
// and without a tool only that folder is searched. The tool's answers for
// a tool, board, and configuration file with the same text are kept for
// the process.
velkac::sketch::LibrarySearch library_search(const std::optional<std::filesystem::path>& tool, std::string_view fqbn,
                                             const std::optional<std::filesystem::path>& config_file,
                                             const std::optional<std::filesystem::path>& libraries_dir);

// The board's upload.maximum_size (the flash a program may take) from the
// same board details answer; nothing when the tool does not tell it.
std::optional<std::uint32_t> board_flash_maximum(const std::filesystem::path& tool, std::string_view fqbn,
                                                 const std::optional<std::filesystem::path>& config_file);

// The same from the tool's two answers (the properties and the two
// settings, one a line), for the tests.
velkac::sketch::LibrarySearch library_search_from(std::string_view properties, std::string_view settings,
                                                  const std::optional<std::filesystem::path>& libraries_dir);

}  // namespace velka::build
