// The diagnostics start-up of the set-up hook: crash detection and this
// process's marker, the panic hook, the managed state with the pending
// crash, and the uploader task. Registered with the shell's set-up hook
// by this library itself.
#pragma once

#include <expected>
#include <string>

#include <velka/shell/app.hpp>

namespace velka::diagnostics {

std::expected<void, std::string> bootstrap_diagnostics(shell::App& app);

}  // namespace velka::diagnostics
