// The part of a page call that both transports share: the permission check
// of the calling window, the plug-in commands the host answers itself, and
// the hand-over of application commands to the application's handler.
#pragma once

#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <velka/platform/host.hpp>

namespace velka::platform {

class Router {
 public:
  explicit Router(const HostConfig& config);

  void set_command_handler(CommandHandler handler);
  void add_plugin(std::string name, PluginCommand command);

  // Routes one call: refuses it when the calling window may not make it
  // ("Command <name> not allowed by ACL"), answers plug-in commands, passes
  // everything else to the application and rejects names nobody knows
  // ("Command <name> not found").
  void route(Request request);

  [[nodiscard]] const WindowConfig* window(std::string_view label) const;

 private:
  bool allowed(const WindowConfig& window, std::string_view command) const;

  const HostConfig& config_;
  CommandHandler handler_;
  std::map<std::string, PluginCommand, std::less<>> plugins_;
};

// Standard Base64 with padding, as the page's btoa writes it; nothing for
// any other text. The bridge sends raw byte payloads in it.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The page-side bridge script: defines `window.__velka` with `invoke(cmd,
// args)` and `listen(event, callback)` over whichever transport the page was
// loaded by. Served by both transports at kBridgePath.
extern const char* const kBridgePath;
std::string_view bridge_script();

}  // namespace velka::platform
