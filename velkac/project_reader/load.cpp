// The project loader.
#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include <support/record.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/project_reader/reader.hpp>

namespace velkac {
namespace {

namespace toml = support::toml;
using toml::Kind;
using toml::Value;

constexpr std::string_view kLadderLoop = "ladderLoop";

// Puts `value` under `key` in a generic table, keeping the keys sorted.
void put_sorted(Value& table, std::string key, Value value) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const toml::Entry& e, const std::string& k) { return e.key < k; });
  if (it != table.entries.end() && it->key == key) {
    it->value = std::move(value);
    return;
  }
  table.entries.insert(it, toml::Entry{std::move(key), std::nullopt, std::move(value)});
}

Value layout(Value value, bool section) {
  switch (value.kind) {
    case Kind::Table:
    case Kind::InlineTable: {
      value.kind = section ? Kind::Table : Kind::InlineTable;
      // A position marks the table as written with a header of its own.
      value.span = section ? std::optional<toml::Span>(toml::Span{}) : std::nullopt;
      for (toml::Entry& e : value.entries) e.value = layout(std::move(e.value), section);
      return value;
    }
    case Kind::Array:
    case Kind::ArrayOfTables: {
      const bool blocks = section && !value.items.empty() &&
                          std::all_of(value.items.begin(), value.items.end(),
                                      [](const Value& v) { return v.is_table_like(); });
      value.kind = blocks ? Kind::ArrayOfTables : Kind::Array;
      for (Value& item : value.items) item = layout(std::move(item), blocks);
      return value;
    }
    default: return value;
  }
}

std::unexpected<ProjectFileError> parse_error(std::string message) {
  return std::unexpected(ProjectFileError{ProjectFileError::TomlParse{std::move(message)}});
}

std::unexpected<ProjectFileError> migration_error(std::string message) {
  return std::unexpected(ProjectFileError{ProjectFileError::Migration{std::move(message)}});
}

}  // namespace

Value generic_tree(Value value) {
  value.span.reset();
  switch (value.kind) {
    case Kind::Table:
    case Kind::InlineTable:
      value.kind = Kind::Table;
      for (toml::Entry& e : value.entries) {
        e.key_span.reset();
        e.value = generic_tree(std::move(e.value));
      }
      std::sort(value.entries.begin(), value.entries.end(),
                [](const toml::Entry& a, const toml::Entry& b) { return a.key < b.key; });
      return value;
    case Kind::Array:
    case Kind::ArrayOfTables:
      value.kind = Kind::Array;
      for (Value& item : value.items) item = generic_tree(std::move(item));
      return value;
    default: return value;
  }
}

