// The whole project as JSON: the form in which the interface hands the
// open project to a command, and in which open_project answers it.
//
// Key for key this is the project file's form (same records, key order,
// defaults, omission rules and enumeration texts) with these differences:
// format_version is read with any value and no migration; lists are
// written in the order the record holds them (no normalisation); null
// counts as absent for optional members and is refused for the others.
//
// Two members leave the written form on purpose only when they are empty:
// `board_pins` and the pin overrides kept per board in `modules_memory`
// are the user's own entries that nothing rebuilds, so both writers carry
// them (a save that dropped them would lose them). The pin overrides of
// `modules` are derived from the project-level list on every load and are
// never written.
#pragma once

#include <string>
#include <string_view>

#include <velka/project_io/json_kit.hpp>
#include <velkac/project/project.hpp>

namespace velka::project_io {

// Reads a parsed JSON value (object or positional array) into a Project;
// the first fault ends the reading with its message (json_kit.hpp texts).
JsonResult<velkac::Project> project_from_json(const Json& value);

// The same from JSON text, parsed by the strict reader: a byte-order mark,
// bytes that are not UTF-8 and syntax faults give the reader's positioned
// message ("... at line L column C"). A repeated key holds its last value.
JsonResult<velkac::Project> project_from_json_text(std::string_view text);

// The compact JSON text of a project, UTF-8. Cannot fail.
std::string project_to_json(const velkac::Project& project);

// The record of the ladder design settings in JSON: every member optional,
// undeclared keys ignored at every level; line_width any number, kept as
// a 32-bit float.
JsonResult<velkac::LadderDesignConfig> ladder_design_from_json(const Json& value);

// A 32-bit float as the JSON form writes it: the shortest digits that read
// back as the same float, a whole number with ".0", an exponent for very
// large and very small magnitudes (1e30, 1e-7); "null" when not finite.
std::string format_json_f32(float value);

}  // namespace velka::project_io
