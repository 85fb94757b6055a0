// The application configuration the shell starts from: identity, the two
// windows, the plug-in commands the main window may call, the update feed
// and the embedded assets.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <velka/platform/host.hpp>

namespace velka::shell {

inline constexpr std::string_view kProductName = "VELKA Studio 2";
inline constexpr std::string_view kVersion = "2.2.0";
inline constexpr std::string_view kAuthors = "VELKA Studio 2 Contributors";

struct UpdateFeed {
  std::string endpoint;    // HTTPS address ending in /VELKA/studio2/latest.json
  std::string public_key;  // Base64 of the signing key's public half
};

struct AppConfig {
  platform::HostConfig host;
  UpdateFeed update;
};

// The 102 plug-in commands granted to the main window.
std::span<const std::string_view> granted_plugin_commands();

// `assets` must outlive the configuration.
AppConfig build_app_config(const platform::AssetTable& assets);

}  // namespace velka::shell
