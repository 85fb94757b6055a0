// The board's upload settings as the Arduino tool resolves them for an
// FQBN: `board details --show-properties=expanded`, of which build.mcu,
// upload.protocol, upload.speed and upload.maximum_size are read. Every
// failure is one English text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <velka/build/runner.hpp>

namespace velka::uploader {

struct BoardUploadSettings {
  std::string mcu;
  std::string protocol;
  std::uint32_t speed = 0;
  std::uint32_t maximum_size = 0;
  bool operator==(const BoardUploadSettings&) const = default;
};

using BoardProperties = std::map<std::string, std::string, std::less<>>;

// Runs the tool (captured, no time limit, environment unchanged).
std::expected<BoardUploadSettings, std::string> read_board_upload_settings(const std::filesystem::path& tool,
                                                                           std::string_view fqbn,
                                                                           const std::filesystem::path& config_file);

// The tool's finished run read into the settings.
std::expected<BoardUploadSettings, std::string> board_upload_settings_from_output(const build::ToolOutput& output);

// key=value lines; the first line of a key wins.
BoardProperties parse_board_properties(std::string_view text);

// An optional '+' and ASCII digits up to 2^32 - 1.
std::expected<std::uint32_t, std::string> board_property_u32(const BoardProperties& properties, std::string_view key);

}  // namespace velka::uploader