std::uint32_t detect_format_version(const Value& tree) {
  const toml::Entry* project = tree.is_table_like() ? tree.find("project") : nullptr;
  if (!project || !project->value.is_table_like()) return 1;
  const toml::Entry* version = project->value.find("format_version");
  if (!version || version->value.kind != Kind::Integer) return 1;
  const std::int64_t v = version->value.integer;
  if (v < 0 || v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return 1;
  return static_cast<std::uint32_t>(v);
}

std::expected<void, std::string> migrate_v1_to_v2(Value& tree) {
  if (!tree.is_table_like()) return std::unexpected("root must be a TOML table");

  Value cells = Value::make_array();
  auto ladder = std::find_if(tree.entries.begin(), tree.entries.end(),
                             [](const toml::Entry& e) { return e.key == "ladder"; });
  if (ladder != tree.entries.end()) {
    if (!ladder->value.is_array_like()) {
      return std::unexpected("[[ladder]] must be an array of inline tables in V1 (got non-array)");
    }
    cells = std::move(ladder->value);
    tree.entries.erase(ladder);
  }
  if (tree.find("ladders")) {
    return std::unexpected("V1 file unexpectedly contains [[ladders]] (multi-ladder is V2-only)");
  }

  Value only = Value::make_table();
  put_sorted(only, "cells", std::move(cells));
  put_sorted(only, "name", Value::make_string(std::string(kLadderLoop)));
  Value ladders = Value::make_array();
  ladders.items.push_back(std::move(only));
  put_sorted(tree, "ladders", std::move(ladders));

  toml::Entry* project = tree.find("project");
  if (!project || !project->value.is_table_like()) {
    return std::unexpected("[project] section missing — cannot bump format_version");
  }
  put_sorted(project->value, "format_version",
             Value::make_integer(std::int64_t{kCurrentFormatVersion}));
  return {};
}

std::expected<std::string, toml::WriteError> write_generic_tree(Value root) {
  for (toml::Entry& e : root.entries) e.value = layout(std::move(e.value), true);
  return toml::write(root);
}

namespace {

// How every load that read a project ends: the module pin overrides
// settled, then the project validated.
std::expected<Project, ProjectFileError> settle_and_validate(Project project) {
  for (auto& [board, modules] : project.modules_memory) prune_module_pin_overrides(modules);
  sync_module_pin_overrides(project);

  if (auto valid = validate_project(project); !valid) {
    return std::unexpected(
        ProjectFileError{ProjectFileError::Validation{std::move(valid.error())}});
  }
  return project;
}

// Reads a generic tree through its written-back text: the tree is written,
// the text parsed again and read, and a reader error is rendered against
// that text.
std::expected<Project, ProjectFileError> read_written_back(Value tree) {
  auto written = write_generic_tree(std::move(tree));
  if (!written) {
    return std::unexpected(
        ProjectFileError{ProjectFileError::TomlSerialize{std::move(written.error().message)}});
  }
  auto document = toml::parse(std::move(*written));
  if (!document) {
    // Only a migrated tree can fail here: its cells sit two levels deeper
    // than the user wrote them, which may pass the depth limit.
    return parse_error(fmt::format("{} (at byte {} of the written-back text)",
                                   document.error().message, document.error().span.start));
  }
  std::string rewritten = std::move(document->text);
  document->text.clear();
  auto project = project_from_toml(std::move(*document));
  if (!project) {
    project.error().text = std::move(rewritten);
    return parse_error(support::record::render(project.error()));
  }
  return std::move(*project);
}

}  // namespace

// A file of the current version is read straight from the parsed document.
// The reader's success depends on neither the order of a table's keys nor
// the form of a table or an array, and the write-back keeps every value, so
// a document that reads gives the same project as its written-back text.
// The write-back is needed where it changes the answer:
// - reader errors, which name the first fault in the written-back order and
//   point into that text: the text is parsed again and taken the long way;
// - migrated trees, whose written-back text may nest too deep.
std::expected<Project, ProjectFileError> load_project_toml(std::string_view text) {
  auto document = toml::parse(std::string(text));
  if (!document) {
    return parse_error(toml::render_error(text, document.error().span, document.error().message));
  }
  // Only an error needs the text, and then it is parsed again.
  std::string().swap(document->text);

  const std::uint32_t version = detect_format_version(document->root);
  if (version > kCurrentFormatVersion) {
    return std::unexpected(ProjectFileError{
        ProjectFileError::FormatVersionTooNew{version, kCurrentFormatVersion}});
  }
  if (version == 0) {
    return migration_error(
        fmt::format("no migration step defined for format_version {} -> {}", 0, 1));
  }
  if (version == 1) {
    Value tree = generic_tree(std::move(document->root));
    if (auto migrated = migrate_v1_to_v2(tree); !migrated) {
      return migration_error(std::move(migrated.error()));
    }
    auto project = read_written_back(std::move(tree));
    if (!project) return std::unexpected(std::move(project.error()));
    return settle_and_validate(std::move(*project));
  }

  auto project = project_from_toml(std::move(*document));
  if (project) return settle_and_validate(std::move(*project));
  // A reader error: the user's text is parsed again and taken the long way,
  // whose order decides which fault is the first.
  auto again = toml::parse(std::string(text));
  if (!again) {
    return parse_error(toml::render_error(text, again.error().span, again.error().message));
  }
  auto through_text = read_written_back(generic_tree(std::move(again->root)));
  if (!through_text) return std::unexpected(std::move(through_text.error()));
  return settle_and_validate(std::move(*through_text));
}

}  // namespace velkac
