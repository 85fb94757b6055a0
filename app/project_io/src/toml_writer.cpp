// The project file writer: the normalised project laid out as TOML tables
// by the records' descriptions (velkac/project/schema.hpp), in their field
// order.
#include <velka/project_io/toml_writer.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <support/enum_text.hpp>
#include <velkac/project/schema.hpp>

namespace velka::project_io {

using namespace velkac;
using support::toml::Entry;
using support::toml::Kind;
using support::toml::Value;

namespace {

namespace schema = support::schema;

// How each value rule of a description writes to the file.
template <class C>
struct Written;

template <>
struct Written<schema::Text> {
  static Value write(const std::string& value) { return Value::make_string(value); }
};
template <>
struct Written<schema::Flag> {
  static Value write(bool value) { return Value::make_boolean(value); }
};
template <>
struct Written<schema::U8> {
  static Value write(std::uint8_t value) { return Value::make_integer(value); }
};
template <>
struct Written<schema::U32> {
  static Value write(std::uint32_t value) { return Value::make_integer(value); }
};
template <>
struct Written<schema::F32> {
  // Widened to 64 bits: the file holds the float's exact value.
  static Value write(float value) { return Value::make_float(static_cast<double>(value)); }
};
template <class E>
struct Written<schema::Enum<E>> {
  static Value write(E value) { return Value::make_string(std::string(support::enum_text(value))); }
};
// A table, one entry per written field in field order.
template <class R, auto... Unwritten>
struct Written<schema::Record<R, Unwritten...>> {
  static Value write(const R& record) {
    Value table = Value::make_table();
    schema::for_each_field<R>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (!schema::unwritten<F, Unwritten...>()) {
        if (const auto* value = schema::written_value(f, record)) {
          table.entries.push_back(Entry{std::string(f.key), std::nullopt, Written<typename F::codec>::write(*value)});
        }
      }
    });
    return table;
  }
};
// A list of records: blocks of `[[key]]` tables, or `[]` when empty (an
// empty list stays an empty inline array, which reads back as one).
template <class R, auto... Unwritten>
struct Written<schema::List<schema::Record<R, Unwritten...>>> {
  static Value write(const std::vector<R>& items) {
    if (items.empty()) return Value::make_array();
    Value list;
    list.kind = Kind::ArrayOfTables;
    list.items.reserve(items.size());
    for (const R& item : items) list.items.push_back(Written<schema::Record<R, Unwritten...>>::write(item));
    return list;
  }
};
template <class C>
struct Written<schema::Map<C>> {
  template <class T>
  static Value write(const std::map<std::string, T>& entries) {
    Value table = Value::make_table();
    for (const auto& [key, item] : entries) table.entries.push_back(Entry{key, std::nullopt, Written<C>::write(item)});
    return table;
  }
};

bool text_less(const std::string& a, const std::string& b) {
  // std::string compares its chars as unsigned bytes (char_traits<char>).
  return a < b;
}

}  // namespace

void normalise_for_file(Project& project) {
  if (project.code.size() >= 3) {
    std::stable_sort(project.code.begin() + 1, project.code.end(),
                     [](const Code& a, const Code& b) { return text_less(a.name, b.name); });
  }
  for (Ladder& ladder : project.ladders) {
    std::stable_sort(ladder.cells.begin(), ladder.cells.end(), [](const LadderCell& a, const LadderCell& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
  }
  if (project.symbols && project.symbols->size() >= 2) {
    std::stable_sort(project.symbols->begin(), project.symbols->end(),
                     [](const Symbol& a, const Symbol& b) { return text_less(a.address, b.address); });
  }
}

std::expected<std::string, support::toml::WriteError> project_toml_write(const Project& project) {
  return support::toml::write(Written<schema::Record<Project>>::write(project));
}

std::expected<std::string, ProjectFileError> project_to_toml_string(const Project& project) {
  Project copy = clone_project(project);
  normalise_for_file(copy);
  auto text = project_toml_write(copy);
  if (!text) return std::unexpected(ProjectFileError{ProjectFileError::TomlSerialize{std::move(text.error().message)}});
  return std::move(*text);
}

}  // namespace velka::project_io
