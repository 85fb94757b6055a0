// Reading records out of parsed JSON values (the arguments the interface
// sends), with the value rules and message texts that every JSON record
// reader of the studio shares.
//
// The value rules:
//   text      a string, taken unchanged; else "invalid type: <found>,
//             expected a string"
//   flag      true or false; else invalid type expecting "a boolean"
//   u8, u32   an integer (written without fraction or exponent, within 64
//             bits) in range; a negative or larger integer gives
//             "invalid value: integer `n`, expected u8", any other value
//             (floating point numbers included) invalid type
//   list      an array, else invalid type expecting "a sequence"
//   map       an object, else invalid type expecting "a map"
//   record    an object (keys met in ascending byte order) or an array of
//             the field values in field order; else invalid type expecting
//             "struct <Name>"
//   enum      a string, or an object with exactly one key naming the text
//             whose value is null
// An optional field (a std::optional member) is left unset when its key is
// absent or its value is null; every other field refuses null as a value
// of the wrong kind.
//
// Messages are one line, without position or path. A reader stops at the
// first failure and returns only its message.
//
// Not merged with support/record.hpp, the TOML kit: that one consumes the
// values it reads and reports positions and key paths. Both take their
// field rules from support/record_fields.hpp and their message texts from
// support/json.hpp.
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

#include <nlohmann/json.hpp>

#include <support/enum_text.hpp>
#include <support/record_fields.hpp>
#include <support/record_schema.hpp>

namespace velka::project_io {

using Json = nlohmann::json;

template <class T>
using JsonResult = std::expected<T, std::string>;

// ---- Texts ---------------------------------------------------------------

// What a value is, as the type and value messages name it: null |
// boolean `true` | integer `5` | integer `-1` | floating point `9600.0` |
// string "a\"b" | sequence | map.
std::string describe(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

// ---- Scalars ---------------------------------------------------------------

JsonResult<std::string> read_text(const Json& value);
JsonResult<bool> read_flag(const Json& value);
JsonResult<std::uint8_t> read_u8(const Json& value);
JsonResult<std::uint32_t> read_u32(const Json& value);
// Any number as a 32-bit float: an integer converted with one rounding, a
// fraction narrowed with out-of-range values saturating; else invalid type
// expecting "f32".
JsonResult<float> read_f32(const Json& value);
// An unsigned integer from 0 to max; `name` is the expected text ("u16").
JsonResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view name);

// The enumeration rule over texts in declaration order; the index of the
// matching text. Kinds are checked first, then the text, and only after a
// match the value of the one-key object (which must be null, "unit").
JsonResult<std::size_t> read_enum_index(const Json& value, std::span<const std::string_view> texts);

template <class E>
JsonResult<E> read_enum(const Json& value) {
  auto index = read_enum_index(value, support::enum_texts<E>());
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// ---- Lists and maps --------------------------------------------------------

template <class F>
using read_result_t = typename std::invoke_result_t<F&, const Json&>::value_type;

// Each element read by `element`, in array order; the first failing
// element ends the list.
template <class F>
JsonResult<std::vector<read_result_t<F>>> read_list(const Json& value, F&& element) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<read_result_t<F>> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto r = element(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// One entry per member, keys taken as free texts, in ascending byte order.
template <class F>
JsonResult<std::map<std::string, read_result_t<F>>> read_map(const Json& value, F&& element) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, read_result_t<F>> out;
  for (const auto& [key, item] : value.items()) {
    auto r = element(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.emplace(key, std::move(*r));
  }
  return out;
}

// ---- Records ---------------------------------------------------------------

// The keyed form is an object here.
using support::Presence;
using support::UnknownKeys;

template <class R>
using Field = support::RecordField<JsonResult<void> (*)(R& record, const Json& value)>;

// Required fields lead the table: a shorter array form fails with
// "invalid length n, expected struct <Name> with <field count> elements".
template <class R, std::size_t N>
struct RecordSpec {
  std::string_view type_name;  // "Symbol"
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  std::array<Field<R>, N> fields;
};

namespace detail {
using support::member_of;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <auto Member, auto Reader>
JsonResult<void> assign(typename member_of<decltype(Member)>::record& record, const Json& value) {
  using M = typename member_of<decltype(Member)>::type;
  if constexpr (is_optional<M>::value) {
    if (value.is_null()) {
      (record.*Member).reset();
      return {};
    }
  }
  auto r = Reader(value);
  if (!r) return std::unexpected(std::move(r.error()));
  record.*Member = std::move(*r);
  return {};
}

std::string record_type_error(const Json& value, std::string_view type_name);
std::string short_array(std::size_t given, std::string_view type_name, std::size_t fields);
std::string long_array(std::size_t given);
std::string unknown_key(std::string_view key, std::span<const std::string_view> fields);
std::string missing_key(std::string_view field);
}  // namespace detail

template <class R, std::size_t N>
JsonResult<R> read_record(const Json& value, const RecordSpec<R, N>& spec) {
  R record{};
  if (value.is_array()) {
    const std::size_t given = value.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= given) {
        if (spec.fields[i].presence == Presence::Required) {
          return std::unexpected(detail::short_array(given, spec.type_name, N));
        }
        continue;
      }
      auto r = spec.fields[i].read(record, value[i]);
      if (!r) return std::unexpected(std::move(r.error()));
    }
    if (given > N) return std::unexpected(detail::long_array(given));
    return record;
  }
  if (!value.is_object()) return std::unexpected(detail::record_type_error(value, spec.type_name));

  std::array<bool, N> seen{};
  // nlohmann::json keeps an object's members in ascending byte order of
  // their keys, which is the order the faults are reported in.
  for (const auto& [key, item] : value.items()) {
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (spec.fields[i].name == key) {
        index = i;
        break;
      }
    }
    if (index == N) {
      if (spec.unknown_keys == UnknownKeys::Ignore) continue;
      std::array<std::string_view, N> names{};
      for (std::size_t i = 0; i < N; ++i) names[i] = spec.fields[i].name;
      return std::unexpected(detail::unknown_key(key, names));
    }
    auto r = spec.fields[index].read(record, item);
    if (!r) return std::unexpected(std::move(r.error()));
    seen[index] = true;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && spec.fields[i].presence == Presence::Required) {
      return std::unexpected(detail::missing_key(spec.fields[i].name));
    }
  }
  return record;
}

