// Masks file paths of the user's machine in texts that leave it in a
// report: drive paths (C:\..., D:/...), double-backslash paths (\\server\...)
// and home folders (/home/<user>/...). Each path becomes "<path>".
#pragma once

#include <string>
#include <string_view>

namespace velka::diagnostics {

std::string redact_paths(std::string_view text);

}  // namespace velka::diagnostics
