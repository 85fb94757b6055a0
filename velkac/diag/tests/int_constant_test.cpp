// The integer-literal readers and the low word of a constant text.
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <velkac/diag/warning.hpp>

namespace velkac {
namespace {

// Checks the 128-bit integer helpers against tables of text and expected value: two readers that
// differ in strictness, a reader of the low 16 bits, and the formatter that goes the other way.
// The two limits below also serve as expected results, since both readers answer a number beyond
// the range with a saturated value, not an empty one.
constexpr __int128 kMax = std::numeric_limits<__int128>::max();
constexpr __int128 kMin = std::numeric_limits<__int128>::min();

// Malformed text and overflow on either side both give kMax, while a leading zero without a sign
// gives nullopt: 05 is empty, but -05 is -5.
TEST(DiagParseDecimalI128, Table) {
  struct Case {
    std::string text;
    std::optional<__int128> value;
  };
  const Case cases[] = {
      {"+5", 5},
      {"0", 0},
      {"-05", -5},
      {"-0", 0},
      {"05", std::nullopt},
      {"00", std::nullopt},
      {"0x1", std::nullopt},
      {"", kMax},
      {"-", kMax},
      {"+", kMax},
      {"1x", kMax},
      {" 1", kMax},
      {"170141183460469231731687303715884105727", kMax},
      {"170141183460469231731687303715884105728", kMax},
      {"-170141183460469231731687303715884105728", kMin},
      {"-170141183460469231731687303715884105729", kMax},
      {"70000", 70000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal_i128(c.text), c.value);
  }
}

// This reader refuses a plus sign and leading zeros, and a negative overflow stops at -kMax, one
// above kMin.
TEST(DiagParseIntConstant, Table) {
  struct Case {
    std::string text;
    std::optional<__int128> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"70000", 70000},
      {"-70000", -70000},
      {"+5", std::nullopt},
      {"05", std::nullopt},
      {"-05", std::nullopt},
      {"007", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"D0", std::nullopt},
      {"--1", std::nullopt},
      {"999999999999999999999999999999999999999999", kMax},
      {"-999999999999999999999999999999999999999999", -kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_int_constant(c.text);
    // Must be an ASSERT: the dereference of c.value below relies on it.
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(got->value, *c.value);
      EXPECT_EQ(got->text, c.text);
    }
  }
}

// The result is the value modulo 65536, other characters skipped: 70000 - 65536 = 4464, and -70000
// gives 65536 - 4464 = 61072.
TEST(DiagConstantLowWord, Table) {
  struct Case {
    std::string text;
    std::uint16_t low;
  };
  const Case cases[] = {
      {"70000", 4464},
      {"-70000", 61072},
      {"65536", 0},
      {"-1", 65535},
      {"-0", 0},
      {"1x2", 12},
      {"", 0},
      {"131071", 65535},
      // 10^26 - 1 = 0x52B7D2DCC80CD2E3FFFFFF: the digits wrap without overflow.
      {"99999999999999999999999999", 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(constant_low_word(c.text), c.low);
  }
}

// kMin has no positive counterpart in 128 bits, so plain negation would overflow.
TEST(DiagFormatI128, Extremes) {
  EXPECT_EQ(format_i128(kMax), "170141183460469231731687303715884105727");
  EXPECT_EQ(format_i128(kMin), "-170141183460469231731687303715884105728");
  EXPECT_EQ(format_i128(0), "0");
  EXPECT_EQ(format_i128(-25536), "-25536");
}

}  // namespace
}  // namespace velkac