// ---- Records from their description (support/record_schema.hpp) ------------

// How each value rule of a description reads from JSON.
template <class C>
struct Described;

template <>
struct Described<support::schema::Text> {
  static JsonResult<std::string> read(const Json& value) { return read_text(value); }
};
template <>
struct Described<support::schema::Flag> {
  static JsonResult<bool> read(const Json& value) { return read_flag(value); }
};
template <>
struct Described<support::schema::U8> {
  static JsonResult<std::uint8_t> read(const Json& value) { return read_u8(value); }
};
template <>
struct Described<support::schema::U32> {
  static JsonResult<std::uint32_t> read(const Json& value) { return read_u32(value); }
};
template <>
struct Described<support::schema::F32> {
  static JsonResult<float> read(const Json& value) { return read_f32(value); }
};
template <class E>
struct Described<support::schema::Enum<E>> {
  static JsonResult<E> read(const Json& value) { return read_enum<E>(value); }
};
template <class R, auto... Unwritten>
struct Described<support::schema::Record<R, Unwritten...>> {
  static JsonResult<R> read(const Json& value);
};
template <class C>
struct Described<support::schema::List<C>> {
  static auto read(const Json& value) { return read_list(value, &Described<C>::read); }
};
template <class C>
struct Described<support::schema::Map<C>> {
  static auto read(const Json& value) { return read_map(value, &Described<C>::read); }
};

namespace detail {
template <class R>
constexpr auto described_spec() {
  using D = support::schema::Description<R>;
  const auto table = support::schema::field_table<R, Field<R>>([](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    return Field<R>{f.key, &assign<F::member, &Described<typename F::codec>::read>, f.presence};
  });
  return RecordSpec<R, support::schema::field_count<R>()>{D::name, D::unknown_keys, table};
}
}  // namespace detail

// The field table of a described record. The JSON form takes every record,
// the root included, in its positional form too.
template <class R>
inline constexpr auto kDescribedSpec = detail::described_spec<R>();

template <class R>
JsonResult<R> read_described(const Json& value) {
  return read_record(value, kDescribedSpec<R>);
}

template <class R, auto... Unwritten>
JsonResult<R> Described<support::schema::Record<R, Unwritten...>>::read(const Json& value) {
  return read_described<R>(value);
}

}  // namespace velka::project_io
