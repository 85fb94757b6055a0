// Reading records out of a parsed TOML document.
//
// Every file the studio reads into a record (project, board definition,
// settings) follows the same value rules and reports the same errors. This
// kit holds those rules once; a file's records are described once
// (support/record_schema.hpp), and the description states only where a
// record departs from the common behaviour: whether unknown keys are
// refused or skipped, which fields are required (and so may not be left off
// the end of the array form), and whether the array form is taken at all.
//
// The value rules:
//   text      a string, else "invalid type: <found>, expected a string"
//   boolean   true/false, else invalid type expecting "a boolean"
//   u8, u32   an integer in range, else "invalid value: integer `n`,
//             expected u8" (out of range) or invalid type (another kind,
//             floats included)
//   f32       an integer or a float, narrowed to the nearest f32; floats
//             beyond the f32 range become an infinity of their sign
//   list      an array or an array of tables, else "... expected a sequence"
//   map       a table or an inline table, else "... expected a map"
//   record    keyed (table, inline table) or positional (array, array of
//             tables), else "... expected struct <Name>"
//   enum      a string, or a table holding exactly one entry named after the
//             text whose value is empty; else "wanted string or table"
// A date-time is none of text, number or boolean: readers see it as a table
// whose only entry is `$__toml_private_datetime` holding the date-time's
// text as a string.
//
// A field's reader is any function Value& -> Result<T>: a record that also
// takes a legacy or special form of a field describes that field with
// schema::Via<reader>, a reader of its own, which handles the form and
// falls back to the common rule.
//
// Errors carry the position of the innermost thing they concern and the
// keys passed on the way down (never array indices). Passing an error up
// through a reader gives it the position of the value being read when it
// has none yet; a position once set is never replaced.
//
// The JSON records of the interface have a kit of their own
// (app/project_io/json_kit.hpp): the same shape over another value type,
// with one-line messages and no positions. The two share their field rules
// (support/record_fields.hpp) and message texts (support/json.hpp); each
// walks its own kind of value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <support/enum_text.hpp>
#include <support/record_fields.hpp>
#include <support/record_schema.hpp>
#include <support/toml.hpp>

namespace support::record {

using toml::Span;
using toml::Value;

struct TomlReadError {
  std::string message;
  std::optional<Span> position;
  std::vector<std::string> key_path;  // outermost first
  // The text the position refers to; attached by whoever owns the text.
  std::optional<std::string> text;
  friend bool operator==(const TomlReadError&, const TomlReadError&) = default;
};

template <class T>
using Result = std::expected<T, TomlReadError>;

// With a position and the text: the five-line form of toml::render_error.
// Otherwise the message, then "in `a.b.c`" when the key path is not empty;
// every line ended by a line feed.
std::string render(const TomlReadError& error);

TomlReadError error_at(std::string message, std::optional<Span> position);

// Passing an error up. `at` gives it the position when it has none yet;
// `in_key` does the same and puts the key in front of the key path.
TomlReadError at(TomlReadError error, const std::optional<Span>& position);
TomlReadError in_key(TomlReadError error, std::string_view key,
                     const std::optional<Span>& value_position);

// ---- Texts ---------------------------------------------------------------

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string names(std::span<const std::string_view> list);

// The value as the type errors name it: string "a\"b" | integer `-1` |
// floating point `10.0` | boolean `true` | map | sequence.
std::string describe(const Value& value);

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);
std::string missing_field(std::string_view field);
// "invalid length n, expected struct R with m elements" ("1 element").
std::string invalid_length(std::size_t found, std::string_view type_name, std::size_t fields);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> texts);
std::string struct_name(std::string_view type_name);  // "struct R"

inline constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

// A table-like view of a value: tables and inline tables as they are, a
// date-time as the one-entry table above; nullptr for anything else. The
// storage is used for the date-time case.
Value* as_table(Value& value, Value& storage);

// ---- Scalar rules (a value is consumed: strings are moved out) -----------

Result<std::string> read_string(Value& value);
Result<bool> read_bool(Value& value);
Result<std::uint8_t> read_u8(Value& value);
Result<std::uint32_t> read_u32(Value& value);
Result<float> read_f32(Value& value);
// An unsigned integer from 0 to max; `name` is the expected text ("u16").
Result<std::uint64_t> read_unsigned(Value& value, std::uint64_t max, std::string_view name);

// The enumeration rule over texts in declaration order; the index of the
// matching text.
Result<std::size_t> read_enum_index(Value& value, std::span<const std::string_view> texts);

