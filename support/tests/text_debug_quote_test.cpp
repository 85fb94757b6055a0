// Debug-style quoting of texts.
#include <gtest/gtest.h>

#include <string>

#include "support/text.hpp"

namespace {

TEST(TextDebugQuote, Cases) {
  struct Case {
    std::string text, quoted;
  };
  using namespace std::string_literals;
  // The NUL is added to a std::string because a conversion from a plain literal would stop at it.
  // In the last row the literal is split after \xFF so that the a is not read as another hex
  // digit.
  const Case cases[] = {
      {"", R"("")"},
      {"D1x", R"("D1x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n"s + '\0', R"("\t\r\n\0")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"'single'", R"("'single'")"},
      {"a b", R"("a b")"},
      {"\u0085", R"("\u{85}")"},           // next line: a control character
      {"\u00A0\u3000\u2003", R"("\u{a0}\u{3000}\u{2003}")"},  // spaces other than ' '
      {"\u200B\u200F\uFEFF\u00AD", R"("\u{200b}\u{200f}\u{feff}\u{ad}")"},  // format
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"\uE000\U000F0000", R"("\u{e000}\u{f0000}")"},  // private use
      {"\U000E0001\u0378\U0010FFFF", R"("\u{e0001}\u{378}\u{10ffff}")"},  // Cf, unassigned, noncharacter
      {"e\u0301", R"("e\u{301}")"},        // combining mark on its own
      {"\u2764\uFE0F", R"("❤\u{fe0f}")"},
      {"caf\u00E9 \uD55C\uAE00 \u65E5\u672C \U0001F600 \u00A9 \u20AC \u03A9",
       "\"caf\u00E9 \uD55C\uAE00 \u65E5\u672C \U0001F600 \u00A9 \u20AC \u03A9\""},
      {"\xFF" "a\xE1\x80", "\"\uFFFD" "a\uFFFD\""},  // ill-formed bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(support::debug_quote(c.text), c.quoted);
  }
}

}  // namespace
