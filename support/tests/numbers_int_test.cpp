// Integer readers: grammar, error kinds and range limits of every width.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/numbers.hpp"

namespace {

using support::IntErrorKind;
using Result = std::expected<std::int64_t, IntErrorKind>;

constexpr auto kEmpty = std::unexpected(IntErrorKind::Empty);
constexpr auto kDigit = std::unexpected(IntErrorKind::InvalidDigit);
constexpr auto kLarge = std::unexpected(IntErrorKind::PosOverflow);
constexpr auto kSmall = std::unexpected(IntErrorKind::NegOverflow);

template <class T>
Result widen(const std::expected<T, IntErrorKind>& r) {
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
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(widen(support::parse_u32(c.text)), c.u32);
    EXPECT_EQ(widen(support::parse_i32(c.text)), c.i32);
  }
}

// Decimal text of x + delta for the range checks, computed on 128 bits.
std::string decimal(__int128 x) {
  if (x == 0) return "0";
  const bool neg = x < 0;
  std::string s;
  while (x != 0) {
    const int digit = static_cast<int>(x % 10);
    s.insert(s.begin(), static_cast<char>('0' + (neg ? -digit : digit)));
    x /= 10;
  }
  return neg ? "-" + s : s;
}

template <class T, class Parse>
void check_limits(Parse parse) {
  SCOPED_TRACE(testing::internal::GetTypeName<T>());
  using L = std::numeric_limits<T>;
  using R = std::expected<T, IntErrorKind>;
  const __int128 max = L::max();
  const __int128 min = L::min();
  EXPECT_EQ(parse(decimal(max)), R(L::max()));
  EXPECT_EQ(parse("+" + decimal(max)), R(L::max()));
  EXPECT_EQ(parse(decimal(max + 1)), kLarge);
  EXPECT_EQ(parse(decimal(max * 10)), kLarge);
  if constexpr (L::is_signed) {
    EXPECT_EQ(parse(decimal(min)), R(L::min()));
    EXPECT_EQ(parse(decimal(min - 1)), kSmall);
    EXPECT_EQ(parse(decimal(min * 10)), kSmall);
    EXPECT_EQ(parse("-1"), R(T(-1)));
  } else {
    EXPECT_EQ(parse("-1"), kDigit);
    EXPECT_EQ(parse("-0"), kDigit);
  }
  EXPECT_EQ(parse(""), kEmpty);
  EXPECT_EQ(parse("+"), kDigit);
  EXPECT_EQ(parse("-"), kDigit);
}

TEST(TextNumbers, LimitsOfEveryWidth) {
  check_limits<std::uint8_t>(support::parse_u8);
  check_limits<std::uint16_t>(support::parse_u16);
  check_limits<std::uint32_t>(support::parse_u32);
  check_limits<std::uint64_t>(support::parse_u64);
  check_limits<std::int8_t>(support::parse_i8);
  check_limits<std::int16_t>(support::parse_i16);
  check_limits<std::int32_t>(support::parse_i32);
  check_limits<std::int64_t>(support::parse_i64);
}

}  // namespace
