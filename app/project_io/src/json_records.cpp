// Readers of the project records the interface sends as JSON: pin
// overrides, symbols, memory writes, cells, modules and settings, each read
// by its record's description (velkac/project/schema.hpp).
#include <velka/project_io/json_records.hpp>

#include <velkac/project/schema.hpp>

namespace velka::project_io {

using namespace velkac;
namespace schema = support::schema;

namespace {

template <class R>
JsonResult<std::vector<R>> list(const Json& value) {
  return Described<schema::List<schema::Record<R>>>::read(value);
}

}  // namespace

JsonResult<std::vector<ModulePinOverride>> module_pin_override_from_json(const Json& value) {
  return list<ModulePinOverride>(value);
}
JsonResult<std::vector<Symbol>> symbols_from_json(const Json& value) { return list<Symbol>(value); }
JsonResult<std::vector<MemoryWrite>> memory_writes_from_json(const Json& value) { return list<MemoryWrite>(value); }
JsonResult<std::vector<EmbeddedLibrary>> embedded_library_from_json(const Json& value) {
  return list<EmbeddedLibrary>(value);
}
JsonResult<std::vector<EmbeddedFile>> embedded_files_from_json(const Json& value) { return list<EmbeddedFile>(value); }
JsonResult<std::vector<LadderCell>> ladder_cells_from_json(const Json& value) { return list<LadderCell>(value); }
JsonResult<std::vector<RetainEntry>> retain_entries_from_json(const Json& value) { return list<RetainEntry>(value); }

JsonResult<std::map<std::string, std::vector<BoardPinOverride>>> board_pins_from_json(const Json& value) {
  return Described<schema::Map<schema::List<schema::Record<BoardPinOverride>>>>::read(value);
}

JsonResult<ModuleConfig> module_config_from_json(const Json& value) { return read_described<ModuleConfig>(value); }
JsonResult<MemoryConfig> memory_config_from_json(const Json& value) { return read_described<MemoryConfig>(value); }
JsonResult<TimerConfig> timer_config_from_json(const Json& value) { return read_described<TimerConfig>(value); }

JsonResult<std::optional<CommChannel>> comm_channel_from_json(const Json& value) {
  if (value.is_null()) return std::optional<CommChannel>();
  auto channel = read_described<CommChannel>(value);
  if (!channel) return std::unexpected(std::move(channel.error()));
  return std::optional<CommChannel>(std::move(*channel));
}

JsonResult<CellKind> cell_kind_from_json(const Json& value) { return read_enum<CellKind>(value); }
JsonResult<CodeLanguage> code_language_from_json(const Json& value) { return read_enum<CodeLanguage>(value); }
JsonResult<RetainArea> retain_area_from_json(const Json& value) { return read_enum<RetainArea>(value); }
JsonResult<MonitorPort> monitor_port_from_json(const Json& value) { return read_enum<MonitorPort>(value); }
JsonResult<CommProtocol> comm_protocol_from_json(const Json& value) { return read_enum<CommProtocol>(value); }
JsonResult<Parity> parity_from_json(const Json& value) { return read_enum<Parity>(value); }

}  // namespace velka::project_io
