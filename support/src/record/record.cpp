// Texts, scalar rules and the enumeration rule of the record kit.
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "support/json.hpp"
#include "support/numbers.hpp"
#include "support/record.hpp"
#include "support/text.hpp"

namespace support::record {

// Turns parsed TOML values into scalars and enumeration indexes, and builds the error for a value
// that does not fit. A reader checks the value's kind first and, on a mismatch, returns a
// TomlReadError carrying that value's span. As the error travels outwards, callers can add key
// names with in_key and a fallback position with at. At the end the error is rendered: with both
// position and text present toml::render_error does the work, otherwise the message is followed by
// the dotted key path. Most field and type wording comes from the json helpers.
std::string render(const TomlReadError& error) {
  if (error.position && error.text) {
    return toml::render_error(*error.text, *error.position, error.message);
  }
  std::string out = error.message;
  out += '\n';
  if (!error.key_path.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < error.key_path.size(); ++i) {
      if (i) out += '.';
      out += error.key_path[i];
    }
    out += "`\n";
  }
  return out;
}

TomlReadError error_at(std::string message, std::optional<Span> position) {
  TomlReadError e;
  e.message = std::move(message);
  e.position = position;
  return e;
}

// Sets the position only when the error has none, so the one set closest to the fault wins over
// those offered by outer callers.
TomlReadError at(TomlReadError error, const std::optional<Span>& position) {
  if (!error.position) error.position = position;
  return error;
}

// The key goes in front because errors pass from the inner value outwards: wrapped first with
// "port" and then with "server", the path becomes server, port and is rendered as `server.port`.
TomlReadError in_key(TomlReadError error, std::string_view key,
                     const std::optional<Span>& value_position) {
  error.key_path.insert(error.key_path.begin(), std::string(key));
  return at(std::move(error), value_position);
}

std::string names(std::span<const std::string_view> list) { return json::one_of(list); }

std::string describe(const Value& value) {
  switch (value.kind) {
    case toml::Kind::String: return "string " + debug_quote(value.string);
    case toml::Kind::Integer: return fmt::format("integer `{}`", value.integer);
    // format_f64 keeps ".0" on whole numbers, so the float 1.0 is shown as `1.0` and cannot be
    // mistaken for the integer `1`.
    case toml::Kind::Float: return fmt::format("floating point `{}`", format_f64(value.floating));
    case toml::Kind::Boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case toml::Kind::Array:
    case toml::Kind::ArrayOfTables: return "sequence";
    // A datetime counts as a map here, in line with as_table, which presents it as a table with
    // one entry.
    case toml::Kind::Datetime:
    case toml::Kind::InlineTable:
    case toml::Kind::Table: return "map";
  }
  return "map";
}

