// The slot of the diagnostics bootstrap (velka/shell/diagnostics_hook.hpp).
#include <velka/shell/diagnostics_hook.hpp>

#include <utility>

namespace velka::shell {

namespace {

DiagnosticsBootstrap& bootstrap_slot() {
  static DiagnosticsBootstrap slot;
  return slot;
}

}  // namespace

bool register_diagnostics_bootstrap(DiagnosticsBootstrap bootstrap) {
  bootstrap_slot() = std::move(bootstrap);
  return true;
}

const DiagnosticsBootstrap& registered_diagnostics_bootstrap() { return bootstrap_slot(); }

}  // namespace velka::shell
