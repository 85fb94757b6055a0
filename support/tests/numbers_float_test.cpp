// Float writing (shortest digits, no exponent) and saturating narrowing.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "support/numbers.hpp"

namespace {

using support::format_f32;
using support::format_f64;

// Checks float formatting and narrowing first against fixed tables and then against the C library
// as an independent reference. The random tests turn generator output into bit patterns, format
// them, read the text back with strtod or strtof, and judge its layout and digit count with the
// helpers here. Narrowing is compared bit by bit with a single correctly rounded conversion, at
// the edges of the float range and on random values across it.
std::string zeros(std::size_t n) { return std::string(n, '0'); }

TEST(TextNumbers, FormatF64) {
  struct Case {
    double value;
    std::string text;
  };
  // The sign survives on zero and infinity but is dropped for NaN. 9007199254740993 is 2^53 + 1,
  // which no double holds, so the literal is already ...992 before formatting. DBL_MAX has 17
  // significant digits and 292 filler zeros, 309 digits before the point.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {10.0, "10.0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0 / 3.0, "0.6666666666666666"},
      {123456.789, "123456.789"},
      {1e-7, "0.0000001"},
      {1e15, "1000000000000000.0"},
      {1e16, "10000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e22, "1" + zeros(22) + ".0"},
      {1e23, "100000000000000000000000.0"},
      {1e300, "1" + zeros(300) + ".0"},
      {DBL_MAX, "17976931348623157" + zeros(292) + ".0"},
      {5e-324, "0." + zeros(323) + "5"},
      {DBL_MIN, "0." + zeros(307) + "22250738585072014"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  }
  EXPECT_EQ(format_f64(1e300).size(), 303u);  // 301 digits and ".0"
}

TEST(TextNumbers, FormatF32) {
  struct Case {
    float value;
    std::string text;
  };
  // 16777217 is 2^24 + 1, halfway between two floats, and the literal rounds to the even one,
  // 16777216. 1e-45f is the smallest subnormal, and one digit is enough to identify it.
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {16777217.0f, "16777216.0"},
      {16777218.0f, "16777218.0"},
      {3.4028235e38f, "340282350000000000000000000000000000000.0"},
      {1e-45f, "0." + zeros(44) + "1"},
      {FLT_MIN, "0." + zeros(37) + "11754944"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.text) << c.text;
  }
}

TEST(TextNumbers, ShortestDigits) {
  struct Case {
    double value;
    bool negative;
    std::string digits;
    int point;
  };
  // The value is 0.DIGITS times ten to the power of point: 123.45 is 0.12345 * 10^3, and 0.001 is
  // 0.1 * 10^-2. Trailing zeros are not part of the digits, so -100.0 gives "1" with point 3,
  // while zero keeps the single digit "0" with point 1.
  const Case cases[] = {
      {0.0, false, "0", 1},         {-0.0, true, "0", 1},       {123.45, false, "12345", 3},
      {0.001, false, "1", -2},      {0.5, false, "5", 0},       {-100.0, true, "1", 3},
      {1e23, false, "1", 24},       {5e-324, false, "5", -323}, {DBL_MAX, false, "17976931348623157", 309},
  };
  for (const auto& c : cases) {
    const auto d = support::shortest_digits(c.value);
    ASSERT_TRUE(d) << c.value;
    EXPECT_EQ(d->negative, c.negative) << c.value;
    EXPECT_EQ(d->digits, c.digits) << c.value;
    EXPECT_EQ(d->point, c.point) << c.value;
  }
  // The float overload must find the shortest digits among floats; the same value widened to
  // double would need 0.10000000149011612.
  const auto f = support::shortest_digits(0.1f);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->digits, "1");
  EXPECT_EQ(f->point, 0);
  EXPECT_FALSE(support::shortest_digits(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(support::shortest_digits(std::numeric_limits<float>::quiet_NaN()));
}

// Fewest significant digits with which glibc's correctly rounded printf
// reads back as the same value.
template <class F>
int fewest_digits(F value) {
  // Seventeen significant digits identify any double, so the loop needs no further step.
  for (int p = 1; p <= 17; ++p) {
    char buf[64];
    // %e prints one digit before the point, so a precision of p - 1 gives p significant digits.
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, static_cast<double>(value));
    // A float is read back with strtof: strtod would turn "1e-01" into the double 0.1, which is
    // not equal to the widened 0.1f, and ask for too many digits.
    if constexpr (sizeof(F) == 4) {
      if (std::strtof(buf, nullptr) == value) return p;
    } else {
      if (std::strtod(buf, nullptr) == value) return p;
    }
  }
  return 17;
}

// -?(0|[1-9][0-9]*)\.[0-9]+
bool fixed_layout(const std::string& text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t int_len = i - int_start;
  // Refuses ".5", which has no integer digits, and "007.5", which has a leading zero, but lets
  // "0.5" through. The sign is already skipped, so "-0.5" passes too.
  if (int_len == 0 || (int_len > 1 && text[int_start] == '0')) return false;
  if (i >= text.size() || text[i] != '.') return false;
  ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int significant_digits(const std::string& text) {
  // Sign and point are dropped and the outer zeros trimmed: "0.0000001" and "100.0" both count 1,
  // while "10.01" counts 4 because inner zeros stay.
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  const auto last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

// Random bit patterns: the text has the fixed layout, reads back with
// strtod/strtof to the same bits and has no more digits than needed.
template <class F, class Bits>
void check_round_trips(std::string (*format)(F), F (*read)(const char*, char**)) {
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937_64 rng(20261215);
  int failures = 0;
  for (int i = 0; i < 20000 && failures < 10; ++i) {
    // Random bits, unlike random values, spread over every exponent and reach subnormals. For
    // float the cast keeps the low 32 bits.
    const F value = std::bit_cast<F>(static_cast<Bits>(rng()));
    // Infinities and NaN have no digits to check; they still use up an iteration.
    if (!std::isfinite(value)) continue;
    const std::string text = format(value);
    const F back = read(text.c_str(), nullptr);
    // Bits are compared because == would accept 0.0 for -0.0.
    const bool ok = fixed_layout(text) && std::bit_cast<Bits>(back) == std::bit_cast<Bits>(value) &&
                    (value == 0 || significant_digits(text) == fewest_digits(value));
    if (!ok) {
      ++failures;
      ADD_FAILURE() << text;
    }
  }
}

TEST(TextNumbers, RandomRoundTripF64) { check_round_trips<double, std::uint64_t>(format_f64, std::strtod); }
TEST(TextNumbers, RandomRoundTripF32) { check_round_trips<float, std::uint32_t>(format_f32, std::strtof); }

// The exact conversion of a double: strtof on its hexadecimal form rounds
// once, to nearest, as IEEE asks.
float reference_f32(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", d);
  return std::strtof(buf, nullptr);
}

void expect_same_float(float got, float want, double from) {
  // NaN has many bit patterns, so any NaN will do; everything else must match in bits, the sign of
  // zero included.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << from;
  } else {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << std::hexfloat << from;
  }
}

TEST(TextNumbers, SaturateToF32) {
  const double flt_max = FLT_MAX;
  // The tie rounds to even, which is 2^128 and so infinity, while the next double below still
  // gives FLT_MAX.
  const double halfway = 0x1.ffffffp127;  // FLT_MAX + half an ulp
  // The small values straddle the lower end: 1e-45 rounds up to the smallest subnormal, about
  // 1.4e-45, and 7e-46 is just under half of it and becomes zero.
  const double edges[] = {
      0.0, -0.0, 1.0, 0.1, -0.1, flt_max, -flt_max,
      std::nextafter(flt_max, INFINITY), std::nextafter(halfway, 0.0), halfway, -halfway,
      std::nextafter(halfway, INFINITY), 0x1p128, 1e39, -1e39, DBL_MAX, -DBL_MAX,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), FLT_MIN, 1e-45, 7e-46, 1e-50, 5e-324, -5e-324,
  };
  for (double d : edges) expect_same_float(support::saturate_to_f32(d), reference_f32(d), d);

  EXPECT_EQ(support::saturate_to_f32(halfway), INFINITY);
  EXPECT_EQ(support::saturate_to_f32(std::nextafter(halfway, 0.0)), FLT_MAX);
  EXPECT_EQ(support::saturate_to_f32(-1e300), -INFINITY);

  // Decimal texts read as double then narrowed, against strtof on the text
  // (for texts where reading as double first does not itself round across
  // the halfway point).
  for (const char* text : {"3.4028235e38", "3.40282356e38", "3.4028236e38", "340282356779733661637539395458142568448",
                           "3402823567797336e23", "-3.5e38", "1e39", "1e-46"}) {
    // Names the text on failure, since the call below passes 0 as the source value.
    SCOPED_TRACE(text);
    expect_same_float(support::saturate_to_f32(std::strtod(text, nullptr)), std::strtof(text, nullptr), 0);
  }

  std::mt19937_64 rng(7);
  // Both ends are included and lie outside the float range, whose powers run from 2^-149 to 2^127,
  // so results cover zero, subnormals, normals and infinity.
  std::uniform_int_distribution<int> exponent(-160, 140);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::ldexp(mantissa(rng), exponent(rng)) * ((i & 1) ? -1 : 1);
    const float got = support::saturate_to_f32(d);
    if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(reference_f32(d))) {
      ADD_FAILURE() << std::hexfloat << d;
      break;
    }
  }
}

}  // namespace
