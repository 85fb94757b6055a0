// Compact JSON of symbol and memory-write lists, as the interface receives
// them: the records' JSON form (json_writer.hpp), keys in field order, an
// empty comment and an absent value left out; strings quoted by
// support::json::append_quoted. Both append to the caller's buffer.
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

}  // namespace velka::project_io
