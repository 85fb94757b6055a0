// The download of the Arduino command-line tool into the per-user cache:
// one fixed release, fetched into memory, proven against its SHA-256
// digest, its executable extracted from the ZIP archive and written flat as
// <cache root>/bin/arduino-cli through a temporary file of its own.
//
// Downloads in one process run one at a time; each writes its own
// temporary file, and the bytes renamed into place are the ones checked.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace velka::build {

inline constexpr const char* kToolVersion = "1.4.1";
inline constexpr const char* kToolArchivePath =
    "/arduino/arduino-cli/releases/download/v1.4.1/arduino-cli_1.4.1_Windows_64bit.zip";
inline constexpr const char* kDefaultDownloadHost = "https://github.com";
// The SHA-256 the archive must have (any letter case). Not yet the
// published digest of the release archive, which could not be read where
// this was written: until it is set, the digest check refuses a download
// from the default host and nothing is installed.
inline constexpr const char* kDefaultToolDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct ToolDownloadSettings {
  // Scheme, host and optional port, without a trailing slash.
  std::string host = kDefaultDownloadHost;
  std::string sha256 = kDefaultToolDigest;
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds request_timeout{300};
};

// host + archive path.
std::string tool_download_url(const ToolDownloadSettings& settings);

// Downloads and installs the tool; the target file's path, or the error
// text in the language (0 Korean, 1 English, 2 Japanese). Blocks.
std::expected<std::filesystem::path, std::string> download_arduino_cli(
    const std::filesystem::path& cache_root, int language, const ToolDownloadSettings& settings = {});

}  // namespace velka::build
