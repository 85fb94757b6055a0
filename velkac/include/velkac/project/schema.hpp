// The records of the project, described once (support/record_schema.hpp).
// The file reader (velkac/project_reader), the file writer and the JSON
// reader and writer of the interface (app/project_io) are all driven by
// these descriptions: a field added here is read and written by all four.
//
// Each record's fields stand in the order of its positional form and of the
// written file; required fields lead. Every member of a record has its
// field here, or the build fails (support/record_schema.hpp).
//
// Adding a field. Every record here but Project has an array form, in the
// file and in the JSON form, and stored files hold records as arrays: a new
// field goes last, and is a std::optional member or has Presence::Default,
// so that every array stored before still loads. Arrays stored with a
// surplus element (readers ignored it) give it to the new field: the
// stored forms of app/project_io/tests/stored_forms/positional.vk2, checked
// by the golden test, must keep loading. A field that would break them
// needs a new format_version and its migration instead.
#pragma once

#include <tuple>

#include <support/record_schema.hpp>
#include <velkac/project/project.hpp>

namespace support::schema {

// ---- Metadata, board, memory, serial buffers, timer --------------------------

template <>
struct Description<velkac::ProjectMeta> {
  using R = velkac::ProjectMeta;
  static constexpr std::string_view name = "ProjectMeta";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::name, Text>("name", Presence::Required),
      field<&R::format_version, U32>("format_version", Presence::Required),
      field<&R::created, Text>("created", Presence::Required),
      field<&R::modified, Text>("modified", Presence::Required),
      field<&R::description, Text>("description"),
      field<&R::saved_with, Text>("saved_with"),
  };
};

template <>
struct Description<velkac::BoardRef> {
  using R = velkac::BoardRef;
  static constexpr std::string_view name = "BoardRef";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::target, Text>("target", Presence::Required),
  };
};

template <>
struct Description<velkac::MemoryConfig> {
  using R = velkac::MemoryConfig;
  static constexpr std::string_view name = "MemoryConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::p_count, U32>("p_count"), field<&R::m_count, U32>("m_count"),
      field<&R::d_count, U32>("d_count"), field<&R::c_count, U32>("c_count"),
      field<&R::t_count, U32>("t_count"), field<&R::r_count, U32>("r_count"),
  };
};

template <>
struct Description<velkac::SerialBufferConfig> {
  using R = velkac::SerialBufferConfig;
  static constexpr std::string_view name = "SerialBufferConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::serial1, U32>("serial1"),
      field<&R::serial2, U32>("serial2"),
      field<&R::serial3, U32>("serial3"),
  };
};

template <>
struct Description<velkac::TimerConfig> {
  using R = velkac::TimerConfig;
  static constexpr std::string_view name = "TimerConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::t_tick_ms, U32>("t_tick_ms"),
      field<&R::ta_tick_ms, U32>("ta_tick_ms"),
  };
};

// ---- Communication and monitoring ---------------------------------------------

template <>
struct Description<velkac::CommChannel> {
  using R = velkac::CommChannel;
  static constexpr std::string_view name = "CommChannel";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::protocol, Enum<velkac::CommProtocol>>("protocol", Presence::Required),
      field<&R::slave_id, U8>("slave_id"),
      field<&R::baud, U32>("baud"),
      field<&R::data_bits, U8>("data_bits"),
      field<&R::stop_bits, U8>("stop_bits"),
      field<&R::parity, Enum<velkac::Parity>>("parity"),
  };
};

template <>
struct Description<velkac::CommConfig> {
  using R = velkac::CommConfig;
  static constexpr std::string_view name = "CommConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::serial1, Record<velkac::CommChannel>>("serial1"),
      field<&R::serial2, Record<velkac::CommChannel>>("serial2"),
      field<&R::serial3, Record<velkac::CommChannel>>("serial3"),
      field<&R::protocol, Enum<velkac::CommProtocol>>("protocol", Presence::Default, Write::UnlessDefault),
  };
};

template <>
struct Description<velkac::MonitoringConfig> {
  using R = velkac::MonitoringConfig;
  static constexpr std::string_view name = "MonitoringConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::enabled, Flag>("enabled"),
      field<&R::period_ms, U32>("period_ms"),
      field<&R::port, Enum<velkac::MonitorPort>>("port", Presence::Default, Write::UnlessDefault),
  };
};

// ---- Retention -----------------------------------------------------------------

