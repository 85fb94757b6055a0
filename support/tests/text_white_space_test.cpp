// White_Space and Alphabetic properties, trimming and splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "support/ascii.hpp"
#include "support/text.hpp"

namespace {

using support::is_blank;
using support::is_white_space;
using support::kAsciiWhiteSpace;
using support::split_white_space;
using support::trim;
using support::trim_end;
using support::trim_bytes;
using support::trim_start;

// The 25 code points of the Unicode White_Space property.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// Encodes one code point through support::append_utf8, so a test can go from an entry of
// kWhiteSpace to text that the trimming functions accept.
std::string utf8(char32_t cp) {
  std::string s;
  support::append_utf8(s, cp);
  return s;
}

// Walks the whole code point range, surrogates included, and compares both ways: a listed code
// point that is refused and an unlisted one that is accepted each add a failure.
TEST(TextWhiteSpace, ExactlyTheTwentyFiveCodePoints) {
  std::size_t found = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool listed = std::find(kWhiteSpace.begin(), kWhiteSpace.end(), cp) != kWhiteSpace.end();
    if (is_white_space(cp) != listed) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
    found += is_white_space(cp);
  }
  // With no mismatch above, a count of 25 also proves that kWhiteSpace has no duplicate, since a
  // repeated entry would leave fewer distinct code points to find.
  EXPECT_EQ(found, 25u);
  // Near misses that other rules treat as spaces.
  for (char32_t cp : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x001C},
                      char32_t{0x001F}, char32_t{0x2060}, char32_t{0x110000}}) {
    // U+110000 lies just past the last code point; the property must answer false there rather
    // than read outside its range.
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

// Alphabetic is wider than the letter categories: the Roman numeral U+2160 counts although it is a
// number by category. The combining accent U+0301 does not count, nor does a value above U+10FFFF.
TEST(TextWhiteSpace, Alphabetic) {
  for (char32_t cp : {U'a', U'Z', U'\u00E9', U'\u03A9', U'\uAC00', U'\u4E2D', U'\u3042', U'\u2160'}) {
    EXPECT_TRUE(support::is_alphabetic(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {U'0', U'_', U' ', U'\u0301', U'\U0001F600', char32_t{0x110000}}) {
    EXPECT_FALSE(support::is_alphabetic(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

// Two characters in front show that trimming repeats, and the one between a and b shows that it
// stops at the first character that is not white space.
TEST(TextWhiteSpace, TrimEveryWhiteSpaceCharacter) {
  for (char32_t cp : kWhiteSpace) {
    const std::string ws = utf8(cp);
    const std::string text = ws + ws + "a" + ws + "b" + ws;
    EXPECT_EQ(trim(text), "a" + ws + "b") << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(trim_start(text), "a" + ws + "b" + ws);
    EXPECT_EQ(trim_end(text), ws + ws + "a" + ws + "b");
    EXPECT_TRUE(is_blank(ws + ws));
  }
}

TEST(TextWhiteSpace, TrimCases) {
  struct Case {
    std::string text, trimmed, start, end;
  };
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF";
  // After the input come the results of trim, trim_start and trim_end. The lone \xA0 row matters
  // for trimming from the end: that byte is also the tail of U+00A0 (C2 A0), so matching on the
  // last byte alone would wrongly remove it.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {nbsp + " x\u3000" + ideo, "x", "x\u3000" + ideo, nbsp + " x"},
      // Zero-width space and the byte-order mark are not white space.
      {zwsp + " x " + zwsp, zwsp + " x " + zwsp, zwsp + " x " + zwsp, zwsp + " x " + zwsp},
      {bom + "x ", bom + "x", bom + "x ", bom + "x"},
      // Invalid bytes are kept, even when they look like a cut white space.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {" \xE3\x80", "\xE3\x80", "\xE3\x80", " \xE3\x80"},
      {"\x80\x80 ", "\x80\x80", "\x80\x80 ", "\x80\x80"},
      {"\xC2 ", "\xC2", "\xC2 ", "\xC2"},
      {" \xA0", "\xA0", "\xA0", " \xA0"},  // a continuation byte alone
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x", "x\xE2\x80\xA9", "\xE2\x80\xA8x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim(c.text), c.trimmed);
    EXPECT_EQ(trim_start(c.text), c.start);
    EXPECT_EQ(trim_end(c.text), c.end);
    // A text is blank exactly when trimming leaves nothing, so the empty string is blank and an
    // invalid byte is not.
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

// A format's own blanks: only the bytes named, never Unicode white space.
TEST(TextWhiteSpace, TrimBytesTakesOnlyTheNamedBytes) {
  const std::string nbsp = "\xC2\xA0";
  const std::tuple<std::string, std::string_view, std::string> cases[] = {
      {"", kAsciiWhiteSpace, ""},
      {" \t\n\v\f\r", kAsciiWhiteSpace, ""},
      {"\v a b\f\r\n", kAsciiWhiteSpace, "a b"},
      {nbsp + " x " + nbsp, kAsciiWhiteSpace, nbsp + " x " + nbsp},
      {"\r a \t\r", " \t", "\r a \t\r"},
      {" \t a #\t ", " \t", "a #"},
      {"\xFF ", kAsciiWhiteSpace, "\xFF"},
  };
  // The second column is the set of bytes to remove. With only space and tab named, "\r a \t\r"
  // stays whole, because the \r at either end stops the trimming before it reaches a named byte.
  for (const auto& [text, blanks, trimmed] : cases) {
    EXPECT_EQ(trim_bytes(text, blanks), trimmed) << testing::PrintToString(text);
  }
}

// Only spaces and tabs are blanks; other white space and letter case of
// anything but A-Z stay.
TEST(TextWhiteSpace, BlanksAndAsciiLowerCase) {
  struct Case {
    std::string text, blanks_trimmed, lower;
  };
  // The characters @ [ ` { sit directly outside A-Z and a-z, so they catch a range check that is
  // off by one. The bytes C3 84 encode a capital letter outside ASCII and must come through
  // ascii_lower unchanged.
  const Case cases[] = {
      {"", "", ""},
      {" \t Keep-Alive\t ", "Keep-Alive", " \t keep-alive\t "},
      {"\r\nX\v\f", "\r\nX\v\f", "\r\nx\v\f"},
      {"\xC2\xA0" "Chunked\xC2\xA0", "\xC2\xA0" "Chunked\xC2\xA0", "\xC2\xA0" "chunked\xC2\xA0"},
      {"AZaz@[`{\xC3\x84", "AZaz@[`{\xC3\x84", "azaz@[`{\xC3\x84"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(support::trim_blanks(c.text), c.blanks_trimmed);
    EXPECT_EQ(support::ascii_lower(c.text), c.lower);
  }
}

// A run of white space separates once and the ends yield no empty pieces, so a text of white space
// alone gives an empty list. The zero-width space does not separate, and a cut sequence such as E3
// 80 stays a piece of its own.
TEST(TextWhiteSpace, Split) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {" \u3000 ", {}},
      {"a", {"a"}},
      {"  a  b\tc\n", {"a", "b", "c"}},
      {"LD\u00A0X0\u2003\u2003OUT\u205FY1", {"LD", "X0", "OUT", "Y1"}},
      {"a\u200Bb c", {"a\u200Bb", "c"}},
      {"\xFF \xE3\x80 z", {"\xFF", "\xE3\x80", "z"}},
      {"\xE3\x80\x80" "\xE3\x80\x80" "x", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto got = split_white_space(c.text);
    // The pieces are copied into strings so that the two vectors have the same type and can be
    // compared whole.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces);
  }
}

}  // namespace
