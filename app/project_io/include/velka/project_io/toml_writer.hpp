// The project file as written: a normalised copy of the project laid out
// as a TOML document.
//
// Top-level keys in the order project, board, memory, comm, monitoring,
// retain, serial_buffers, timer, code, ladders, ladder_design, symbols,
// memory_writes, libraries, modules, modules_memory, pin_overrides,
// board_pins, each under the same omission rules as the JSON form
// (project_json.hpp), `board_pins` and the per-board pin overrides of
// `modules_memory` included.
#pragma once

#include <expected>
#include <string>

#include <support/toml.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/project.hpp>

namespace velka::project_io {

// The order the file keeps, applied to a copy: the code tabs after the
// first sorted by name (with three or more tabs), the cells of every
// ladder by row and then column, the symbols by address; texts compared
// byte by byte, every sort stable, no other list moved.
void normalise_for_file(velkac::Project& project);

// The document text of an already normalised project, or the TOML
// writer's error (a text that is not UTF-8).
std::expected<std::string, support::toml::WriteError> project_toml_write(const velkac::Project& project);

// Copy, normalise, write. The caller's project is not changed; a writer
// failure is the TomlSerialize error with the writer's message.
std::expected<std::string, velkac::ProjectFileError> project_to_toml_string(const velkac::Project& project);

}  // namespace velka::project_io