// The texts are those of the JSON record readers.
std::string invalid_type(const Value& found, std::string_view expected) {
  return json::invalid_type(describe(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return json::invalid_value(describe(found), expected);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  return json::unknown_field(key, fields);
}

std::string missing_field(std::string_view field) { return json::missing_field(field); }

std::string invalid_length(std::size_t found, std::string_view type_name, std::size_t fields) {
  return json::invalid_length(found, json::struct_with_elements(struct_name(type_name), fields));
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> texts) {
  return json::unknown_variant(text, texts);
}

std::string struct_name(std::string_view type_name) { return fmt::format("struct {}", type_name); }

// Returns null when the value can't be seen as a table. A table-like value is returned itself, so
// changes made through the pointer reach the original. A datetime is rebuilt in storage as one
// entry under kDatetimeKey, so storage must live as long as the result is used.
Value* as_table(Value& value, Value& storage) {
  if (value.is_table_like()) return &value;
  if (value.kind != toml::Kind::Datetime) return nullptr;
  storage = Value::make_table();
  storage.span = value.span;
  Value text = Value::make_string(value.string);
  text.span = value.span;
  storage.entries.push_back(toml::Entry{std::string(kDatetimeKey), value.span, std::move(text)});
  return &storage;
}

namespace {

std::unexpected<TomlReadError> type_error(const Value& value, std::string_view expected) {
  return std::unexpected(error_at(invalid_type(value, expected), value.span));
}

}  // namespace

// On success the text is moved out, so a value can be read this way only once; on a kind error it
// is left as it was.
Result<std::string> read_string(Value& value) {
  if (value.kind != toml::Kind::String) return type_error(value, "a string");
  return std::move(value.string);
}

Result<bool> read_bool(Value& value) {
  if (value.kind != toml::Kind::Boolean) return type_error(value, "a boolean");
  return value.boolean;
}

Result<std::uint64_t> read_unsigned(Value& value, std::uint64_t max, std::string_view name) {
  if (value.kind != toml::Kind::Integer) return type_error(value, name);
  // The sign is tested before the cast because -1 would turn into 2^64-1, which passes when max is
  // that large. With max 255, the value 255 is accepted and 256 gives invalid_value.
  if (value.integer < 0 || static_cast<std::uint64_t>(value.integer) > max) {
    return std::unexpected(error_at(invalid_value(value, name), value.span));
  }
  return static_cast<std::uint64_t>(value.integer);
}

Result<std::uint8_t> read_u8(Value& value) {
  auto r = read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint8_t>(*r);
}

Result<std::uint32_t> read_u32(Value& value) {
  auto r = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint32_t>(*r);
}

// Integers are accepted as well, so `1` works where `1.0` would; large ones are rounded, 16777217
// giving 16777216. Floats too large for the type become infinity through saturate_to_f32 instead
// of an error.
Result<float> read_f32(Value& value) {
  if (value.kind == toml::Kind::Integer) return static_cast<float>(value.integer);
  if (value.kind == toml::Kind::Float) return saturate_to_f32(value.floating);
  return type_error(value, "f32");
}

namespace {

std::string_view kind_word(const Value& value) {
  switch (value.kind) {
    case toml::Kind::String: return "string";
    case toml::Kind::Integer: return "integer";
    case toml::Kind::Float: return "float";
    case toml::Kind::Boolean: return "boolean";
    case toml::Kind::Datetime: return "datetime";
    case toml::Kind::Array:
    case toml::Kind::ArrayOfTables: return "array";
    case toml::Kind::InlineTable:
    case toml::Kind::Table: return "table";
  }
  return "table";
}

// The comparison is exact, including case, and the result is the position in texts, so the order
// of that list gives the index its meaning.
Result<std::size_t> match_variant(std::string_view text, const std::optional<Span>& position,
                                  std::span<const std::string_view> texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return std::unexpected(error_at(unknown_variant(text, texts), position));
}

}  // namespace

// A variant may be written as a string or as a table whose single key names it and whose value is
// empty: "fast" and { fast = {} } give the same index.
Result<std::size_t> read_enum_index(Value& value, std::span<const std::string_view> texts) {
  if (value.kind == toml::Kind::String) return match_variant(value.string, value.span, texts);
  if (!value.is_table_like()) {
    return std::unexpected(error_at("wanted string or table", value.span));
  }
  if (value.entries.empty()) {
    return std::unexpected(error_at("wanted exactly 1 element, found 0 elements", value.span));
  }
  if (value.entries.size() > 1) {
    return std::unexpected(error_at("wanted exactly 1 element, more than 1 element", value.span));
  }
  toml::Entry& entry = value.entries.front();
  // The name is checked before the inner value, so an unknown key is reported even if its content
  // is wrong too.
  auto index = match_variant(entry.key, entry.key_span ? entry.key_span : value.span, texts);
  if (!index) return index;
  // The remaining errors point at the enumeration's value as a whole.
  const Value& inner = entry.value;
  const std::optional<Span>& where = value.span;
  if (inner.is_table_like()) {
    if (!inner.entries.empty()) return std::unexpected(error_at("expected empty table", where));
  } else if (inner.is_array_like()) {
    // An empty array passes like an empty table, while a scalar does not: { fast = 1 } ends in
    // "expected table, found integer".
    if (!inner.items.empty()) return std::unexpected(error_at("expected empty array", where));
  } else {
    return std::unexpected(
        error_at(fmt::format("expected table, found {}", kind_word(inner)), where));
  }
  return index;
}

}  // namespace support::record
