// The set-up hook, run once on the main loop when the windows exist: the
// splash fall-back, the interface language of a first start, the dark title
// bar, the diagnostics bootstrap and the sweep of stale per-process folders.
// A failing step logs one warning and the next step runs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <velka/shell/app.hpp>
#include <velka/shell/diagnostics_hook.hpp>

namespace velka::startup {

// The language step on its own: `program_dir` holds `install-locale`.
void settle_first_language(const std::expected<std::filesystem::path, std::string>& program_dir,
                           const std::expected<std::filesystem::path, std::string>& config_dir);

void setup_app(shell::App& app);

}  // namespace velka::startup