template <>
struct Description<velkac::RetainEntry> {
  using R = velkac::RetainEntry;
  static constexpr std::string_view name = "RetainEntry";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::area, Enum<velkac::RetainArea>>("area", Presence::Required),
      field<&R::start, U32>("start", Presence::Required),
      field<&R::end, U32>("end", Presence::Required),
      field<&R::eeprom_addr, U32>("eeprom_addr", Presence::Required),
  };
};

template <>
struct Description<velkac::RetainConfig> {
  using R = velkac::RetainConfig;
  static constexpr std::string_view name = "RetainConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::option1, Flag>("option1"),
      field<&R::option2, Flag>("option2"),
      field<&R::power_pin, U8>("power_pin"),
      field<&R::detect_ms, U32>("detect_ms", Presence::Default, Write::UnlessDefault),
      field<&R::entries, List<Record<velkac::RetainEntry>>>("entries", Presence::Default, Write::UnlessDefault),
  };
};

// ---- Code tabs and ladders --------------------------------------------------------

template <>
struct Description<velkac::Code> {
  using R = velkac::Code;
  static constexpr std::string_view name = "Code";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::name, Text>("name", Presence::Required),
      field<&R::language, Enum<velkac::CodeLanguage>>("language", Presence::Required),
      field<&R::content, Text>("content", Presence::Required),
  };
};

template <>
struct Description<velkac::LadderCell> {
  using R = velkac::LadderCell;
  static constexpr std::string_view name = "LadderCell";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::row, U32>("row", Presence::Required),
      field<&R::col, U32>("col", Presence::Required),
      field<&R::type, Enum<velkac::CellKind>>("type", Presence::Required),
      field<&R::code, Text>("code"),
      field<&R::pending, Text>("pending"),
      field<&R::link_to_below, Flag>("link_to_below", Presence::Default, Write::UnlessDefault),
  };
};

template <>
struct Description<velkac::Ladder> {
  using R = velkac::Ladder;
  static constexpr std::string_view name = "Ladder";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::name, Text>("name", Presence::Required),
      field<&R::cells, List<Record<velkac::LadderCell>>>("cells"),
  };
};

// ---- Ladder design: every field optional, unknown keys skipped at all levels ---

template <>
struct Description<velkac::LadderDesignColorSet> {
  using R = velkac::LadderDesignColorSet;
  static constexpr std::string_view name = "LadderDesignColorSet";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::grid, Text>("grid"),       field<&R::cell_selected, Text>("cell_selected"),
      field<&R::diagram, Text>("diagram"), field<&R::text, Text>("text"),
      field<&R::symbol, Text>("symbol"),   field<&R::monitor, Text>("monitor"),
  };
};

template <>
struct Description<velkac::LadderDesignColors> {
  using R = velkac::LadderDesignColors;
  static constexpr std::string_view name = "LadderDesignColors";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::dark, Record<velkac::LadderDesignColorSet>>("dark"),
      field<&R::light, Record<velkac::LadderDesignColorSet>>("light"),
  };
};

template <>
struct Description<velkac::LadderDesignConfig> {
  using R = velkac::LadderDesignConfig;
  static constexpr std::string_view name = "LadderDesignConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Ignore;
  static constexpr auto fields = std::tuple{
      field<&R::cell_width, U32>("cell_width"),
      field<&R::cell_height, U32>("cell_height"),
      field<&R::cell_cols, U32>("cell_cols"),
      field<&R::text_size, U32>("text_size"),
      field<&R::line_width, F32>("line_width"),
      field<&R::colors, Record<velkac::LadderDesignColors>>("colors"),
  };
};

// ---- Symbols, memory writes and embedded libraries ------------------------------

template <>
struct Description<velkac::Symbol> {
  using R = velkac::Symbol;
  static constexpr std::string_view name = "Symbol";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::address, Text>("address", Presence::Required),
      field<&R::name, Text>("name", Presence::Required),
      field<&R::comment, Text>("comment", Presence::Default, Write::UnlessDefault),
  };
};

template <>
struct Description<velkac::MemoryWrite> {
  using R = velkac::MemoryWrite;
  static constexpr std::string_view name = "MemoryWrite";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::address, Text>("address", Presence::Required),
      field<&R::value, Text>("value"),
  };
};

template <>
struct Description<velkac::EmbeddedFile> {
  using R = velkac::EmbeddedFile;
  static constexpr std::string_view name = "EmbeddedFile";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::path, Text>("path", Presence::Required),
      field<&R::content, Text>("content"),
      field<&R::content_base64, Text>("content_base64"),
  };
};

