// Property lists of the Arduino platform files (boards.txt, platform.txt,
// programmers.txt and arduino-builder's -dump-prefs output): key=value lines.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velka::arduino_cli {

using Properties = std::map<std::string, std::string>;

// key=value lines; blank lines and lines starting with '#' are skipped, keys
// and values trimmed of blanks, the first '=' splits. A later line of the
// same key replaces the earlier value (as the Arduino tools read them).
Properties parse_properties(std::string_view text);
std::expected<Properties, std::string> read_properties_file(const std::filesystem::path& path);

// Every key that starts with `prefix`, with the prefix removed.
Properties sub_tree(const Properties& properties, std::string_view prefix);

// Replaces {key} by the key's value, again and again while something
// changes (ten rounds at most); placeholders of unknown keys stay.
std::string expand(const Properties& properties, std::string text);
Properties expand_all(const Properties& properties);

// A command line split as the Arduino tools split recipes: blanks separate
// arguments, double or single quotes group one (the quotes removed).
std::expected<std::vector<std::string>, std::string> split_quoted(std::string_view line);

}  // namespace velka::arduino_cli
