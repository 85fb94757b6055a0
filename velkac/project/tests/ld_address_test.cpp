/*
 * Checks parse_ld_identifier and the two formatters around it, fmt_ld_address and
 * fmt_ld_identifier_error. A table runs inputs through the parser and compares either the address
 * or the complete error message. Further tests look at the fields inside the error, at the
 * canonical text of an address, and at input that is not valid UTF-8. A successful result holds an
 * LdAddress, a failed one an error whose kind says whether the prefix or the number was refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <velkac/project/ld_address.hpp>

namespace velkac {
namespace {

// One row of the table. The address decides the branch taken: when it is set, error is ignored,
// and when it is nullopt the parse must fail with exactly this message.
struct Case {
  std::string input;
  std::optional<LdAddress> address;  // when it parses
  std::string error;                 // the message when it does not
};

TEST(LdAddress, ParseExamples) {
  // The number's edges are covered in pairs: 4294967295 is the largest 32-bit value and parses,
  // while 4294967296 overflows. One leading plus is accepted, as in P+5, but a plus alone or a
  // second one is an invalid digit. The prefix is judged first, so " D1" fails on the space and
  // never reaches the number.
  const Case cases[] = {
      {"D10", LdAddress{10, LdArea::D}, ""},
      {"d10", LdAddress{10, LdArea::D}, ""},
      {"P+5", LdAddress{5, LdArea::P}, ""},
      {"M007", LdAddress{7, LdArea::M}, ""},
      {"R4294967295", LdAddress{4294967295u, LdArea::R}, ""},
      {"c0", LdAddress{0, LdArea::C}, ""},
      {"t3", LdAddress{3, LdArea::T}, ""},
      {"D", std::nullopt, "invalid LD number in \"D\": cannot parse integer from empty string"},
      {"D-1", std::nullopt, "invalid LD number in \"D-1\": invalid digit found in string"},
      {"D1.2", std::nullopt, "invalid LD number in \"D1.2\": invalid digit found in string"},
      {"D1x", std::nullopt, "invalid LD number in \"D1x\": invalid digit found in string"},
      {"D+", std::nullopt, "invalid LD number in \"D+\": invalid digit found in string"},
      {"D++1", std::nullopt, "invalid LD number in \"D++1\": invalid digit found in string"},
      {"D4294967296", std::nullopt,
       "invalid LD number in \"D4294967296\": number too large to fit in target type"},
      {"D10 ", std::nullopt, "invalid LD number in \"D10 \": invalid digit found in string"},
      {"D\"1", std::nullopt, "invalid LD number in \"D\\\"1\": invalid digit found in string"},
      {"X1", std::nullopt, "unknown LD prefix 'X' (expected one of P/M/D/C/T/R)"},
      {"x1", std::nullopt, "unknown LD prefix 'x' (expected one of P/M/D/C/T/R)"},
      {" D1", std::nullopt, "unknown LD prefix ' ' (expected one of P/M/D/C/T/R)"},
      {"디10", std::nullopt, "unknown LD prefix '디' (expected one of P/M/D/C/T/R)"},
      {"", std::nullopt, "empty LD identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = parse_ld_identifier(c.input);
    if (c.address) {
      // ASSERT leaves the test on failure, so the next line cannot dereference a result that holds
      // an error.
      ASSERT_TRUE(result.has_value()) << fmt_ld_identifier_error(result.error());
      EXPECT_EQ(*result, *c.address);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(fmt_ld_identifier_error(result.error()), c.error);
    }
  }
}

TEST(LdAddress, ErrorCarriesInputAndReason) {
  const auto bad = parse_ld_identifier("디10");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, LdIdentifierError::Kind::UnknownPrefix);
  // The prefix is kept as a whole code point, not as the first byte of its multibyte encoding.
  EXPECT_EQ(bad.error().prefix, U'디');

  const auto big = parse_ld_identifier("M99999999999");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, LdIdentifierError::Kind::InvalidNumber);
  // The error keeps the full input including the prefix letter, which the message then quotes.
  EXPECT_EQ(big.error().text, "M99999999999");
  EXPECT_EQ(big.error().number_error, support::IntErrorKind::PosOverflow);
}

TEST(LdAddress, Display) {
  // Formatting does not restore the input: the lower-case letter and the leading zeros of d007 are
  // gone in D7.
  EXPECT_EQ(fmt_ld_address(*parse_ld_identifier("d007")), "D7");
  EXPECT_EQ(fmt_ld_address(LdAddress{0, LdArea::P}), "P0");
  EXPECT_EQ(fmt_ld_address(LdAddress{10, LdArea::D}), "D10");
  EXPECT_EQ(fmt_ld_address(LdAddress{4294967295u, LdArea::R}), "R4294967295");
}

TEST(LdAddress, IllFormedFirstByteIsAnUnknownPrefix) {
  // The literal is split because a hex escape takes every hex digit that follows; written
  // together, the 1 would become part of the escape.
  const auto result = parse_ld_identifier(std::string("\xff" "1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, LdIdentifierError::Kind::UnknownPrefix);
  // The byte that cannot be decoded is shown as U+FFFD, whose UTF-8 form is EF BF BD, so the
  // message itself stays valid UTF-8.
  EXPECT_EQ(fmt_ld_identifier_error(result.error()),
            "unknown LD prefix '\xEF\xBF\xBD' (expected one of P/M/D/C/T/R)");
}

}  // namespace
}  // namespace velkac
