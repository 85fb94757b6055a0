// The diagnostics bootstrap that the set-up hook runs: diagnostics registers
// it from its own folder; without it the step is skipped.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <velka/shell/app.hpp>

namespace velka::shell {

using DiagnosticsBootstrap = std::function<std::expected<void, std::string>(App&)>;
bool register_diagnostics_bootstrap(DiagnosticsBootstrap bootstrap);

// The registered bootstrap (empty when none was registered).
const DiagnosticsBootstrap& registered_diagnostics_bootstrap();

}  // namespace velka::shell
