// Plug-in commands that parts of the application add to the host (the
// updater's). Each part registers one function from its own folder; start-up
// runs them once, after the host and the application handle exist and
// before the main loop, with the application configuration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <velka/shell/app.hpp>
#include <velka/shell/app_config.hpp>

namespace velka::shell {

using HostExtension = std::function<void(App&, const AppConfig&)>;

bool register_host_extension(HostExtension extension);

// Runs every registered extension in registration order.
void extend_host(App& app, const AppConfig& config);

}  // namespace velka::shell
