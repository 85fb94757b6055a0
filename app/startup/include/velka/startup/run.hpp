// Process start-up: logging, the host with its windows and plug-ins, the
// managed states, the set-up hook, the command handler and the exit
// clean-up, then the main loop until the program ends.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <velka/platform/host.hpp>
#include <velka/shell/app.hpp>

namespace velka::startup {

struct RunOptions {
  std::vector<std::string> arguments;       // the process's command line
  std::span<const platform::Asset> assets;  // the embedded interface
};

// Never returns; the process ends with the main loop's exit code, or with
// 101 when start-up fails.
[[noreturn]] void run(const RunOptions& options);

}  // namespace velka::startup
