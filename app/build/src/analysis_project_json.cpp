#include <velka/build/analysis_project_json.hpp>

#include <cmath>
#include <limits>

#include <velka/project_io/json_kit.hpp>
#include <velka/project_io/json_records.hpp>

namespace velka::build {

using namespace velkac;
using namespace velka::project_io;

namespace {

// Any number, held in single precision; a double beyond the float range
// becomes an infinity of its sign (the plain conversion is undefined).
JsonResult<float> read_f32(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
  const double d = value.get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

constexpr RecordSpec<ProjectMeta, 6> kProjectMeta{
    "ProjectMeta",
    UnknownKeys::Ignore,
    {
        field<&ProjectMeta::name, &read_text>("name", Presence::Required),
        field<&ProjectMeta::format_version, &read_u32>("format_version", Presence::Required),
        field<&ProjectMeta::created, &read_text>("created", Presence::Required),
        field<&ProjectMeta::modified, &read_text>("modified", Presence::Required),
        field<&ProjectMeta::description, &read_text>("description"),
        field<&ProjectMeta::saved_with, &read_text>("saved_with"),
    }};
JsonResult<ProjectMeta> project_meta(const Json& v) { return read_record(v, kProjectMeta); }

constexpr RecordSpec<BoardRef, 1> kBoardRef{
    "BoardRef", UnknownKeys::Ignore, {field<&BoardRef::target, &read_text>("target", Presence::Required)}};
JsonResult<BoardRef> board_ref(const Json& v) { return read_record(v, kBoardRef); }

constexpr RecordSpec<CommConfig, 4> kCommConfig{
    "CommConfig",
    UnknownKeys::Refuse,
    {
        field<&CommConfig::serial1, &comm_channel_from_json>("serial1"),
        field<&CommConfig::serial2, &comm_channel_from_json>("serial2"),
        field<&CommConfig::serial3, &comm_channel_from_json>("serial3"),
        field<&CommConfig::protocol, &comm_protocol_from_json>("protocol"),
    }};
JsonResult<CommConfig> comm_config(const Json& v) { return read_record(v, kCommConfig); }

constexpr RecordSpec<MonitoringConfig, 3> kMonitoringConfig{
    "MonitoringConfig",
    UnknownKeys::Refuse,
    {
        field<&MonitoringConfig::enabled, &read_flag>("enabled"),
        field<&MonitoringConfig::period_ms, &read_u32>("period_ms"),
        field<&MonitoringConfig::port, &monitor_port_from_json>("port"),
    }};
JsonResult<MonitoringConfig> monitoring_config(const Json& v) { return read_record(v, kMonitoringConfig); }

constexpr RecordSpec<RetainConfig, 5> kRetainConfig{
    "RetainConfig",
    UnknownKeys::Refuse,
    {
        field<&RetainConfig::option1, &read_flag>("option1"),
        field<&RetainConfig::option2, &read_flag>("option2"),
        field<&RetainConfig::power_pin, &read_u8>("power_pin"),
        field<&RetainConfig::detect_ms, &read_u32>("detect_ms"),
        field<&RetainConfig::entries, &retain_entries_from_json>("entries"),
    }};
JsonResult<RetainConfig> retain_config(const Json& v) { return read_record(v, kRetainConfig); }

constexpr RecordSpec<SerialBufferConfig, 3> kSerialBufferConfig{
    "SerialBufferConfig",
    UnknownKeys::Refuse,
    {
        field<&SerialBufferConfig::serial1, &read_u32>("serial1"),
        field<&SerialBufferConfig::serial2, &read_u32>("serial2"),
        field<&SerialBufferConfig::serial3, &read_u32>("serial3"),
    }};
JsonResult<SerialBufferConfig> serial_buffer_config(const Json& v) { return read_record(v, kSerialBufferConfig); }

constexpr RecordSpec<Code, 3> kCode{
    "Code",
    UnknownKeys::Ignore,
    {
        field<&Code::name, &read_text>("name", Presence::Required),
        field<&Code::language, &code_language_from_json>("language", Presence::Required),
        field<&Code::content, &read_text>("content", Presence::Required),
    }};
JsonResult<Code> code_tab(const Json& v) { return read_record(v, kCode); }

constexpr RecordSpec<Ladder, 2> kLadder{
    "Ladder",
    UnknownKeys::Ignore,
    {
        field<&Ladder::name, &read_text>("name", Presence::Required),
        field<&Ladder::cells, &ladder_cells_from_json>("cells"),
    }};
JsonResult<Ladder> ladder(const Json& v) { return read_record(v, kLadder); }

constexpr RecordSpec<LadderDesignColorSet, 6> kColorSet{
    "LadderDesignColorSet",
    UnknownKeys::Ignore,
    {
        field<&LadderDesignColorSet::grid, &read_text>("grid"),
        field<&LadderDesignColorSet::cell_selected, &read_text>("cell_selected"),
        field<&LadderDesignColorSet::diagram, &read_text>("diagram"),
        field<&LadderDesignColorSet::text, &read_text>("text"),
        field<&LadderDesignColorSet::symbol, &read_text>("symbol"),
        field<&LadderDesignColorSet::monitor, &read_text>("monitor"),
    }};
JsonResult<LadderDesignColorSet> color_set(const Json& v) { return read_record(v, kColorSet); }

constexpr RecordSpec<LadderDesignColors, 2> kColors{
    "LadderDesignColors",
    UnknownKeys::Ignore,
    {
        field<&LadderDesignColors::dark, &color_set>("dark"),
        field<&LadderDesignColors::light, &color_set>("light"),
    }};
JsonResult<LadderDesignColors> colors(const Json& v) { return read_record(v, kColors); }

constexpr RecordSpec<LadderDesignConfig, 6> kLadderDesign{
    "LadderDesignConfig",
    UnknownKeys::Ignore,
    {
        field<&LadderDesignConfig::cell_width, &read_u32>("cell_width"),
        field<&LadderDesignConfig::cell_height, &read_u32>("cell_height"),
        field<&LadderDesignConfig::cell_cols, &read_u32>("cell_cols"),
        field<&LadderDesignConfig::text_size, &read_u32>("text_size"),
        field<&LadderDesignConfig::line_width, &read_f32>("line_width"),
        field<&LadderDesignConfig::colors, &colors>("colors"),
    }};
JsonResult<LadderDesignConfig> ladder_design(const Json& v) { return read_record(v, kLadderDesign); }

constexpr RecordSpec<Project, 18> kProject{
    "Project",
    UnknownKeys::Refuse,
    {
        field<&Project::project, &project_meta>("project", Presence::Required),
        field<&Project::board, &board_ref>("board", Presence::Required),
        field<&Project::memory, &memory_config_from_json>("memory"),
        field<&Project::comm, &comm_config>("comm"),
        field<&Project::monitoring, &monitoring_config>("monitoring"),
        field<&Project::retain, &retain_config>("retain"),
        field<&Project::serial_buffers, &serial_buffer_config>("serial_buffers"),
        field<&Project::timer, &timer_config_from_json>("timer"),
        field<&Project::code, &list_of<&code_tab>>("code"),
        field<&Project::ladders, &list_of<&ladder>>("ladders"),
        field<&Project::ladder_design, &ladder_design>("ladder_design"),
        field<&Project::symbols, &symbols_from_json>("symbols"),
        field<&Project::memory_writes, &memory_writes_from_json>("memory_writes"),
        field<&Project::libraries, &embedded_library_from_json>("libraries"),
        field<&Project::modules, &module_config_from_json>("modules"),
        field<&Project::modules_memory, &map_of<&module_config_from_json>>("modules_memory"),
        field<&Project::pin_overrides, &module_pin_override_from_json>("pin_overrides"),
        field<&Project::board_pins, &board_pins_from_json>("board_pins"),
    }};

}  // namespace

std::expected<Project, std::string> read_project_json(const nlohmann::json& value) {
  return read_record(value, kProject);
}

}  // namespace velka::build
