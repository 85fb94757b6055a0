// The retain section.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// Reads the retain section from the outside in: the config record calls the list reader for
// `entries`, which calls the entry reader, which calls the enum reader for `area`. An entry needs
// all four keys, while the config's own keys may be left out.
constexpr rec::RecordSpec<RetainEntry, 4> kRetainEntry{
    "RetainEntry",
    rec::UnknownKeys::Refuse,
    {
        field<&RetainEntry::area, &retain_area_from_toml>("area", Presence::Required),
        field<&RetainEntry::start, &rec::read_u32>("start", Presence::Required),
        field<&RetainEntry::end, &rec::read_u32>("end", Presence::Required),
        field<&RetainEntry::eeprom_addr, &rec::read_u32>("eeprom_addr", Presence::Required),
    }};

// `power_pin` is limited to 0 to 255, `detect_ms` to the u32 range.
constexpr rec::RecordSpec<RetainConfig, 5> kRetainConfig{
    "RetainConfig",
    rec::UnknownKeys::Refuse,
    {
        field<&RetainConfig::option1, &rec::read_bool>("option1"),
        field<&RetainConfig::option2, &rec::read_bool>("option2"),
        field<&RetainConfig::power_pin, &rec::read_u8>("power_pin"),
        field<&RetainConfig::detect_ms, &rec::read_u32>("detect_ms"),
        field<&RetainConfig::entries, &retain_entries_from_toml>("entries"),
    }};

}  // namespace

ReadResult<RetainConfig> retain_config_from_toml(TomlValue& value) {
  return rec::read_record(value, kRetainConfig);
}
ReadResult<std::vector<RetainEntry>> retain_entries_from_toml(TomlValue& value) {
  return rec::read_list(value, &retain_entry_from_toml);
}
ReadResult<RetainEntry> retain_entry_from_toml(TomlValue& value) {
  return rec::read_record(value, kRetainEntry);
}
ReadResult<RetainArea> retain_area_from_toml(TomlValue& value) {
  return rec::read_enum<RetainArea>(value);
}

}  // namespace velkac