template <>
struct Description<velkac::EmbeddedLibrary> {
  using R = velkac::EmbeddedLibrary;
  static constexpr std::string_view name = "EmbeddedLibrary";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::name, Text>("name", Presence::Required),
      field<&R::files, List<Record<velkac::EmbeddedFile>>>("files"),
  };
};

// ---- Option modules, pin overrides, board pins -------------------------------------

// The two pin-override records hold the same fields but for the key that
// names the pin.
template <class R, auto Pin>
constexpr auto pin_override_fields(std::string_view pin_key) {
  return std::tuple{
      field<Pin, Text>(pin_key, Presence::Required),
      field<&R::name, Text>("name"),
      field<&R::ldindex, Text>("ldindex"),
      field<&R::usepin, Flag>("usepin"),
      field<&R::description, Text>("description"),
  };
}

template <>
struct Description<velkac::ModulePinOverride> {
  using R = velkac::ModulePinOverride;
  static constexpr std::string_view name = "ModulePinOverride";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = pin_override_fields<R, &R::pin>("pin");
};

template <>
struct Description<velkac::BoardPinOverride> {
  using R = velkac::BoardPinOverride;
  static constexpr std::string_view name = "BoardPinOverride";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = pin_override_fields<R, &R::arduino_pin>("arduino_pin");
};

template <>
struct Description<velkac::ModuleConfig> {
  using R = velkac::ModuleConfig;
  static constexpr std::string_view name = "ModuleConfig";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::tuple{
      field<&R::x, U8>("x", Presence::Default, Write::UnlessDefault),
      field<&R::y, U8>("y", Presence::Default, Write::UnlessDefault),
      field<&R::f, U8>("f", Presence::Default, Write::UnlessDefault),
      field<&R::k, U8>("k", Presence::Default, Write::UnlessDefault),
      field<&R::pin_overrides, List<Record<velkac::ModulePinOverride>>>("pin_overrides", Presence::Default,
                                                                         Write::UnlessDefault),
  };
};

// ---- The root --------------------------------------------------------------------------

// The 18 sections; the unknown-key error lists them in this order. A
// section holding its defaults is left out of the written forms, except
// memory, code and ladders. The pin overrides of `modules` are derived
// from the project-level list on every load and never written; those kept
// per board in `modules_memory` are the user's own and are.
template <>
struct Description<velkac::Project> {
  using R = velkac::Project;
  static constexpr std::string_view name = "Project";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  // The root of the file is a table.
  static constexpr bool positional_in_file = false;
  static constexpr auto fields = std::tuple{
      field<&R::project, Record<velkac::ProjectMeta>>("project", Presence::Required),
      field<&R::board, Record<velkac::BoardRef>>("board", Presence::Required),
      field<&R::memory, Record<velkac::MemoryConfig>>("memory"),
      field<&R::comm, Record<velkac::CommConfig>>("comm", Presence::Default, Write::UnlessDefault),
      field<&R::monitoring, Record<velkac::MonitoringConfig>>("monitoring", Presence::Default,
                                                               Write::UnlessDefault),
      field<&R::retain, Record<velkac::RetainConfig>>("retain", Presence::Default, Write::UnlessDefault),
      field<&R::serial_buffers, Record<velkac::SerialBufferConfig>>("serial_buffers", Presence::Default,
                                                                     Write::UnlessDefault),
      field<&R::timer, Record<velkac::TimerConfig>>("timer", Presence::Default, Write::UnlessDefault),
      field<&R::code, List<Record<velkac::Code>>>("code"),
      field<&R::ladders, List<Record<velkac::Ladder>>>("ladders"),
      field<&R::ladder_design, Record<velkac::LadderDesignConfig>>("ladder_design"),
      field<&R::symbols, List<Record<velkac::Symbol>>>("symbols"),
      field<&R::memory_writes, List<Record<velkac::MemoryWrite>>>("memory_writes"),
      field<&R::libraries, List<Record<velkac::EmbeddedLibrary>>>("libraries"),
      field<&R::modules, Record<velkac::ModuleConfig, &velkac::ModuleConfig::pin_overrides>>("modules"),
      field<&R::modules_memory, Map<Record<velkac::ModuleConfig>>>("modules_memory", Presence::Default,
                                                                  Write::UnlessDefault),
      field<&R::pin_overrides, List<Record<velkac::ModulePinOverride>>>("pin_overrides", Presence::Default,
                                                                         Write::UnlessDefault),
      field<&R::board_pins, Map<List<Record<velkac::BoardPinOverride>>>>("board_pins", Presence::Default,
                                                                          Write::UnlessDefault),
  };
};

}  // namespace support::schema
