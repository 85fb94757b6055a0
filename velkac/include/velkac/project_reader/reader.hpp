// The project file reader: a parsed TOML document into a Project.
//
// Every reader takes the TOML value of one key (a section, a field, a list
// element) and consumes it: texts are moved out, so the value must not be
// read again. Errors carry their position and key path; the loader attaches
// the text and renders them (support/record.hpp).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <support/record.hpp>
#include <support/toml.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

using support::record::TomlReadError;
template <class T>
using ReadResult = support::record::Result<T>;
using TomlValue = support::toml::Value;

// The root table, key by key in document order. `project` and `board` are
// required; every other section takes its default when absent.
ReadResult<Project> project_from_toml(support::toml::Document document);

// Metadata, board, memory, serial buffers and timer.
ReadResult<ProjectMeta> project_meta_from_toml(TomlValue& value);
ReadResult<BoardRef> board_ref_from_toml(TomlValue& value);
ReadResult<MemoryConfig> memory_config_from_toml(TomlValue& value);
ReadResult<SerialBufferConfig> serial_buffer_config_from_toml(TomlValue& value);
ReadResult<TimerConfig> timer_config_from_toml(TomlValue& value);

// Communication and monitoring.
ReadResult<CommConfig> comm_config_from_toml(TomlValue& value);
ReadResult<CommChannel> comm_channel_from_toml(TomlValue& value);
ReadResult<MonitoringConfig> monitoring_config_from_toml(TomlValue& value);
ReadResult<CommProtocol> comm_protocol_from_toml(TomlValue& value);
ReadResult<Parity> parity_from_toml(TomlValue& value);
ReadResult<MonitorPort> monitor_port_from_toml(TomlValue& value);

// Ladders and cells.
ReadResult<std::vector<Ladder>> ladders_from_toml(TomlValue& value);
ReadResult<Ladder> ladder_from_toml(TomlValue& value);
ReadResult<std::vector<LadderCell>> ladder_cells_from_toml(TomlValue& value);
ReadResult<LadderCell> ladder_cell_from_toml(TomlValue& value);
ReadResult<CellKind> cell_kind_from_toml(TomlValue& value);

// Retention.
ReadResult<RetainConfig> retain_config_from_toml(TomlValue& value);
ReadResult<std::vector<RetainEntry>> retain_entries_from_toml(TomlValue& value);
ReadResult<RetainEntry> retain_entry_from_toml(TomlValue& value);
ReadResult<RetainArea> retain_area_from_toml(TomlValue& value);

// Code tabs.
ReadResult<std::vector<Code>> code_tabs_from_toml(TomlValue& value);
ReadResult<Code> code_tab_from_toml(TomlValue& value);
ReadResult<CodeLanguage> code_language_from_toml(TomlValue& value);

// Ladder design (also the record of the per-user design settings).
ReadResult<LadderDesignConfig> ladder_design_from_toml(TomlValue& value);
ReadResult<LadderDesignColors> design_colors_from_toml(TomlValue& value);
ReadResult<LadderDesignColorSet> color_set_from_toml(TomlValue& value);

// Symbols, memory writes and embedded libraries.
ReadResult<std::vector<Symbol>> symbols_from_toml(TomlValue& value);
ReadResult<std::vector<MemoryWrite>> memory_writes_from_toml(TomlValue& value);
ReadResult<std::vector<EmbeddedLibrary>> libraries_from_toml(TomlValue& value);
ReadResult<std::vector<EmbeddedFile>> embedded_files_from_toml(TomlValue& value);

// Option modules, pin overrides and board pins.
ReadResult<ModuleConfig> module_config_from_toml(TomlValue& value);
ReadResult<std::map<std::string, ModuleConfig>> modules_memory_from_toml(TomlValue& value);
ReadResult<std::vector<ModulePinOverride>> module_pin_overrides_from_toml(TomlValue& value);
ReadResult<std::map<std::string, std::vector<BoardPinOverride>>> board_pins_from_toml(
    TomlValue& value);

}  // namespace velkac
