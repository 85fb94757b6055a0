// The readers of the project records that the interface sends as JSON
// apart from the whole project (project_json.hpp): the lists and records
// that commands take as arguments (arg_codecs.hpp).
//
// Keys, required fields, defaults and the order of the array form are
// those of the records' descriptions (velkac/project/schema.hpp), shared
// with the project file; the value rules and messages are those of
// json_kit.hpp. Every reader is pure: it returns a new record that owns
// copies of its texts, or one message.
#pragma once

#include <vector>

#include <velka/project_io/json_kit.hpp>
#include <velkac/project/project.hpp>

namespace velka::project_io {

// Lists of records.
JsonResult<std::vector<velkac::ModulePinOverride>> module_pin_override_from_json(const Json& value);
JsonResult<std::vector<velkac::Symbol>> symbols_from_json(const Json& value);
JsonResult<std::vector<velkac::MemoryWrite>> memory_writes_from_json(const Json& value);
JsonResult<std::vector<velkac::EmbeddedLibrary>> embedded_library_from_json(const Json& value);

// Single records.
JsonResult<velkac::ModuleConfig> module_config_from_json(const Json& value);
JsonResult<velkac::MemoryConfig> memory_config_from_json(const Json& value);
JsonResult<velkac::TimerConfig> timer_config_from_json(const Json& value);

}  // namespace velka::project_io
