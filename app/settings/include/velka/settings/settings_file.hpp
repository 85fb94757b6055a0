// The per-user settings file `settings.toml`: its readers, which never fail
// and read the file anew on every call, and the writer that replaces one
// top-level table under the process-wide settings lock.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <support/toml.hpp>

namespace velka::settings {

struct AppSection {
  std::optional<std::string> language;
};
struct DiagnosticsSection {
  std::optional<bool> auto_send;
  std::optional<bool> notice_seen;
};
struct LibrarySection {
  std::optional<std::string> user_root;
};
struct SettingsFileShape {
  LibrarySection library;
  AppSection app;
  DiagnosticsSection diagnostics;
};

// Maps a whole document onto the application tables, or gives the TOML
// reader's error text (a known key of the wrong type included).
std::expected<SettingsFileShape, std::string> parse_settings_file(std::string text);

std::filesystem::path settings_path(const std::filesystem::path& config_dir);

// "ko", "en" or "ja" as stored, else nothing.
std::optional<std::string> load_app_language(const std::filesystem::path& config_dir);
DiagnosticsSection load_diagnostics_settings(const std::filesystem::path& config_dir);
std::optional<std::filesystem::path> read_library_user_root(const std::filesystem::path& config_dir);

// The language index of a code: "en" 1, "ja" 2, anything else 0 (Korean).
int language_index(const std::optional<std::string>& code);

// The lock held by every read-modify-write of `settings.toml`.
std::mutex& settings_lock();

// Replaces table `name` with `table` (or removes it when nothing), keeping
// every other table, and replaces the file in one step.
std::expected<void, std::string> save_settings_section(const std::filesystem::path& config_dir,
                                                       std::string_view name,
                                                       const std::optional<support::toml::Value>& table);
std::expected<void, std::string> save_settings_section_locked(const std::filesystem::path& config_dir,
                                                              std::string_view name,
                                                              const std::optional<support::toml::Value>& table);

}  // namespace velka::settings
