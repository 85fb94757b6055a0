// UTF-8 decoding: ill-formed input, lossy conversion, encoding.
#include <unicode/ustring.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/text.hpp"

namespace {

using support::char_count;
using support::decode_utf8;
using support::is_valid_utf8;
using support::utf8_lossy;

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

// Independent validator: reads the length from the lead byte's high bits,
// assembles the code point and refuses overlongs, surrogates and values
// above U+10FFFF.
bool reference_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) { n = 1; cp = b; }
    else if ((b >> 5) == 0x6) { n = 2; cp = b & 0x1F; }
    else if ((b >> 4) == 0xE) { n = 3; cp = b & 0x0F; }
    else if ((b >> 3) == 0x1E) { n = 4; cp = b & 0x07; }
    else return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// ICU's own conversion with U+FFFD substitution, back to UTF-8.
std::string icu_lossy(std::string_view s) {
  std::vector<UChar> u16(s.size() * 2 + 4);
  int32_t len16 = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &len16, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  EXPECT_TRUE(U_SUCCESS(err));
  std::string out(s.size() * 3 + 4, '\0');
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, u16.data(), len16, &err);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

struct LossyCase {
  std::string bytes;
  std::string expected;
  std::size_t count;  // char_count
};

TEST(TextUtf8, LossyReplacesEachMaximalSubpart) {
  const LossyCase cases[] = {
      {"", "", 0},
      {"abc", "abc", 3},
      {"\xC3\xA9", "\xC3\xA9", 1},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},
      {kFffd, kFffd, 1},                                 // U+FFFD itself is fine
      {"\x80", repeat_fffd(1), 1},                       // stray continuation
      {"\xBF\x80", repeat_fffd(2), 2},
      {"\xC0\xAF", repeat_fffd(2), 2},                   // overlong '/'
      {"\xC1\xBF", repeat_fffd(2), 2},
      {"\xE0\x80\xAF", repeat_fffd(3), 3},               // overlong, 80 can't follow E0
      {"\xF0\x80\x80", repeat_fffd(3), 3},               // 80 can't follow F0
      {"\xF0\x80\x80\x80", repeat_fffd(4), 4},
      {"\xED\xA0\x80", repeat_fffd(3), 3},               // surrogate D800
      {"\xED\xBF\xBF", repeat_fffd(3), 3},
      {"\xF4\x90\x80\x80", repeat_fffd(4), 4},           // above U+10FFFF
      {"\xF5\x80\x80\x80", repeat_fffd(4), 4},
      {"\xFF", repeat_fffd(1), 1},
      {"\xE1\x80", repeat_fffd(1), 1},                   // truncated: one subpart
      {"\xF1\x80\x80", repeat_fffd(1), 1},
      {"\xF0\x9F\x98", repeat_fffd(1), 1},
      {"\xE1\x80" "a", repeat_fffd(1) + "a", 2},
      {"\xF0\x9F" "\xC3\xA9", repeat_fffd(1) + "\xC3\xA9", 2},
      {"a\xC3", "a" + repeat_fffd(1), 2},
      {"\xC2\x41\x42", repeat_fffd(1) + "AB", 3},
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + repeat_fffd(1), 2},
      // The sample of the W3C encoding practice: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       "a" + repeat_fffd(3) + "b" + repeat_fffd(1) + "c" + repeat_fffd(2) + "d", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
    EXPECT_EQ(utf8_lossy(c.bytes), icu_lossy(c.bytes));
    EXPECT_EQ(char_count(c.bytes), c.count);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected);
  }
}

TEST(TextUtf8, DecodeReportsCodePointAndLength) {
  struct Case {
    std::string bytes;
    std::size_t pos;
    char32_t cp;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 0, U'A', 1},
      {"\xC2\x80", 0, 0x80, 2},
      {"\xDF\xBF", 0, 0x7FF, 2},
      {"\xE0\xA0\x80", 0, 0x800, 3},
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      {"x\xF4\x8F\xBF\xBF", 1, 0x10FFFF, 4},
      {"\xF4\x8F\xBF", 0, 0xFFFD, 3},
      {"\xE0\x9F\x80", 0, 0xFFFD, 1},
      {"abc", 3, 0xFFFD, 0},  // at the end: nothing to read
      {"abc", 99, 0xFFFD, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::size_t len = 42;
    EXPECT_EQ(decode_utf8(c.bytes, c.pos, len), c.cp);
    EXPECT_EQ(len, c.length);
  }
}

// Every sequence of one or two bytes, three bytes made of every lead byte
// followed by bytes from each boundary of the UTF-8 byte classes, and four
// bytes the same way from the class boundaries and an inner byte of every
// lead class (the bytes within a class behave alike; every single lead
// byte is already met by the shorter walks): validity agrees with the
// reference validator and lossy output with ICU.
TEST(TextUtf8, BruteForceAgreesWithReferences) {
  static constexpr std::array<unsigned char, 20> kEdges = {
      0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
      0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  static constexpr std::array<unsigned char, 9> kInner = {0x20, 0xB0, 0xC3, 0xD0, 0xE1,
                                                         0xEC, 0xEE, 0xF2, 0xF8};
  std::vector<unsigned char> four_byte_leads(kEdges.begin(), kEdges.end());
  four_byte_leads.insert(four_byte_leads.end(), kInner.begin(), kInner.end());
  std::size_t mismatches = 0;
  std::size_t valid_count = 0;
  auto check = [&](const std::string& s) {
    const bool valid = is_valid_utf8(s);
    valid_count += valid;
    const std::string lossy = utf8_lossy(s);
    if (valid != reference_valid(s) || (valid != (lossy == s)) || lossy != icu_lossy(s)) {
      if (++mismatches < 10) ADD_FAILURE() << testing::PrintToString(s);
    }
  };
  std::string s;
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
    }
    for (auto b : kEdges) {
      for (auto c : kEdges) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  for (auto a : four_byte_leads) {
    for (auto b : kEdges) {
      for (auto c : kEdges) {
        for (auto d : kEdges) {
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                 static_cast<char>(d)});
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(valid_count, 10000u);  // the walk did reach well-formed sequences
}

TEST(TextUtf8, AppendRoundTripsEveryScalarValue) {
  std::string all;
  std::size_t scalars = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string one;
    support::append_utf8(one, cp);
    std::size_t len = 0;
    ASSERT_EQ(decode_utf8(one, 0, len), cp);
    ASSERT_EQ(len, one.size());
    all += one;
    ++scalars;
  }
  EXPECT_TRUE(is_valid_utf8(all));
  EXPECT_TRUE(reference_valid(all));
  EXPECT_EQ(char_count(all), scalars);
  // Non-scalars are written as U+FFFD, never as bytes no reader accepts.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string out;
    support::append_utf8(out, bad);
    EXPECT_EQ(out, kFffd);
  }
}

}  // namespace
