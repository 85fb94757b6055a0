// Number reading and writing with the exact texts the studio shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace support {

enum class IntErrorKind {
  Empty,         // "cannot parse integer from empty string"
  InvalidDigit,  // "invalid digit found in string"
  PosOverflow,   // "number too large to fit in target type"
  NegOverflow,   // "number too small to fit in target type"
};

// The message of an integer reading error, as listed above.
std::string_view int_error_message(IntErrorKind kind);

// Decimal integer reading: an optional single sign (`+` always; `-` only for
// the signed readers), then one or more ASCII digits, nothing else (no white
// space). A sign alone is InvalidDigit.
std::expected<std::uint8_t, IntErrorKind> parse_u8(std::string_view text);
std::expected<std::uint16_t, IntErrorKind> parse_u16(std::string_view text);
std::expected<std::uint32_t, IntErrorKind> parse_u32(std::string_view text);
std::expected<std::uint64_t, IntErrorKind> parse_u64(std::string_view text);
std::expected<std::int8_t, IntErrorKind> parse_i8(std::string_view text);
std::expected<std::int16_t, IntErrorKind> parse_i16(std::string_view text);
std::expected<std::int32_t, IntErrorKind> parse_i32(std::string_view text);
std::expected<std::int64_t, IntErrorKind> parse_i64(std::string_view text);
std::expected<unsigned __int128, IntErrorKind> parse_u128(std::string_view text);
std::expected<__int128, IntErrorKind> parse_i128(std::string_view text);

// Shortest decimal digits that read back as the same value, laid out
// without exponent; ".0" is added when there is no decimal point.
// Infinities are "inf" and "-inf", not-a-number is "NaN"; -0.0 is "-0.0".
// Examples: 1e23 -> "100000000000000000000000.0", 5e-324 -> "0.000...5".
std::string format_f64(double value);
// The same for a 32-bit float, with the shortest digits of the f32 value
// (0.1f -> "0.1").
std::string format_f32(float value);

// The shortest decimal digits that read back as the same value, for laying
// out other number forms. `digits` are the significant digits without
// leading or trailing zeros ("0" for zero); `point` is where the decimal
// point goes, counted from the start of the digits: the value is
// 0.<digits> x 10^point (123.45 -> "12345", 3; 0.001 -> "1", -2;
// 1e23 -> "1", 24). Empty for infinities and not-a-number.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};
std::optional<DecimalDigits> shortest_digits(double value);
std::optional<DecimalDigits> shortest_digits(float value);

// Double to float with out-of-range values saturating to an infinity of
// their sign (a plain conversion is undefined behaviour in C++).
float saturate_to_f32(double value);

}  // namespace support
