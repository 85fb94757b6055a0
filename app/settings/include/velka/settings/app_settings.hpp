// The settings view the interface shows, built from `settings.toml` anew on
// every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velka::settings {

struct AppSettings {
  std::optional<std::string> user_root;  // as stored
  std::string library_dir;               // the library folder in effect
  std::string language = "ko";
  bool diagnostics_auto_send = true;
  bool diagnostics_notice_seen = false;
};

// Reads the stored values and applies the defaults; cannot fail. Paths
// become text with U+FFFD for bytes that are not UTF-8.
AppSettings load_app_settings(const std::filesystem::path& config_dir, const std::filesystem::path& data_dir);

// {"user_root", "library_dir", "language", "diagnostics_auto_send",
// "diagnostics_notice_seen"}, in this order.
nlohmann::ordered_json app_settings_json(const AppSettings& settings);

// The folder `set_library_root` stores for a chosen folder: the parent of
// a folder named "libraries" (any ASCII case, trailing separators not
// counted) when it has one, else the folder as given.
std::string library_root_to_store(std::string_view chosen);

}  // namespace velka::settings
