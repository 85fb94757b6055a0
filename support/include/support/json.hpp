// Strict JSON document reader (RFC 8259) and the message kit of the JSON
// record readers.
//
// The reader keeps what record readers need to apply their own rules:
// every member of an object in document order (a repeated key included),
// the position of every key and value, and numbers with their kind and
// literal text. Syntax errors use the serde-style texts, e.g.
// "EOF while parsing a value at line 1 column 0".
//
// Positions: line is 1 + the line feeds before the point, column the
// number of bytes from the start of that line up to and including the byte
// in question. A value's `start` names its first byte and `last` its last
// byte; a syntax error names the offending byte, or the end of the text
// (column = bytes on the last line) when the text ends too early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support::json {

struct Position {
  std::size_t offset = 0;  // byte offset in the text given to parse()
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

enum class Kind { Null, Boolean, Number, String, Array, Object };

enum class NumberKind {
  Unsigned,  // an integer literal without '-', 0 to 2^64 - 1
  Signed,    // an integer literal with '-', -2^63 to 0 ("-0" is 0)
  Float,     // a fraction or exponent, or an integer beyond 64 bits
};

struct Number {
  NumberKind kind = NumberKind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed
  double f = 0.0;       // Float (always finite)
};

struct Member;

struct Value {
  Kind kind = Kind::Null;
  Position start;  // first byte of the value
  Position last;   // last byte of the value (closing quote, bracket ...)

  bool boolean = false;
  Number number;
  // String: the decoded text (valid UTF-8); Number: the literal as written.
  std::string string;
  std::vector<Value> items;      // Array
  std::vector<Member> members;   // Object: document order, repeats kept

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Boolean; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_integer() const { return kind == Kind::Number && number.kind != NumberKind::Float; }

  // Object: the member holding the key; when the key repeats, the last one
  // (the value a map of unique keys would keep). nullptr when absent or
  // when this is no object.
  const Member* find(std::string_view key) const;

  // Object: one member per key (the last of a repeated key), in ascending
  // byte order of the keys.
  std::vector<const Member*> members_by_key() const;

  // Object: the first member, in document order, whose key an earlier
  // member already has; nullptr when every key is unique. The second form
  // looks only at the listed keys.
  const Member* first_repeated() const;
  const Member* first_repeated(std::span<const std::string_view> keys) const;
};

struct Member {
  std::string key;   // decoded
  Position key_start;  // opening quote
  Position key_last;   // closing quote
  Value value;
};

enum class Bom {
  Refuse,  // a leading EF BB BF is no JSON: "expected value at line 1 column 1"
  Skip,    // skipped; offsets still count it, line 1's columns do not
};

struct ParseOptions {
  Bom bom = Bom::Refuse;
  // Opening the recursion_limit-th nested array or object fails with
  // "recursion limit exceeded": at most recursion_limit - 1 levels nest.
  // Limits above 1024 count as 1024, which bounds the reader's own stack.
  std::size_t recursion_limit = 128;
};

struct Error {
  std::string message;  // reason + " at line L column C" when positioned
  std::string reason;   // the text alone, e.g. "trailing characters"
  std::size_t line = 0;    // 0 when the error has no position
  std::size_t column = 0;
};

// Parses one JSON value; only space, tab, line feed and carriage return
// may surround it. Never throws on bad input (only on allocation failure).
// Texts of 4 GiB and more are refused ("JSON text too large").
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});

// Errors for record readers: positioned (serde style) or a bare message.
// Readers that report positions the way a streaming reader notices faults
// use: a value of the wrong kind -> type_error_position(value); a value
// out of range -> value.last; an unknown or repeated key -> member.key_last;
// a missing field or a short array -> the record's last (its closing
// bracket); surplus array elements -> trailing_elements().
Error error_at(std::string reason, std::size_t line, std::size_t column);
Error error_at(std::string reason, const Position& position);
Error error_without_position(std::string reason);

// Where a streaming reader notices a value of the wrong kind: after a
// scalar (its last byte), or before an array or object, which it does not
// enter (the line of its start, one column to the left; 0 at a line start).
Position type_error_position(const Value& value);

// "trailing characters" at the first element beyond `used` of an array
// read as a fixed-length record (the array must have more than `used`).
Error trailing_elements(const Value& array, std::size_t used);

// What a value is, as "invalid type" and "invalid value" messages name it:
//   null | boolean `true` | integer `5` | integer `-1` |
//   floating point `1.5` | floating point `10.0` | string "a\"b" |
//   sequence | map
std::string describe(const Value& value);

// Lists of names after "expected": "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// "struct Symbol with 3 elements", "struct RawInstalled with 1 element".
std::string struct_with_elements(std::string_view struct_name, std::size_t count);

// The message texts of the record readers.
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "unknown field `k`, expected `a` or `b`" ("..., there are no fields").
std::string unknown_field(std::string_view field, std::span<const std::string_view> expected);
// "unknown variant `v`, expected one of `a`, `b`, `c`" ("..., there are no variants").
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

// Typed access with the messages above (no position added).
//   string: a JSON string, else invalid type expecting "a string";
//   boolean: true or false, else invalid type expecting "a boolean";
//   unsigned: an integer from 0 to max; a negative or larger integer gives
//     "invalid value: integer `n`, expected <name>", a float or any other
//     value "invalid type: ..., expected <name>".
std::expected<std::string_view, std::string> as_string(const Value& value);
std::expected<bool, std::string> as_bool(const Value& value);
std::expected<std::uint64_t, std::string> as_unsigned(const Value& value, std::uint64_t max,
                                                      std::string_view name);
std::expected<std::uint8_t, std::string> as_u8(const Value& value);
std::expected<std::uint16_t, std::string> as_u16(const Value& value);
std::expected<std::uint32_t, std::string> as_u32(const Value& value);
std::expected<std::uint64_t, std::string> as_u64(const Value& value);
//   floating: any number (an integer converted with one rounding), else
//     invalid type expecting "f64" / "f32"; f32 saturates to an infinity.
std::expected<double, std::string> as_f64(const Value& value);
std::expected<float, std::string> as_f32(const Value& value);

// `text` as a JSON string (quotes included) at the end of `out`: the two
// characters that must be escaped, the short escapes, \u00XX for the other
// control characters; every other byte as it is.
void append_quoted(std::string& out, std::string_view text);

}  // namespace support::json
