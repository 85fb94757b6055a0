/*
 * Checks tokenize_expression through two tables and one long input. Successful results are
 * flattened by a helper into a short string of kinds and texts, so that one string comparison
 * covers the kind, spelling and order of the tokens; failures are compared by their full message.
 * The tables pin down where the lexer splits text that looks like one literal, which white space
 * it skips and which character an error names.
 */
#include <velkac/lexer/lexer.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkac {
namespace {

// Tokens written as "kind:text" separated by blanks, e.g. "I:D100 O:>= N:5".
std::string show(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    // The blank goes in before each token except the first, so an empty token list shows as an
    // empty string, which the white-space rows rely on.
    if (!out.empty()) out += ' ';
    switch (token.kind) {
      case TokenKind::Ident: out += "I:"; break;
      case TokenKind::Int: out += "N:"; break;
      case TokenKind::Float: out += "F:"; break;
      case TokenKind::Op: out += "O:"; break;
    }
    out += token.text;
  }
  return out;
}

struct Case {
  std::string text;
  std::string expected;  // shown tokens, or the error message
};

TEST(LexerTokens, Table) {
  // In the U+00A0 row the literal is split before `b`, because a hexadecimal escape would
  // otherwise take the `b` as one more digit.
  const std::vector<Case> cases = {
      {"", ""},
      {"  \t ", ""},
      {"\xE3\x80\x80", ""},  // U+3000
      {"\n\r\v\f\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80", ""},
      {"D100 >= 5", "I:D100 O:>= N:5"},
      {"a<<=2", "I:a O:<<= N:2"},
      {"a>>=2", "I:a O:>>= N:2"},
      {"a<<2", "I:a O:<< N:2"},
      {"M10.3", "I:M10.3"},
      {"M10.3x", "I:M10.3 I:x"},
      {"DD0 WM0 _x9", "I:DD0 I:WM0 I:_x9"},
      {"3.14", "F:3.14"},
      {"12.5+1", "F:12.5 O:+ N:1"},
      {"0x1F", "N:0 I:x1F"},
      {"1e5", "N:1 I:e5"},
      {"10M", "N:10 I:M"},
      {"007", "N:007"},
      {"!==", "O:!= O:="},
      {"=>", "O:= O:>"},
      {"**", "O:* O:*"},
      {"&&=", "O:&& O:="},
      {"a&=b|=c^=d%=e/=f*=g-=h+=i", "I:a O:&= I:b O:|= I:c O:^= I:d O:%= I:e O:/= I:f O:*= I:g O:-= I:h O:+= I:i"},
      {"!a||~b&&-c", "O:! I:a O:|| O:~ I:b O:&& O:- I:c"},
      {"f(a,b)", "I:f O:( I:a O:, I:b O:)"},
      {"a==b!=c<=d>=e<f>g", "I:a O:== I:b O:!= I:c O:<= I:d O:>= I:e O:< I:f O:> I:g"},
      {"a\xC2\xA0+\xC2\xA0" "b", "I:a O:+ I:b"},  // U+00A0 between tokens
      {"<<", "O:<<"},
      {"<", "O:<"},
  };
  for (const Case& c : cases) {
    const auto tokens = tokenize_expression(c.text);
    // ASSERT and not EXPECT: the next line dereferences the result, which must hold a value.
    ASSERT_TRUE(tokens.has_value()) << c.text << ": " << tokens.error();
    EXPECT_EQ(show(*tokens), c.expected) << c.text;
  }
}

TEST(LexerTokens, Errors) {
  // `M10.x` and `3.x` fail differently: after an identifier the dot is an unexpected character,
  // after digits it is a malformed float. The last row gives its length of 3 explicitly, since a
  // plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"M10.x", "unexpected character `.` in expression"},
      {"M10.", "unexpected character `.` in expression"},
      {"M10.3.", "unexpected character `.` in expression"},
      {"D0.3.4", "unexpected character `.` in expression"},
      {"1.2.3", "unexpected character `.` in expression"},
      {".5", "unexpected character `.` in expression"},
      {"3.", "malformed float literal near `3.` (expected digit after `.`)"},
      {"3.x", "malformed float literal near `3.` (expected digit after `.`)"},
      {"a + 12.x", "malformed float literal near `12.` (expected digit after `.`)"},
      {"x;", "unexpected character `;` in expression"},
      {"\"on\"", "unexpected character `\"` in expression"},
      {"'a'", "unexpected character `'` in expression"},
      {"@ON", "unexpected character `@` in expression"},
      {"a[0]", "unexpected character `[` in expression"},
      {"{", "unexpected character `{` in expression"},
      {"a ? b : c", "unexpected character `?` in expression"},
      {"#x", "unexpected character `#` in expression"},
      {"$", "unexpected character `$` in expression"},
      {"`", "unexpected character ``` in expression"},
      {"caf\xC3\xA9", "unexpected character `\xC3\xA9` in expression"},
      {"\xEC\x98\xA8\xEB\x8F\x84", "unexpected character `\xEC\x98\xA8` in expression"},
      {"a \xFF b", "unexpected character `\xEF\xBF\xBD` in expression"},
      {"a \xE3\x80", "unexpected character `\xEF\xBF\xBD` in expression"},
      {std::string("a\0b", 3), std::string("unexpected character `") + '\0' + "` in expression"},
  };
  for (const Case& c : cases) {
    const auto tokens = tokenize_expression(c.text);
    // The error may be read just when no value is present, so a success has to end the test here.
    ASSERT_FALSE(tokens.has_value()) << c.text;
    EXPECT_EQ(tokens.error(), c.expected) << c.text;
  }
}

TEST(LexerTokens, HostileLengthIsLinear) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "a+";
  text += "a";
  const auto tokens = tokenize_expression(text);
  ASSERT_TRUE(tokens.has_value());
  // 50000 pairs of `a` and `+` make 100000 tokens, and the closing `a` adds one.
  EXPECT_EQ(tokens->size(), 100001u);
  // The lexer does not balance brackets, so it passes all 100000 of them and fails at the final
  // `;`.
  const auto failing = tokenize_expression(std::string(100000, '(') + ";");
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(), "unexpected character `;` in expression");
}

}  // namespace
}  // namespace velkac
