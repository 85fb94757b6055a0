// The project file reader: a parsed TOML document into a Project.
//
// Every section, record and list is read by its record's description
// (velkac/project/schema.hpp) through the TOML record kit
// (support/record.hpp); the readers below are the ones called from outside.
// A reader consumes the value it is given: texts are moved out, so the
// value must not be read again. Errors carry their position and key path;
// the loader attaches the text and renders them.
#pragma once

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

// The ladder design record alone: the per-user design settings keep it in
// the settings file.
ReadResult<LadderDesignConfig> ladder_design_from_toml(TomlValue& value);

}  // namespace velkac
