// Loading a project file: parse, settle the format version, migrate a
// version-1 tree, read the tree into a Project, normalise the module pin
// overrides and validate. A migrated tree is read through its written-back
// text, and so is every file whose reading fails: the answer is always the
// one that the written-back text gives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <support/toml.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// The whole load. Pure: takes the file's text, touches no file. On failure
// nothing of the project is returned. Reader errors are rendered against
// the written-back text (see write_generic_tree), not the caller's text.
std::expected<Project, ProjectFileError> load_project_toml(std::string_view text);

// The steps of the load, each usable on its own.

// The generic tree of a parsed value: tables of every form become
// Kind::Table with their keys in ascending byte order, arrays of every form
// become Kind::Array, scalars stay; no value keeps a position.
support::toml::Value generic_tree(support::toml::Value value);

// The format version of a parsed or generic tree: `project.format_version`
// when it is an integer from 0 to 4294967295, else 1.
std::uint32_t detect_format_version(const support::toml::Value& tree);

// Version 1 to version 2: the single `ladder` array becomes one ladder
// named "ladderLoop" under `ladders`, and `project.format_version` becomes
// 2. The error is the migration text.
std::expected<void, std::string> migrate_v1_to_v2(support::toml::Value& tree);

// Writes a generic tree back as TOML text, laid out as the project writer
// lays out a project file:
// - every table below the root is a section with its own `[a.b]` header,
//   also when it is empty or holds only sub-tables, so that every record
//   the reader reads has a header to point at;
// - a non-empty array whose elements are all tables is an array of tables,
//   one `[[a.b]]` block per element (so `ladders` and their `cells`,
//   `code`, `symbols`, `pin_overrides` ... are blocks);
// - every other array is written inline; inside it, tables are inline
//   tables and nested tables nested inline tables (never dotted keys);
// - within a table the key/value lines come first, then the sections,
//   each group in ascending byte order of the keys; strings holding a line
//   feed are multi-line strings.
// The result is deterministic: the same tree always gives the same text.
std::expected<std::string, support::toml::WriteError> write_generic_tree(
    support::toml::Value tree);

}  // namespace velkac
