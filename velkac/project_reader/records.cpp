// The section readers of the project file: each reads its record by the
// record's description (velkac/project/schema.hpp).
#include <velkac/project/schema.hpp>
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
namespace schema = support::schema;

template <class R>
ReadResult<R> record(TomlValue& value) {
  return rec::read_described<R>(value);
}
template <class R>
ReadResult<std::vector<R>> list(TomlValue& value) {
  return rec::Described<schema::List<schema::Record<R>>>::read(value);
}

}  // namespace

ReadResult<Project> project_from_toml(support::toml::Document document) { return record<Project>(document.root); }

ReadResult<ProjectMeta> project_meta_from_toml(TomlValue& value) { return record<ProjectMeta>(value); }
ReadResult<BoardRef> board_ref_from_toml(TomlValue& value) { return record<BoardRef>(value); }
ReadResult<MemoryConfig> memory_config_from_toml(TomlValue& value) { return record<MemoryConfig>(value); }
ReadResult<SerialBufferConfig> serial_buffer_config_from_toml(TomlValue& value) {
  return record<SerialBufferConfig>(value);
}
ReadResult<TimerConfig> timer_config_from_toml(TomlValue& value) { return record<TimerConfig>(value); }

ReadResult<CommConfig> comm_config_from_toml(TomlValue& value) { return record<CommConfig>(value); }
ReadResult<CommChannel> comm_channel_from_toml(TomlValue& value) { return record<CommChannel>(value); }
ReadResult<MonitoringConfig> monitoring_config_from_toml(TomlValue& value) {
  return record<MonitoringConfig>(value);
}
ReadResult<CommProtocol> comm_protocol_from_toml(TomlValue& value) { return rec::read_enum<CommProtocol>(value); }
ReadResult<Parity> parity_from_toml(TomlValue& value) { return rec::read_enum<Parity>(value); }
ReadResult<MonitorPort> monitor_port_from_toml(TomlValue& value) { return rec::read_enum<MonitorPort>(value); }

ReadResult<std::vector<Ladder>> ladders_from_toml(TomlValue& value) { return list<Ladder>(value); }
ReadResult<Ladder> ladder_from_toml(TomlValue& value) { return record<Ladder>(value); }
ReadResult<std::vector<LadderCell>> ladder_cells_from_toml(TomlValue& value) { return list<LadderCell>(value); }
ReadResult<LadderCell> ladder_cell_from_toml(TomlValue& value) { return record<LadderCell>(value); }
ReadResult<CellKind> cell_kind_from_toml(TomlValue& value) { return rec::read_enum<CellKind>(value); }

ReadResult<RetainConfig> retain_config_from_toml(TomlValue& value) { return record<RetainConfig>(value); }
ReadResult<std::vector<RetainEntry>> retain_entries_from_toml(TomlValue& value) { return list<RetainEntry>(value); }
ReadResult<RetainEntry> retain_entry_from_toml(TomlValue& value) { return record<RetainEntry>(value); }
ReadResult<RetainArea> retain_area_from_toml(TomlValue& value) { return rec::read_enum<RetainArea>(value); }

ReadResult<std::vector<Code>> code_tabs_from_toml(TomlValue& value) { return list<Code>(value); }
ReadResult<Code> code_tab_from_toml(TomlValue& value) { return record<Code>(value); }
ReadResult<CodeLanguage> code_language_from_toml(TomlValue& value) { return rec::read_enum<CodeLanguage>(value); }

ReadResult<LadderDesignConfig> ladder_design_from_toml(TomlValue& value) { return record<LadderDesignConfig>(value); }
ReadResult<LadderDesignColors> design_colors_from_toml(TomlValue& value) { return record<LadderDesignColors>(value); }
ReadResult<LadderDesignColorSet> color_set_from_toml(TomlValue& value) { return record<LadderDesignColorSet>(value); }

ReadResult<std::vector<Symbol>> symbols_from_toml(TomlValue& value) { return list<Symbol>(value); }
ReadResult<std::vector<MemoryWrite>> memory_writes_from_toml(TomlValue& value) { return list<MemoryWrite>(value); }
ReadResult<std::vector<EmbeddedLibrary>> libraries_from_toml(TomlValue& value) { return list<EmbeddedLibrary>(value); }
ReadResult<std::vector<EmbeddedFile>> embedded_files_from_toml(TomlValue& value) { return list<EmbeddedFile>(value); }

ReadResult<ModuleConfig> module_config_from_toml(TomlValue& value) { return record<ModuleConfig>(value); }
ReadResult<std::map<std::string, ModuleConfig>> modules_memory_from_toml(TomlValue& value) {
  return rec::Described<schema::Map<schema::Record<ModuleConfig>>>::read(value);
}
ReadResult<std::vector<ModulePinOverride>> module_pin_overrides_from_toml(TomlValue& value) {
  return list<ModulePinOverride>(value);
}
ReadResult<std::map<std::string, std::vector<BoardPinOverride>>> board_pins_from_toml(TomlValue& value) {
  return rec::Described<schema::Map<schema::List<schema::Record<BoardPinOverride>>>>::read(value);
}

}  // namespace velkac
