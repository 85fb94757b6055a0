// The library subcommands: lib search, list, install, uninstall and
// update-index, answered from a local library index and never from the
// network. See README.md.
#pragma once

#include <string>
#include <vector>

namespace velka::arduino_cli {

// `args` are the words after "lib"; the exit code.
int library_command(std::vector<std::string> args);

}  // namespace velka::arduino_cli
