// The update feed's manifest and version order.
//
// The manifest is JSON: `version` (text, an optional "v" then
// MAJOR.MINOR.PATCH with an optional pre-release and build part), optional
// `notes` and `pub_date`, and either `platforms` with an entry per target
// ("linux-x86_64") holding `url` and `signature`, or `url` and `signature`
// at the top.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velka::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

std::expected<Version, std::string> parse_version(std::string_view text);
// Semantic-version precedence (the build part does not count).
std::strong_ordering compare(const Version& a, const Version& b);

struct Manifest {
  std::string version;
  Version parsed;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
  nlohmann::json raw;
};

// The target this program updates from: "linux-" and the processor.
std::string_view platform_target();

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view target);

}  // namespace velka::updater
