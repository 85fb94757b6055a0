// Integer readers: grammar, error kinds and range limits of every width.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/numbers.hpp"

namespace {

using support::IntErrorKind;
using Result = std::expected<std::int64_t, IntErrorKind>;

// Runs the integer readers over accepted and refused texts and then over the limits of each type.
// The grammar table holds one expected result for u32 and one for i32, and widen brings both to 64
// bits so that they can share it. The limit checks compare in the reader's own type, because
// 128-bit values would not fit that form, and they derive their texts from the maximum alone.
constexpr auto kEmpty = std::unexpected(IntErrorKind::Empty);
constexpr auto kDigit = std::unexpected(IntErrorKind::InvalidDigit);
constexpr auto kLarge = std::unexpected(IntErrorKind::PosOverflow);
constexpr auto kSmall = std::unexpected(IntErrorKind::NegOverflow);

template <class T>
Result widen(const std::expected<T, IntErrorKind>& r) {
  // The error kind passes through unchanged, and every u32 and i32 value fits in 64 signed bits.
  if (!r) return std::unexpected(r.error());
  return static_cast<std::int64_t>(*r);
}

TEST(TextNumbers, Messages) {
  EXPECT_EQ(support::int_error_message(IntErrorKind::Empty), "cannot parse integer from empty string");
  EXPECT_EQ(support::int_error_message(IntErrorKind::InvalidDigit), "invalid digit found in string");
  EXPECT_EQ(support::int_error_message(IntErrorKind::PosOverflow), "number too large to fit in target type");
  EXPECT_EQ(support::int_error_message(IntErrorKind::NegOverflow), "number too small to fit in target type");
}

TEST(TextNumbers, Grammar) {
  struct Case {
    std::string text;
    Result u32, i32;
  };
  using namespace std::string_literals;
  // Only the empty text is Empty; a lone sign is an invalid digit. An unsigned reader refuses the
  // minus sign itself, so even "-0" fails. Leading zeros do not count towards overflow. The s
  // suffix keeps the NUL in "5\0", which would otherwise end the text and leave a valid "5".
  // "42949672960x" passes the u32 limit at its tenth digit, before the x is reached, while
  // "4294967x2960" meets the x first.
  const Case cases[] = {
      {"", kEmpty, kEmpty},
      {"+", kDigit, kDigit},
      {"-", kDigit, kDigit},
      {"0", 0, 0},
      {"+5", 5, 5},
      {"-5", kDigit, -5},
      {"-0", kDigit, 0},
      {"007", 7, 7},
      {"++5", kDigit, kDigit},
      {"+-5", kDigit, kDigit},
      {"-+5", kDigit, kDigit},
      {"--5", kDigit, kDigit},
      {" 5", kDigit, kDigit},
      {"5 ", kDigit, kDigit},
      {"\t5", kDigit, kDigit},
      {"1.2", kDigit, kDigit},
      {"1e3", kDigit, kDigit},
      {"0x10", kDigit, kDigit},
      {"1_000", kDigit, kDigit},
      {"5\0"s, kDigit, kDigit},
      {"\xD9\xA3", kDigit, kDigit},      // ARABIC-INDIC DIGIT THREE
      {"\xEF\xBC\x95", kDigit, kDigit},  // FULLWIDTH DIGIT FIVE
      {"\xFF", kDigit, kDigit},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", 2147483648, kLarge},
      {"-2147483648", kDigit, -2147483648LL},
      {"-2147483649", kDigit, kSmall},
      {"4294967295", 4294967295LL, kLarge},
      {"+4294967295", 4294967295LL, kLarge},
      {"4294967296", kLarge, kLarge},
      {"00000000000000000000000000000000000004294967295", 4294967295LL, kLarge},
      {std::string(1000, '9'), kLarge, kLarge},
      {"-" + std::string(1000, '9'), kDigit, kSmall},
      // The first problem from the left decides.
      {"42949672960x", kLarge, kLarge},
      {"4294967x2960", kDigit, kDigit},
      {"-21474836490x", kDigit, kSmall},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the control and non-ASCII bytes, which would garble the trace.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(widen(support::parse_u32(c.text)), c.u32);
    EXPECT_EQ(widen(support::parse_i32(c.text)), c.i32);
  }
}

// Decimal text of a 128-bit value (std::to_string has no such overload).
std::string decimal(unsigned __int128 magnitude, bool negative = false) {
  std::string s;
  // The body runs once even for zero, which gives "0" and not an empty text. Digits come out
  // lowest first, hence the insertion at the front.
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + s : s;
}

// The text with its last digit's magnitude raised by one ("127" -> "128").
std::string plus_one(std::string s) {
  std::size_t i = s.size();
  while (i > 0 && s[i - 1] == '9') s[--i] = '0';
  // Every digit was a nine and is now a zero, so the carry needs a new digit, placed after any
  // sign: "999" becomes "1000" and "-99" becomes "-100".
  if (i == 0 || s[i - 1] == '-') {
    s.insert(i, "1");
  } else {
    ++s[i - 1];
  }
  return s;
}

// Range checks of one reader; `max` and `min` are the type's limits (min 0
// for the unsigned readers).
template <class T, class Parse>
void check_limits(Parse parse, T max, T min) {
  using R = std::expected<T, IntErrorKind>;
  // Worked out by hand because the standard traits need not know __int128.
  constexpr bool is_signed = static_cast<T>(-1) < static_cast<T>(0);
  const std::string max_text = decimal(static_cast<unsigned __int128>(max));
  SCOPED_TRACE(max_text);
  EXPECT_EQ(parse(max_text), R(max));
  EXPECT_EQ(parse("+" + max_text), R(max));
  EXPECT_EQ(parse("+000" + max_text), R(max));
  // Two ways past the limit: for u8, "256" goes over in the last digit and "2550" by having one
  // digit more.
  EXPECT_EQ(parse(plus_one(max_text)), kLarge);
  EXPECT_EQ(parse(max_text + "0"), kLarge);
  if constexpr (is_signed) {
    // |min| = max + 1
    const std::string min_text = "-" + plus_one(max_text);
    // For i8 this is "-128", whose magnitude does not fit the type, so a reader that collected a
    // positive value and negated it at the end would fail here.
    EXPECT_EQ(parse(min_text), R(min));
    EXPECT_EQ(parse(plus_one(min_text)), kSmall);
    EXPECT_EQ(parse(min_text + "0"), kSmall);
    EXPECT_EQ(parse("-1"), R(static_cast<T>(-1)));
  } else {
    EXPECT_EQ(min, T{0});
    EXPECT_EQ(parse("-1"), kDigit);
    EXPECT_EQ(parse("-0"), kDigit);
  }
  EXPECT_EQ(parse("0"), R(T{0}));
  EXPECT_EQ(parse(""), kEmpty);
  EXPECT_EQ(parse("+"), kDigit);
  EXPECT_EQ(parse("-"), kDigit);
}

TEST(TextNumbers, LimitsOfEveryWidth) {
  using std::numeric_limits;
  // T is deduced from both limits, so the zero must have the reader's exact type; a plain 0 would
  // not compile.
  check_limits(support::parse_u8, numeric_limits<std::uint8_t>::max(), std::uint8_t{0});
  check_limits(support::parse_u16, numeric_limits<std::uint16_t>::max(), std::uint16_t{0});
  check_limits(support::parse_u32, numeric_limits<std::uint32_t>::max(), std::uint32_t{0});
  check_limits(support::parse_u64, numeric_limits<std::uint64_t>::max(), std::uint64_t{0});
  check_limits(support::parse_i8, numeric_limits<std::int8_t>::max(), numeric_limits<std::int8_t>::min());
  check_limits(support::parse_i16, numeric_limits<std::int16_t>::max(), numeric_limits<std::int16_t>::min());
  check_limits(support::parse_i32, numeric_limits<std::int32_t>::max(), numeric_limits<std::int32_t>::min());
  check_limits(support::parse_i64, numeric_limits<std::int64_t>::max(), numeric_limits<std::int64_t>::min());
  // All bits set is the unsigned maximum, and half of it the signed one. The signed minimum is
  // written as -max - 1 because its magnitude cannot be represented.
  const auto u128_max = ~static_cast<unsigned __int128>(0);
  const auto i128_max = static_cast<__int128>(u128_max >> 1);
  check_limits(support::parse_u128, u128_max, static_cast<unsigned __int128>(0));
  check_limits(support::parse_i128, i128_max, static_cast<__int128>(-i128_max - 1));
  // The texts the range checks above are built from.
  EXPECT_EQ(decimal(u128_max), "340282366920938463463374607431768211455");
  EXPECT_EQ(plus_one("-128"), "-129");
  EXPECT_EQ(plus_one("999"), "1000");
}

}  // namespace
