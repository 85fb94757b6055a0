// Compact JSON of symbol and memory-write lists, as the interface receives
// them: keys in a fixed order, an empty comment and an absent value left
// out. Both append to the caller's buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <velkac/project/project.hpp>

namespace velka::project_io {

// [{"address":..,"name":..[,"comment":..]},..]
void symbol_to_json(const std::vector<velkac::Symbol>& symbols, std::string& out);
// [{"address":..[,"value":..]},..]
void memory_writes_to_json(const std::vector<velkac::MemoryWrite>& entries, std::string& out);

// A JSON string: backslash before `"` and `\`, \b \t \n \f \r, \u00xx
// (lower-case hex) for the other control characters below U+0020,
// everything else unchanged.
void append_json_string(std::string_view text, std::string& out);

}  // namespace velka::project_io
