// The readers of the project records that the interface sends as JSON:
// the records held in lists and maps, the option-module, memory and timer
// settings, and the enumerations used inside records.
//
// Keys, required fields, defaults and the order of the array form are
// those of the records' descriptions (velkac/project/schema.hpp), shared
// with the project file; the value rules and messages are those of
// json_kit.hpp. Every reader is pure: it returns a new record that owns
// copies of its texts, or one message.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <velka/project_io/json_kit.hpp>
#include <velkac/project/project.hpp>

namespace velka::project_io {

// Lists of records.
JsonResult<std::vector<velkac::ModulePinOverride>> module_pin_override_from_json(const Json& value);
JsonResult<std::vector<velkac::Symbol>> symbols_from_json(const Json& value);
JsonResult<std::vector<velkac::MemoryWrite>> memory_writes_from_json(const Json& value);
JsonResult<std::vector<velkac::EmbeddedLibrary>> embedded_library_from_json(const Json& value);
JsonResult<std::vector<velkac::EmbeddedFile>> embedded_files_from_json(const Json& value);
JsonResult<std::vector<velkac::LadderCell>> ladder_cells_from_json(const Json& value);
JsonResult<std::vector<velkac::RetainEntry>> retain_entries_from_json(const Json& value);

// The board pin map: an object of free-text keys, each holding a list of
// BoardPinOverride records.
JsonResult<std::map<std::string, std::vector<velkac::BoardPinOverride>>> board_pins_from_json(
    const Json& value);

// Single records.
JsonResult<velkac::ModuleConfig> module_config_from_json(const Json& value);
JsonResult<velkac::MemoryConfig> memory_config_from_json(const Json& value);
JsonResult<velkac::TimerConfig> timer_config_from_json(const Json& value);
// Null gives no channel.
JsonResult<std::optional<velkac::CommChannel>> comm_channel_from_json(const Json& value);

// Enumerations.
JsonResult<velkac::CellKind> cell_kind_from_json(const Json& value);
JsonResult<velkac::CodeLanguage> code_language_from_json(const Json& value);
JsonResult<velkac::RetainArea> retain_area_from_json(const Json& value);
JsonResult<velkac::MonitorPort> monitor_port_from_json(const Json& value);
JsonResult<velkac::CommProtocol> comm_protocol_from_json(const Json& value);
JsonResult<velkac::Parity> parity_from_json(const Json& value);

}  // namespace velka::project_io
