// The download of the Arduino command-line tool into the per-user cache:
// one fixed release (Linux, 64-bit), fetched into memory, proven against
// the configured SHA-256 digest, its executable taken from the gzip-
// compressed tar archive and written flat as <cache root>/bin/arduino-cli
// through a temporary file of its own. Nothing else of the archive is
// written; an entry that names a place outside the cache folder (an
// absolute name, a ".." component) or that is a link ends the download.
//
// Address and digest come from the `tool_download` table of settings.toml
// (`url`, `sha256`); without a usable digest nothing is fetched.
//
// Downloads in one process run one at a time; each writes its own
// temporary file, and the bytes renamed into place are the ones checked.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velka::build {

inline constexpr const char* kToolVersion = "1.4.1";
inline constexpr const char* kToolArchivePath =
    "/arduino/arduino-cli/releases/download/v1.4.1/arduino-cli_1.4.1_Linux_64bit.tar.gz";
inline constexpr const char* kDefaultToolUrl =
    "https://github.com/arduino/arduino-cli/releases/download/v1.4.1/arduino-cli_1.4.1_Linux_64bit.tar.gz";
// The settings table and its keys.
inline constexpr const char* kToolDownloadTable = "tool_download";

struct ToolDownloadSettings {
  std::string url = kDefaultToolUrl;
  // The SHA-256 the archive must have: 64 hexadecimal digits, any letter
  // case. Empty (or anything else) until the user configures it.
  std::string sha256;
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds request_timeout{300};
};

// The settings from the stored values; absent ones keep their defaults.
ToolDownloadSettings tool_download_settings(const std::optional<std::string>& url,
                                            const std::optional<std::string>& sha256);

// The address the download fetches.
std::string tool_download_url(const ToolDownloadSettings& settings);

// 64 hexadecimal digits.
bool is_tool_digest(const std::string& text);

// The one line that says the tool is missing and cannot be fetched until a
// digest is configured (no line feed), in the language.
std::string digest_missing_text(int language);

// Downloads and installs the tool; the target file's path, or the error
// text in the language (0 Korean, 1 English, 2 Japanese). Blocks. Without
// a usable digest it fetches nothing and gives `digest_missing_text`.
std::expected<std::filesystem::path, std::string> download_arduino_cli(
    const std::filesystem::path& cache_root, int language, const ToolDownloadSettings& settings = {});

}  // namespace velka::build
