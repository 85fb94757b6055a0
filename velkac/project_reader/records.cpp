// The readers of the project file: each reads its record by the record's
// description (velkac/project/schema.hpp).
#include <velkac/project/schema.hpp>
#include <velkac/project_reader/reader.hpp>

namespace velkac {

ReadResult<Project> project_from_toml(support::toml::Document document) {
  return support::record::read_described<Project>(document.root);
}

ReadResult<LadderDesignConfig> ladder_design_from_toml(TomlValue& value) {
  return support::record::read_described<LadderDesignConfig>(value);
}

}  // namespace velkac
