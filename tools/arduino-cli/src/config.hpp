// The tool's configuration: the YAML file given with --config-file (the
// studio writes one, see app/startup folders.cpp), ARDUINO_* environment
// variables over it, and the tool's defaults under both.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::arduino_cli {

struct ConfigValue {
    bool is_list = false;
    std::string text;
    std::vector<std::string> items;
};

// Dotted key ("directories.builtin.libraries") to value, for the YAML the
// configuration files use: nested mappings by indentation, plain, single-
// and double-quoted scalars, flow lists ("[]", "[a, b]") and block lists.
std::expected<std::map<std::string, ConfigValue>, std::string> parse_config_yaml(std::string_view text);

// The keys the stand-in knows, in the order `config get` lists them.
const std::vector<std::string>& known_config_keys();

struct Config {
    std::map<std::string, ConfigValue> values;  // every known key, defaults filled in

    std::filesystem::path path(std::string_view key) const;
};

// Reads the file (when given), then the environment, then the defaults.
// Without a file, the default location <data>/arduino-cli.yaml is read when
// it exists.
std::expected<Config, std::string> load_config(const std::optional<std::filesystem::path>& file);

}  // namespace velka::arduino_cli
