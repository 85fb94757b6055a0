// Readers of the project records the interface sends as JSON: pin
// overrides, symbols, memory writes, libraries, modules, memory and timer
// settings, each read by its record's description
// (velkac/project/schema.hpp).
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
JsonResult<ModuleConfig> module_config_from_json(const Json& value) { return read_described<ModuleConfig>(value); }
JsonResult<MemoryConfig> memory_config_from_json(const Json& value) { return read_described<MemoryConfig>(value); }
JsonResult<TimerConfig> timer_config_from_json(const Json& value) { return read_described<TimerConfig>(value); }

}  // namespace velka::project_io
