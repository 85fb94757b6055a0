// Integer reading and float writing with the studio's fixed texts and forms.
#include "support/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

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
  } else if constexpr (static_cast<T>(-1) < static_cast<T>(0)) {  // also for __int128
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

template <class F>
std::optional<DecimalDigits> shortest(F value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Shortest scientific form: [-]d[.ddd]e(+|-)xx
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  DecimalDigits out;
  std::size_t p = 0;
  if (sci[p] == '-') {
    out.negative = true;
    ++p;
  }
  const std::size_t e = sci.find('e');
  for (std::size_t k = p; k < e; ++k) {
    if (sci[k] != '.') out.digits.push_back(sci[k]);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  out.point = value == 0 ? 1 : exponent + 1;
  return out;
}

// Lays out the shortest digits without exponent, ".0" added to whole numbers.
template <class F>
std::string format_float(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const DecimalDigits d = *shortest(value);
  const auto n = static_cast<int>(d.digits.size());
  std::string out;
  if (d.negative) out.push_back('-');
  if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
    out += ".0";
  } else if (d.point > 0) {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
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
std::expected<unsigned __int128, IntErrorKind> parse_u128(std::string_view text) {
  return parse_integer<unsigned __int128>(text);
}
std::expected<__int128, IntErrorKind> parse_i128(std::string_view text) { return parse_integer<__int128>(text); }

std::optional<DecimalDigits> shortest_digits(double value) { return shortest(value); }
std::optional<DecimalDigits> shortest_digits(float value) { return shortest(value); }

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
