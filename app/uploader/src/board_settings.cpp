// The board's upload settings read from the Arduino tool's expanded board
// properties.
#include <velka/uploader/board_settings.hpp>

#include <fmt/format.h>

#include <support/text.hpp>

namespace velka::uploader {

namespace {

// The first line of `text` that is not blank, trimmed.
std::optional<std::string_view> first_non_blank_line(std::string_view text) {
  // Returns a view into the caller's text, so that text must outlive the result. For "\n
  // \nfailed" the first two rounds trim to nothing and the third returns "failed".
  std::size_t pos = 0;
  // The bound includes size() because text ending in a newline leaves pos there; substr then gives
  // an empty view, and the missing newline ends the loop.
  while (pos <= text.size()) {
    const std::size_t feed = text.find('\n', pos);
    const std::string_view line = support::trim(text.substr(pos, feed == std::string_view::npos ? text.npos : feed - pos));
    if (!line.empty()) return line;
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  return std::nullopt;
}

}  // namespace

BoardProperties parse_board_properties(std::string_view text) {
  BoardProperties properties;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t feed = text.find('\n', pos);
    std::string_view line = text.substr(pos, feed == std::string_view::npos ? text.npos : feed - pos);
    // Moves on before the line is looked at, so the continue statements below cannot repeat a
    // line. A last line without a newline is still read.
    pos = feed == std::string_view::npos ? text.size() : feed + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the first '=', so a value may contain more: "a=b=c" gives key "a" and value "b=c".
    // Lines without '=' are skipped.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = support::trim(line.substr(0, equals));
    // Keeps the first value of a repeated key and avoids building strings for the later ones.
    if (properties.find(key) != properties.end()) continue;
    properties.emplace(std::string(key), std::string(support::trim(line.substr(equals + 1))));
  }
  return properties;
}

std::expected<std::uint32_t, std::string> board_property_u32(const BoardProperties& properties, std::string_view key) {
  const auto it = properties.find(key);
  if (it == properties.end()) return std::unexpected(fmt::format("{} missing", key));
  const std::string& value = it->second;
  std::string_view digits = value;
  // Removes a single sign only: "+5" is 5, while "++5" fails at the second '+', and "+" alone
  // fails because no digits are left.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t number = 0;
  bool good = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      good = false;
      break;
    }
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit number never grows past about ten times the limit
    // and cannot wrap. 4294967295 passes; 4294967296 is refused at its last digit.
    if (number > 0xFFFFFFFFull) {
      good = false;
      break;
    }
  }
  if (!good) return std::unexpected(fmt::format("{}={} is not a number", key, value));
  return static_cast<std::uint32_t>(number);
}

std::expected<BoardUploadSettings, std::string> board_upload_settings_from_output(const build::ToolOutput& output) {
  if (output.exit_code != 0) {
    // The error stream is preferred and standard output is the fallback. If both are blank, the
    // message still gives the exit code and ends after the colon.
    auto detail = first_non_blank_line(output.stderr_text);
    if (!detail) detail = first_non_blank_line(output.stdout_text);
    return std::unexpected(
        fmt::format("arduino-cli board details exit {}: {}", output.exit_code, detail.value_or(std::string_view())));
  }
  const BoardProperties properties = parse_board_properties(output.stdout_text);
  BoardUploadSettings settings;
  // The pointers let one loop fill both text fields. Both keys must be present, but an empty value
  // is accepted here, unlike for the numbers below. The first missing key decides the message.
  for (const auto& [key, field] : {std::pair{"build.mcu", &settings.mcu}, std::pair{"upload.protocol", &settings.protocol}}) {
    const auto it = properties.find(std::string_view(key));
    if (it == properties.end()) return std::unexpected(fmt::format("{} missing", key));
    *field = it->second;
  }
  auto speed = board_property_u32(properties, "upload.speed");
  if (!speed) return std::unexpected(std::move(speed.error()));
  auto size = board_property_u32(properties, "upload.maximum_size");
  if (!size) return std::unexpected(std::move(size.error()));
  settings.speed = *speed;
  settings.maximum_size = *size;
  return settings;
}

std::expected<BoardUploadSettings, std::string> read_board_upload_settings(const std::filesystem::path& tool,
                                                                           std::string_view fqbn,
                                                                           const std::filesystem::path& config_file) {
  build::ToolCommand command;
  command.program = tool;
  command.args = {"board", "details", "-b", std::string(fqbn), "--show-properties=expanded", "--config-file",
                  config_file.string()};
  auto output = build::run_command_captured(command);
  // Covers a run that yields no output at all; a non-zero exit code is judged by
  // board_upload_settings_from_output.
  if (!output) return std::unexpected(std::move(output.error()));
  return board_upload_settings_from_output(*output);
}

}  // namespace velka::uploader
