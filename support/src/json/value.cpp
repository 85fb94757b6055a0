// Member lookup, error building and the message texts of record readers.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "support/json.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace support::json {

// Answers questions about a parsed value and builds the error texts for readers that turn values
// into records. Lookups work on an object's members in document order, and for a repeated key the
// last one wins, which is why this search runs backwards. The as_ functions convert a value or
// return a bare message made by describe and the invalid_ builders; error_at adds a line and
// column to such a message. Returned pointers and views refer into the value, so it must outlive
// them unchanged.
const Member* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// Sorted by key with one member per key: for b=1, a=2, b=3 the result is a=2, b=3. The pointers
// refer into members, whose own order stays as it was.
std::vector<const Member*> Value::members_by_key() const {
  std::vector<const Member*> out;
  if (kind != Kind::Object) return out;
  out.reserve(members.size());
  for (const Member& m : members) out.push_back(&m);
  // Stable: among equal keys the later member stays later, and is kept.
  std::stable_sort(out.begin(), out.end(),
                   [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> unique;
  unique.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Equal keys are neighbours after the sort, so skipping a member whose successor has the same
    // key leaves the last of each group.
    if (i + 1 < out.size() && out[i + 1]->key == out[i]->key) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

// Returns the later occurrence, not the first one, so that an error can point at the repeat: for
// keys a, b, b, a it is the second b. The set holds views of the keys, which avoids copying them.
const Member* Value::first_repeated() const {
  if (kind != Kind::Object) return nullptr;
  std::unordered_set<std::string_view> seen;
  for (const Member& m : members) {
    if (!seen.insert(m.key).second) return &m;
  }
  return nullptr;
}

// Like the overload above, but repeats of keys outside the given list are ignored, so a reader can
// tolerate repeats among unknown fields. The search is linear per member, which suits short lists.
const Member* Value::first_repeated(std::span<const std::string_view> keys) const {
  if (kind != Kind::Object) return nullptr;
  std::vector<bool> seen(keys.size(), false);
  for (const Member& m : members) {
    auto it = std::find(keys.begin(), keys.end(), m.key);
    if (it == keys.end()) continue;
    const auto index = static_cast<std::size_t>(it - keys.begin());
    if (seen[index]) return &m;
    seen[index] = true;
  }
  return nullptr;
}

Error error_at(std::string reason, std::size_t line, std::size_t column) {
  Error e;
  // The message must be formatted before the next line moves reason away.
  e.message = fmt::format("{} at line {} column {}", reason, line, column);
  e.reason = std::move(reason);
  e.line = line;
  e.column = column;
  return e;
}

Error error_at(std::string reason, const Position& position) {
  return error_at(std::move(reason), position.line, position.column);
}

Error error_without_position(std::string reason) {
  Error e;
  // Copied first and moved second; swapping these lines would leave the message empty. Line and
  // column keep their defaults.
  e.message = reason;
  e.reason = std::move(reason);
  return e;
}

// For a scalar this is its last byte. For an array or object it is the column before the opening
// bracket, so a bracket at column 5 gives 4 and one at column 1 gives 0; the offset still names
// the bracket itself.
Position type_error_position(const Value& value) {
  if (value.kind != Kind::Array && value.kind != Kind::Object) return value.last;
  return {value.start.offset, value.start.line, value.start.column - 1};
}

// used is the number of elements already read, and so the index of the first surplus one. If there
// is none, the closing bracket is the position.
Error trailing_elements(const Value& array, std::size_t used) {
  if (used < array.items.size()) return error_at("trailing characters", array.items[used].start);
  return error_at("trailing characters", array.last);
}

// Scalars are shown with their value, containers by type alone, so a message does not grow with
// the size of an array or object.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      switch (value.number.kind) {
        case NumberKind::Unsigned: return fmt::format("integer `{}`", value.number.u);
        case NumberKind::Signed: return fmt::format("integer `{}`", value.number.i);
        case NumberKind::Float: return fmt::format("floating point `{}`", format_f64(value.number.f));
      }
      break;
    case Kind::String: return "string " + debug_quote(value.string);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "map";
}

// One name gives just the name, two are joined with or, and three give: one of a, b, c, with each
// name in backquotes. An empty list gives an empty text, so callers that need wording for that
// case test it first.
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return {};
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

std::string struct_with_elements(std::string_view struct_name, std::size_t count) {
  return fmt::format("{} with {} element{}", struct_name, count, count == 1 ? "" : "s");
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_type(const Value& found, std::string_view expected) {
  // The text from describe is a temporary that lasts until the call returns, long enough for the
  // view passed here.
  return invalid_type(describe(found), expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_value(const Value& found, std::string_view expected) {
  return invalid_value(describe(found), expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  // Handled apart because one_of returns nothing for an empty list and the sentence would break
  // off after expected.
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, one_of(expected));
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected));
}

// The view points into value and is valid only while that string lives unchanged.
std::expected<std::string_view, std::string> as_string(const Value& value) {
  if (value.kind != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return std::string_view(value.string);
}

std::expected<bool, std::string> as_bool(const Value& value) {
  if (value.kind != Kind::Boolean) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

std::expected<std::uint64_t, std::string> as_unsigned(const Value& value, std::uint64_t max,
                                                      std::string_view name) {
  if (value.kind == Kind::Number) {
    const Number& n = value.number;
    if (n.kind == NumberKind::Unsigned && n.u <= max) return n.u;
    // The reader stores -0 as a Signed 0, so it is accepted here like a plain 0.
    if (n.kind == NumberKind::Signed && n.i == 0) return 0;
    // An integer that is negative or above max has the right type but a wrong value. A Float is a
    // type error even when whole, so 256 and 1.0 fail differently as u8. Integers too large for 64
    // bits arrive as Float and fail as a type error too.
    if (n.kind != NumberKind::Float) return std::unexpected(invalid_value(value, name));
  }
  return std::unexpected(invalid_type(value, name));
}

template <class T>
static std::expected<T, std::string> as_width(const Value& value, std::string_view name) {
  auto v = as_unsigned(value, std::numeric_limits<T>::max(), name);
  if (!v) return std::unexpected(std::move(v.error()));
  // The cast loses nothing, since as_unsigned has refused anything above the maximum of T.
  return static_cast<T>(*v);
}

std::expected<std::uint8_t, std::string> as_u8(const Value& value) {
  return as_width<std::uint8_t>(value, "u8");
}
std::expected<std::uint16_t, std::string> as_u16(const Value& value) {
  return as_width<std::uint16_t>(value, "u16");
}
std::expected<std::uint32_t, std::string> as_u32(const Value& value) {
  return as_width<std::uint32_t>(value, "u32");
}
std::expected<std::uint64_t, std::string> as_u64(const Value& value) {
  return as_width<std::uint64_t>(value, "u64");
}

// Accepts integers as well; above 2^53 they may be rounded to the nearest double.
std::expected<double, std::string> as_f64(const Value& value) {
  if (value.kind != Kind::Number) return std::unexpected(invalid_type(value, "f64"));
  switch (value.number.kind) {
    case NumberKind::Unsigned: return static_cast<double>(value.number.u);
    case NumberKind::Signed: return static_cast<double>(value.number.i);
    case NumberKind::Float: break;
  }
  return value.number.f;
}

std::expected<float, std::string> as_f32(const Value& value) {
  if (value.kind != Kind::Number) return std::unexpected(invalid_type(value, "f32"));
  switch (value.number.kind) {
    // Integers go straight to float, so they are rounded once and not a second time by way of
    // double.
    case NumberKind::Unsigned: return static_cast<float>(value.number.u);
    case NumberKind::Signed: return static_cast<float>(value.number.i);
    case NumberKind::Float: break;
  }
  return saturate_to_f32(value.number.f);
}

}  // namespace support::json