template <class E>
Result<E> read_enum(Value& value) {
  auto index = read_enum_index(value, enum_texts<E>());
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// ---- Lists and maps --------------------------------------------------------

template <class F>
using read_result_t = typename std::invoke_result_t<F&, Value&>::value_type;

// Each element read by `element`, in array order.
template <class F>
Result<std::vector<read_result_t<F>>> read_list(Value& value, F&& element) {
  if (!value.is_array_like()) {
    return std::unexpected(error_at(invalid_type(value, "a sequence"), value.span));
  }
  std::vector<read_result_t<F>> out;
  out.reserve(value.items.size());
  for (Value& item : value.items) {
    auto r = element(item);
    if (!r) return std::unexpected(at(std::move(r.error()), item.span));
    out.push_back(std::move(*r));
  }
  return out;
}

// One entry per table entry, the key as map key; the map orders the keys.
template <class F>
Result<std::map<std::string, read_result_t<F>>> read_map(Value& value, F&& element) {
  Value storage;
  Value* table = as_table(value, storage);
  if (!table) return std::unexpected(error_at(invalid_type(value, "a map"), value.span));
  std::map<std::string, read_result_t<F>> out;
  for (toml::Entry& entry : table->entries) {
    auto r = element(entry.value);
    if (!r) return std::unexpected(in_key(std::move(r.error()), entry.key, entry.value.span));
    out.insert_or_assign(std::move(entry.key), std::move(*r));
  }
  return out;
}

// ---- Records ---------------------------------------------------------------

// An unknown key is refused at the key.
using support::Presence;
using support::RecordField;
using support::UnknownKeys;

template <class R>
using Field = RecordField<Result<void> (*)(R& record, Value& value)>;

// The field table of a record, made from its description (kDescribedSpec).
template <class R, std::size_t N>
struct RecordSpec {
  std::string_view type_name;  // "CommChannel"
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  std::array<Field<R>, N> fields;
  bool positional = true;  // accept the array form
};

namespace detail {
using support::member_of;

template <auto Member, auto Reader>
Result<void> assign(typename member_of<decltype(Member)>::record& record, Value& value) {
  auto r = Reader(value);
  if (!r) return std::unexpected(std::move(r.error()));
  record.*Member = std::move(*r);
  return {};
}
}  // namespace detail

template <class R, std::size_t N>
Result<R> read_record(Value& value, const RecordSpec<R, N>& spec) {
  std::array<std::string_view, N> names_in_order{};
  for (std::size_t i = 0; i < N; ++i) names_in_order[i] = spec.fields[i].name;

  R record{};
  if (spec.positional && value.is_array_like()) {
    const std::size_t given = value.items.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= given) {
        if (spec.fields[i].presence == Presence::Required) {
          return std::unexpected(
              error_at(invalid_length(given, spec.type_name, N), value.span));
        }
        continue;
      }
      Value& item = value.items[i];
      auto r = spec.fields[i].read(record, item);
      if (!r) return std::unexpected(at(std::move(r.error()), item.span));
    }
    return record;
  }

  Value storage;
  Value* table = as_table(value, storage);
  if (!table) {
    return std::unexpected(
        error_at(invalid_type(value, struct_name(spec.type_name)), value.span));
  }
  std::array<bool, N> seen{};
  for (toml::Entry& entry : table->entries) {
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (spec.fields[i].name == entry.key) {
        index = i;
        break;
      }
    }
    if (index == N) {
      if (spec.unknown_keys == UnknownKeys::Ignore) continue;
      return std::unexpected(error_at(unknown_field(entry.key, names_in_order),
                                      entry.key_span ? entry.key_span : entry.value.span));
    }
    auto r = spec.fields[index].read(record, entry.value);
    if (!r) return std::unexpected(in_key(std::move(r.error()), entry.key, entry.value.span));
    seen[index] = true;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && spec.fields[i].presence == Presence::Required) {
      return std::unexpected(error_at(missing_field(spec.fields[i].name), table->span));
    }
  }
  return record;
}

// Reads the root table of a whole document (positional form aside, the
// root is a record like any other); an error carries the document's text so
// that it renders with its line.
template <class R, std::size_t N>
Result<R> read_document(toml::Document document, const RecordSpec<R, N>& spec) {
  auto r = read_record(document.root, spec);
  if (!r) r.error().text = std::move(document.text);
  return r;
}

// ---- Records from their description (support/record_schema.hpp) ------------

// How each value rule of a description reads from TOML.
template <class C>
struct Described;

template <>
struct Described<schema::Text> {
  static Result<std::string> read(Value& value) { return read_string(value); }
};
template <>
struct Described<schema::Flag> {
  static Result<bool> read(Value& value) { return read_bool(value); }
};
template <>
struct Described<schema::U8> {
  static Result<std::uint8_t> read(Value& value) { return read_u8(value); }
};
template <>
struct Described<schema::U32> {
  static Result<std::uint32_t> read(Value& value) { return read_u32(value); }
};
template <>
struct Described<schema::F32> {
  static Result<float> read(Value& value) { return read_f32(value); }
};
template <class E>
struct Described<schema::Enum<E>> {
  static Result<E> read(Value& value) { return read_enum<E>(value); }
};
template <class R, auto... Unwritten>
struct Described<schema::Record<R, Unwritten...>> {
  static Result<R> read(Value& value);
};
template <class C>
struct Described<schema::List<C>> {
  static auto read(Value& value) { return read_list(value, &Described<C>::read); }
};
template <class C>
struct Described<schema::Map<C>> {
  static auto read(Value& value) { return read_map(value, &Described<C>::read); }
};

template <auto Read>
struct Described<schema::Via<Read>> {
  static auto read(Value& value) { return Read(value); }
};

namespace detail {
template <class R>
constexpr auto described_spec() {
  using D = schema::Description<R>;
  const auto table = schema::field_table<R, Field<R>>([](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    return Field<R>{f.key, &assign<F::member, &Described<typename F::codec>::read>, f.presence};
  });
  return RecordSpec<R, schema::field_count<R>()>{D::name, D::unknown_keys, table, schema::positional_in_file<R>()};
}
}  // namespace detail

// The field table of a described record.
template <class R>
inline constexpr auto kDescribedSpec = detail::described_spec<R>();

template <class R>
Result<R> read_described(Value& value) {
  return read_record(value, kDescribedSpec<R>);
}

template <class R, auto... Unwritten>
Result<R> Described<schema::Record<R, Unwritten...>>::read(Value& value) {
  return read_described<R>(value);
}

}  // namespace support::record
