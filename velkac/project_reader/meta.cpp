// Metadata, board, memory, serial-buffer and timer sections.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// Turns five sections of the project file into structs. Each section has a constant table tying a
// TOML key to a struct member and the function that reads it, and a small public function passes
// that table and the caller's value to `read_record`. The tables hold no mutable state, so the
// functions can be called in any order. Ranges that depend on meaning are not checked here.
constexpr rec::RecordSpec<ProjectMeta, 6> kProjectMeta{
    "ProjectMeta",
    rec::UnknownKeys::Ignore,
    {
        field<&ProjectMeta::name, &rec::read_string>("name", Presence::Required),
        field<&ProjectMeta::format_version, &rec::read_u32>("format_version", Presence::Required),
        field<&ProjectMeta::created, &rec::read_string>("created", Presence::Required),
        field<&ProjectMeta::modified, &rec::read_string>("modified", Presence::Required),
        field<&ProjectMeta::description, &rec::read_string>("description"),
        field<&ProjectMeta::saved_with, &rec::read_string>("saved_with"),
    }};

// Without `target` the read fails; keys other than `target` are passed over.
constexpr rec::RecordSpec<BoardRef, 1> kBoardRef{
    "BoardRef",
    rec::UnknownKeys::Ignore,
    {field<&BoardRef::target, &rec::read_string>("target", Presence::Required)}};

// An absent count stays empty, which differs from a written 0. The reader takes the full u32
// range, up to 4294967295.
constexpr rec::RecordSpec<MemoryConfig, 6> kMemoryConfig{
    "MemoryConfig",
    rec::UnknownKeys::Refuse,
    {
        field<&MemoryConfig::p_count, &rec::read_u32>("p_count"),
        field<&MemoryConfig::m_count, &rec::read_u32>("m_count"),
        field<&MemoryConfig::d_count, &rec::read_u32>("d_count"),
        field<&MemoryConfig::c_count, &rec::read_u32>("c_count"),
        field<&MemoryConfig::t_count, &rec::read_u32>("t_count"),
        field<&MemoryConfig::r_count, &rec::read_u32>("r_count"),
    }};

constexpr rec::RecordSpec<SerialBufferConfig, 3> kSerialBufferConfig{
    "SerialBufferConfig",
    rec::UnknownKeys::Refuse,
    {
        field<&SerialBufferConfig::serial1, &rec::read_u32>("serial1"),
        field<&SerialBufferConfig::serial2, &rec::read_u32>("serial2"),
        field<&SerialBufferConfig::serial3, &rec::read_u32>("serial3"),
    }};

// The order here is the order in which the unknown-key error names the expected keys.
constexpr rec::RecordSpec<TimerConfig, 2> kTimerConfig{
    "TimerConfig",
    rec::UnknownKeys::Refuse,
    {
        field<&TimerConfig::t_tick_ms, &rec::read_u32>("t_tick_ms"),
        field<&TimerConfig::ta_tick_ms, &rec::read_u32>("ta_tick_ms"),
    }};

}  // namespace

ReadResult<ProjectMeta> project_meta_from_toml(TomlValue& value) {
  return rec::read_record(value, kProjectMeta);
}
ReadResult<BoardRef> board_ref_from_toml(TomlValue& value) {
  return rec::read_record(value, kBoardRef);
}
ReadResult<MemoryConfig> memory_config_from_toml(TomlValue& value) {
  return rec::read_record(value, kMemoryConfig);
}
ReadResult<SerialBufferConfig> serial_buffer_config_from_toml(TomlValue& value) {
  return rec::read_record(value, kSerialBufferConfig);
}
// Accepts whatever fits a u32: `t_tick_ms = 5` is read without complaint and refused later by
// project validation, while -1 already fails here.
ReadResult<TimerConfig> timer_config_from_toml(TomlValue& value) {
  return rec::read_record(value, kTimerConfig);
}

}  // namespace velkac
