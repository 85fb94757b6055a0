// Option modules, pin overrides and the older board pin lists. The three
// records refuse keys they do not know; the two maps take every key.
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace rec = support::record;
using rec::field;
using rec::Presence;

// Reads module settings and pin override lists by stacking small readers. A map reader hands each
// entry to a list or record reader, and a list reader hands each element to a record reader, so an
// error in the innermost field ends the whole read. The list reader for module pins serves two
// places: the nested `pin_overrides` of a module record and the root key of the same name.
constexpr rec::RecordSpec<ModulePinOverride, 5> kModulePinOverride{
    "ModulePinOverride",
    rec::UnknownKeys::Refuse,
    {
        field<&ModulePinOverride::pin, &rec::read_string>("pin", Presence::Required),
        field<&ModulePinOverride::name, &rec::read_string>("name"),
        field<&ModulePinOverride::ldindex, &rec::read_string>("ldindex"),
        field<&ModulePinOverride::usepin, &rec::read_bool>("usepin"),
        field<&ModulePinOverride::description, &rec::read_string>("description"),
    }};

// Differs from the module form in its identifying key, `arduino_pin`, so the two kinds of entry
// cannot be swapped: the other key is refused as unknown.
constexpr rec::RecordSpec<BoardPinOverride, 5> kBoardPinOverride{
    "BoardPinOverride",
    rec::UnknownKeys::Refuse,
    {
        field<&BoardPinOverride::arduino_pin, &rec::read_string>("arduino_pin", Presence::Required),
        field<&BoardPinOverride::name, &rec::read_string>("name"),
        field<&BoardPinOverride::ldindex, &rec::read_string>("ldindex"),
        field<&BoardPinOverride::usepin, &rec::read_bool>("usepin"),
        field<&BoardPinOverride::description, &rec::read_string>("description"),
    }};

// The four numbers must fit a u8: 255 is read, 256 gives `invalid value: integer 256, expected
// u8`.
constexpr rec::RecordSpec<ModuleConfig, 5> kModuleConfig{
    "ModuleConfig",
    rec::UnknownKeys::Refuse,
    {
        field<&ModuleConfig::x, &rec::read_u8>("x"),
        field<&ModuleConfig::y, &rec::read_u8>("y"),
        field<&ModuleConfig::f, &rec::read_u8>("f"),
        field<&ModuleConfig::k, &rec::read_u8>("k"),
        field<&ModuleConfig::pin_overrides, &module_pin_overrides_from_toml>("pin_overrides"),
    }};

ReadResult<ModulePinOverride> module_pin_override_from_toml(TomlValue& value) {
  return rec::read_record(value, kModulePinOverride);
}
ReadResult<BoardPinOverride> board_pin_override_from_toml(TomlValue& value) {
  return rec::read_record(value, kBoardPinOverride);
}
ReadResult<std::vector<BoardPinOverride>> board_pin_overrides_from_toml(TomlValue& value) {
  return rec::read_list(value, &board_pin_override_from_toml);
}

}  // namespace

ReadResult<ModuleConfig> module_config_from_toml(TomlValue& value) {
  return rec::read_record(value, kModuleConfig);
}
// Keys are free text and may even be empty.
ReadResult<std::map<std::string, ModuleConfig>> modules_memory_from_toml(TomlValue& value) {
  return rec::read_map(value, &module_config_from_toml);
}
ReadResult<std::vector<ModulePinOverride>> module_pin_overrides_from_toml(TomlValue& value) {
  return rec::read_list(value, &module_pin_override_from_toml);
}
// Two levels: the map key selects a list, and its entries still need their own `arduino_pin`,
// since the key is not copied into them.
ReadResult<std::map<std::string, std::vector<BoardPinOverride>>> board_pins_from_toml(
    TomlValue& value) {
  return rec::read_map(value, &board_pin_overrides_from_toml);
}

}  // namespace velkac
