// Libraries carried inside a project: collecting them from the user library
// folder into EmbeddedLibrary records, and installing carried libraries on
// a machine that lacks them (never replacing or merging into one that is
// there).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <velkac/project/project.hpp>

namespace velka::libraries {

// RFC 4648 with "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);
// Strict: padding as an encoder writes it, no white space, no URL-safe
// letters, no set bits beyond the data; the fault's description otherwise.
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The JSON form of a list of carried libraries (compact; optional contents
// left out when absent).
nlohmann::ordered_json embedded_libraries_json(const std::vector<velkac::EmbeddedLibrary>& libraries);

// Walks one library folder: files depth-first in byte order of the names,
// ".git" folders and linked folders skipped; UTF-8 files as content, all
// others as content_base64.
std::expected<void, std::string> collect_library_files(const std::filesystem::path& folder, const std::string& prefix,
                                                       std::vector<velkac::EmbeddedFile>& files);

// One entry per name, in order. A library that cannot be read (name
// refused, folder missing, walk failed) keeps the files of the entry of
// that name in `earlier` (the project's list before the save), so that a
// carried library is never emptied by a machine that lacks it; with no
// such entry its files are empty.
std::vector<velkac::EmbeddedLibrary> collect_embedded_libraries(
    const std::filesystem::path& config_dir, const std::filesystem::path& data_dir,
    const std::vector<std::string>& names, const std::vector<velkac::EmbeddedLibrary>& earlier = {});

struct EmbedInstallResult {
  std::vector<std::string> installed;
  std::vector<std::string> skipped;
  std::vector<std::string> failed;
};
nlohmann::ordered_json to_json(const EmbedInstallResult& result);

// Nothing when the relative path is acceptable, else the message.
std::optional<std::string> check_embedded_file_path(std::string_view path);

std::expected<EmbedInstallResult, std::string> install_embedded_libraries(
    const std::filesystem::path& config_dir, const std::filesystem::path& data_dir,
    std::vector<velkac::EmbeddedLibrary> libraries);

}  // namespace velka::libraries
