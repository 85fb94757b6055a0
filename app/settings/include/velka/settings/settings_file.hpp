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

// Where the Arduino tool is downloaded from and the digest it must have:
// table `tool_download`, keys `url` and `sha256` (texts). Read apart from
// the other tables, so that a fault here changes nothing else; a key of
// another type counts as absent (with a warning).
struct ToolDownloadSection {
  std::optional<std::string> url;
  std::optional<std::string> sha256;
};

// Maps a whole document onto the application tables, or gives the TOML
// reader's error text (a known key of the wrong type included).
std::expected<SettingsFileShape, std::string> parse_settings_file(std::string text);

std::filesystem::path settings_path(const std::filesystem::path& config_dir);

// "ko", "en" or "ja" as stored, else nothing.
std::optional<std::string> load_app_language(const std::filesystem::path& config_dir);
DiagnosticsSection load_diagnostics_settings(const std::filesystem::path& config_dir);
ToolDownloadSection load_tool_download_settings(const std::filesystem::path& config_dir);
std::optional<std::filesystem::path> read_library_user_root(const std::filesystem::path& config_dir);

// The Arduino user library folder in effect: the stored root, else
// `base`/arduino-user, followed by "libraries". Creates nothing.
std::filesystem::path user_library_dir(const std::filesystem::path& config_dir, const std::filesystem::path& base);

// The interface language of the stored settings as the language index of
// native messages: "en" 1, "ja" 2, anything else, a missing setting or an
// unreadable file 0 (Korean). Every native reader of the setting goes
// through here.
int load_app_language_index(const std::filesystem::path& config_dir);

// "ko", "en" or "ja", exactly.
bool is_supported_language(std::string_view code);

// The lock held by every read-modify-write of `settings.toml`.
std::mutex& settings_lock();

// Table `diagnostics` with the present values only, `auto_send` first.
support::toml::Value diagnostics_section_to_toml(std::optional<bool> auto_send, std::optional<bool> notice_seen);

// The first half of every table change: creates the folder, reads and
// parses `settings.toml` (a missing file is an empty document), replaces
// table `name` with `table` (or removes it) and renders the document anew,
// names in sorted order. The new text, or the failing step's text; nothing
// is written.
std::expected<std::string, std::string> settings_text_with_table(const std::filesystem::path& config_dir,
                                                                 std::string_view name,
                                                                 const std::optional<support::toml::Value>& table);

// Replaces table `name` with `table` (or removes it when nothing), keeping
// every other table, and replaces the file in one step.
std::expected<void, std::string> save_settings_section(const std::filesystem::path& config_dir,
                                                       std::string_view name,
                                                       const std::optional<support::toml::Value>& table);
std::expected<void, std::string> save_settings_section_locked(const std::filesystem::path& config_dir,
                                                              std::string_view name,
                                                              const std::optional<support::toml::Value>& table);

}  // namespace velka::settings
