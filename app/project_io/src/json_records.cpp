// Readers of the project records the interface sends as JSON: pin
// overrides, symbols, memory writes, cells, modules and settings.
#include <velka/project_io/json_records.hpp>

namespace velka::project_io {

using namespace velkac;

namespace {

// ---- Pin overrides and option modules --------------------------------------

constexpr RecordSpec<ModulePinOverride, 5> kModulePinOverride{
    "ModulePinOverride",
    UnknownKeys::Refuse,
    {
        field<&ModulePinOverride::pin, &read_text>("pin", Presence::Required),
        field<&ModulePinOverride::name, &read_text>("name"),
        field<&ModulePinOverride::ldindex, &read_text>("ldindex"),
        field<&ModulePinOverride::usepin, &read_flag>("usepin"),
        field<&ModulePinOverride::description, &read_text>("description"),
    }};

constexpr RecordSpec<BoardPinOverride, 5> kBoardPinOverride{
    "BoardPinOverride",
    UnknownKeys::Refuse,
    {
        field<&BoardPinOverride::arduino_pin, &read_text>("arduino_pin", Presence::Required),
        field<&BoardPinOverride::name, &read_text>("name"),
        field<&BoardPinOverride::ldindex, &read_text>("ldindex"),
        field<&BoardPinOverride::usepin, &read_flag>("usepin"),
        field<&BoardPinOverride::description, &read_text>("description"),
    }};

JsonResult<ModulePinOverride> module_pin_override(const Json& value) {
  return read_record(value, kModulePinOverride);
}
JsonResult<BoardPinOverride> board_pin_override(const Json& value) {
  return read_record(value, kBoardPinOverride);
}
JsonResult<std::vector<BoardPinOverride>> board_pin_overrides(const Json& value) {
  return read_list(value, &board_pin_override);
}

constexpr RecordSpec<ModuleConfig, 5> kModuleConfig{
    "ModuleConfig",
    UnknownKeys::Refuse,
    {
        field<&ModuleConfig::x, &read_u8>("x"),
        field<&ModuleConfig::y, &read_u8>("y"),
        field<&ModuleConfig::f, &read_u8>("f"),
        field<&ModuleConfig::k, &read_u8>("k"),
        field<&ModuleConfig::pin_overrides, &module_pin_override_from_json>("pin_overrides"),
    }};

// ---- Symbols, memory writes, embedded libraries ------------------------------

constexpr RecordSpec<Symbol, 3> kSymbol{
    "Symbol",
    UnknownKeys::Refuse,
    {
        field<&Symbol::address, &read_text>("address", Presence::Required),
        field<&Symbol::name, &read_text>("name", Presence::Required),
        field<&Symbol::comment, &read_text>("comment"),
    }};

constexpr RecordSpec<MemoryWrite, 2> kMemoryWrite{
    "MemoryWrite",
    UnknownKeys::Refuse,
    {
        field<&MemoryWrite::address, &read_text>("address", Presence::Required),
        field<&MemoryWrite::value, &read_text>("value"),
    }};

constexpr RecordSpec<EmbeddedFile, 3> kEmbeddedFile{
    "EmbeddedFile",
    UnknownKeys::Refuse,
    {
        field<&EmbeddedFile::path, &read_text>("path", Presence::Required),
        field<&EmbeddedFile::content, &read_text>("content"),
        field<&EmbeddedFile::content_base64, &read_text>("content_base64"),
    }};

constexpr RecordSpec<EmbeddedLibrary, 2> kEmbeddedLibrary{
    "EmbeddedLibrary",
    UnknownKeys::Refuse,
    {
        field<&EmbeddedLibrary::name, &read_text>("name", Presence::Required),
        field<&EmbeddedLibrary::files, &embedded_files_from_json>("files"),
    }};

JsonResult<Symbol> symbol(const Json& value) { return read_record(value, kSymbol); }
JsonResult<MemoryWrite> memory_write(const Json& value) { return read_record(value, kMemoryWrite); }
JsonResult<EmbeddedFile> embedded_file(const Json& value) { return read_record(value, kEmbeddedFile); }
JsonResult<EmbeddedLibrary> embedded_library(const Json& value) { return read_record(value, kEmbeddedLibrary); }

// ---- Ladder cells, retention, serial channels ---------------------------------

constexpr RecordSpec<LadderCell, 6> kLadderCell{
    "LadderCell",
    UnknownKeys::Ignore,
    {
        field<&LadderCell::row, &read_u32>("row", Presence::Required),
        field<&LadderCell::col, &read_u32>("col", Presence::Required),
        field<&LadderCell::type, &cell_kind_from_json>("type", Presence::Required),
        field<&LadderCell::code, &read_text>("code"),
        field<&LadderCell::pending, &read_text>("pending"),
        field<&LadderCell::link_to_below, &read_flag>("link_to_below"),
    }};

constexpr RecordSpec<RetainEntry, 4> kRetainEntry{
    "RetainEntry",
    UnknownKeys::Refuse,
    {
        field<&RetainEntry::area, &retain_area_from_json>("area", Presence::Required),
        field<&RetainEntry::start, &read_u32>("start", Presence::Required),
        field<&RetainEntry::end, &read_u32>("end", Presence::Required),
        field<&RetainEntry::eeprom_addr, &read_u32>("eeprom_addr", Presence::Required),
    }};

constexpr RecordSpec<CommChannel, 6> kCommChannel{
    "CommChannel",
    UnknownKeys::Refuse,
    {
        field<&CommChannel::protocol, &comm_protocol_from_json>("protocol", Presence::Required),
        field<&CommChannel::slave_id, &read_u8>("slave_id"),
        field<&CommChannel::baud, &read_u32>("baud"),
        field<&CommChannel::data_bits, &read_u8>("data_bits"),
        field<&CommChannel::stop_bits, &read_u8>("stop_bits"),
        field<&CommChannel::parity, &parity_from_json>("parity"),
    }};

JsonResult<LadderCell> ladder_cell(const Json& value) { return read_record(value, kLadderCell); }
JsonResult<RetainEntry> retain_entry(const Json& value) { return read_record(value, kRetainEntry); }

// ---- Memory counts and timer ticks -------------------------------------------

constexpr RecordSpec<MemoryConfig, 6> kMemoryConfig{
    "MemoryConfig",
    UnknownKeys::Refuse,
    {
        field<&MemoryConfig::p_count, &read_u32>("p_count"),
        field<&MemoryConfig::m_count, &read_u32>("m_count"),
        field<&MemoryConfig::d_count, &read_u32>("d_count"),
        field<&MemoryConfig::c_count, &read_u32>("c_count"),
        field<&MemoryConfig::t_count, &read_u32>("t_count"),
        field<&MemoryConfig::r_count, &read_u32>("r_count"),
    }};

constexpr RecordSpec<TimerConfig, 2> kTimerConfig{
    "TimerConfig",
    UnknownKeys::Refuse,
    {
        field<&TimerConfig::t_tick_ms, &read_u32>("t_tick_ms"),
        field<&TimerConfig::ta_tick_ms, &read_u32>("ta_tick_ms"),
    }};

}  // namespace

JsonResult<std::vector<ModulePinOverride>> module_pin_override_from_json(const Json& value) {
  return read_list(value, &module_pin_override);
}
JsonResult<std::vector<Symbol>> symbols_from_json(const Json& value) { return read_list(value, &symbol); }
JsonResult<std::vector<MemoryWrite>> memory_writes_from_json(const Json& value) {
  return read_list(value, &memory_write);
}
JsonResult<std::vector<EmbeddedLibrary>> embedded_library_from_json(const Json& value) {
  return read_list(value, &embedded_library);
}
JsonResult<std::vector<EmbeddedFile>> embedded_files_from_json(const Json& value) {
  return read_list(value, &embedded_file);
}
JsonResult<std::vector<LadderCell>> ladder_cells_from_json(const Json& value) {
  return read_list(value, &ladder_cell);
}
JsonResult<std::vector<RetainEntry>> retain_entries_from_json(const Json& value) {
  return read_list(value, &retain_entry);
}

JsonResult<std::map<std::string, std::vector<BoardPinOverride>>> board_pins_from_json(const Json& value) {
  return read_map(value, &board_pin_overrides);
}

JsonResult<ModuleConfig> module_config_from_json(const Json& value) { return read_record(value, kModuleConfig); }
JsonResult<MemoryConfig> memory_config_from_json(const Json& value) { return read_record(value, kMemoryConfig); }
JsonResult<TimerConfig> timer_config_from_json(const Json& value) { return read_record(value, kTimerConfig); }

JsonResult<std::optional<CommChannel>> comm_channel_from_json(const Json& value) {
  if (value.is_null()) return std::optional<CommChannel>();
  auto channel = read_record(value, kCommChannel);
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
