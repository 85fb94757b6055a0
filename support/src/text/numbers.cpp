// Integer reading and float writing with the studio's fixed texts and forms.
#include "support/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace support {

std::string_view int_error_message(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::Empty: return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit: return "invalid digit found in string";
    case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    case IntErrorKind::NegOverflow: return "number too small to fit in target type";
  }
  return "invalid digit found in string";
}

namespace {

// One optional sign, then ASCII digits only. The characters are examined
// from left to right and the first problem decides: a non-digit gives
// InvalidDigit, a digit that takes the value out of range an overflow.
template <class T>
std::expected<T, IntErrorKind> parse_integer(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::Empty);
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+') {
    i = 1;
  } else if constexpr (std::is_signed_v<T>) {
    if (text[0] == '-') {
      negative = true;
      i = 1;
    }
  }
  // A lone sign (for the unsigned readers a lone '-' falls through to the
  // digit loop and fails there the same way).
  if (i == text.size()) return std::unexpected(IntErrorKind::InvalidDigit);
  T value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::unexpected(IntErrorKind::InvalidDigit);
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_sub_overflow(value, digit, &value)) {
        return std::unexpected(IntErrorKind::NegOverflow);
      }
    } else {
      if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, digit, &value)) {
        return std::unexpected(IntErrorKind::PosOverflow);
      }
    }
  }
  return value;
}

// Lays out the shortest round-trip digits of `value` without exponent.
template <class F>
std::string format_float(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest scientific form: [-]d[.ddd]e(+|-)xx
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  std::size_t p = 0;
  if (sci[p] == '-') {
    out.push_back('-');
    ++p;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = p; k < e; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

  const auto n = static_cast<int>(digits.size());
  if (exponent >= 0) {
    if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace

std::expected<std::uint8_t, IntErrorKind> parse_u8(std::string_view text) { return parse_integer<std::uint8_t>(text); }
std::expected<std::uint16_t, IntErrorKind> parse_u16(std::string_view text) { return parse_integer<std::uint16_t>(text); }
std::expected<std::uint32_t, IntErrorKind> parse_u32(std::string_view text) { return parse_integer<std::uint32_t>(text); }
std::expected<std::uint64_t, IntErrorKind> parse_u64(std::string_view text) { return parse_integer<std::uint64_t>(text); }
std::expected<std::int8_t, IntErrorKind> parse_i8(std::string_view text) { return parse_integer<std::int8_t>(text); }
std::expected<std::int16_t, IntErrorKind> parse_i16(std::string_view text) { return parse_integer<std::int16_t>(text); }
std::expected<std::int32_t, IntErrorKind> parse_i32(std::string_view text) { return parse_integer<std::int32_t>(text); }
std::expected<std::int64_t, IntErrorKind> parse_i64(std::string_view text) { return parse_integer<std::int64_t>(text); }

std::string format_f64(double value) { return format_float(value); }
std::string format_f32(float value) { return format_float(value); }

float saturate_to_f32(double value) {
  if (std::isnan(value)) return static_cast<float>(value);
  // Halfway between FLT_MAX and 2^128: from there on round-to-nearest-even
  // goes to infinity (FLT_MAX has an odd significand, so the tie does too).
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMaxF = std::numeric_limits<float>::max();
  const double magnitude = std::fabs(value);
  if (magnitude >= kOverflow) return value < 0 ? -kInf : kInf;
  // Above FLT_MAX but below the halfway point: rounds down to FLT_MAX.
  if (magnitude > kMax) return value < 0 ? -kMaxF : kMaxF;
  return static_cast<float>(value);
}

}  // namespace support
