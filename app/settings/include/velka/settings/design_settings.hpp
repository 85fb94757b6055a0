// The global ladder design: table `ladder_design` of `settings.toml`, its
// JSON form (shared with the project's own `ladder_design`), its reader,
// which never fails, and its writer under the settings lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <support/toml.hpp>
#include <velkac/project/project.hpp>

namespace velka::settings {

// Reads a design from JSON: every member optional, null counts as absent,
// keys the record does not have are ignored at every level. The four sizes
// are u32 (a negative, fractional or too large number is refused);
// `line_width` takes any number.
std::expected<velkac::LadderDesignConfig, std::string> ladder_design_from_json(const nlohmann::json& value);

// The present members only, in field order; a `line_width` that is not
// finite is written as null. Floats are written with the shortest digits
// of their f32 value.
nlohmann::ordered_json ladder_design_to_json(const velkac::LadderDesignConfig& design);

// No size, no line width and no colours.
bool is_empty_design(const velkac::LadderDesignConfig& design);

// Table `ladder_design` as written: the present sizes as integers,
// `line_width` as a float, then `colors` with a table for each present
// set holding its present colours.
support::toml::Value ladder_design_to_toml(const velkac::LadderDesignConfig& design);

// The stored design, or the empty design when the file is missing,
// unreadable, not TOML, holds a value of the wrong type in
// `ladder_design` or a colour that is not "#RRGGBB" (the last three with a
// warning).
velkac::LadderDesignConfig load_design_settings(const std::filesystem::path& config_dir);

// Checks the colours, then, holding the settings lock, replaces (or, for
// the empty design, removes) table `ladder_design` and keeps every other
// table.
std::expected<void, std::string> save_design_settings(const std::filesystem::path& config_dir,
                                                      const velkac::LadderDesignConfig& design);

}  // namespace velka::settings
