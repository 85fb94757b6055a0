// The cell-code lexer: identifiers, integer and float literals, and one-
// and two-character operators.
#include <velkac/lexer/lexer.hpp>

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include <support/text.hpp>

namespace velkac {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// These are tried before the two-character table, so `a<<=2` yields `<<=` and not `<<` followed by
// `=`.
constexpr std::array<std::string_view, 2> kThreeCharOps = {"<<=", ">>="};
constexpr std::array<std::string_view, 16> kTwoCharOps = {
    "==", "!=", "<=", ">=", "&&", "||", "<<", ">>",
    "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
// A dot is absent here, so one that belongs to no identifier or float reaches the error at the end
// of the loop.
constexpr std::string_view kOneCharOps = "!%&()*+,-/<=>^|~";

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

// Length of the operator at pos, longest match first; 0 when none.
std::size_t operator_length(std::string_view text, std::size_t pos) {
  // The caller must pass a pos inside the text, because rest[0] is read below without a test for
  // an empty rest.
  const std::string_view rest = text.substr(pos);
  for (std::string_view op : kThreeCharOps)
    if (rest.starts_with(op)) return 3;
  for (std::string_view op : kTwoCharOps)
    if (rest.starts_with(op)) return 2;
  return kOneCharOps.find(rest[0]) != std::string_view::npos ? 1 : 0;
}

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize_expression(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_ident_start(c)) {
      std::size_t end = pos + 1;
      while (end < text.size() && is_ident_char(text[end])) ++end;
      // One dot with digits after it belongs to the identifier: `M10.3` is a single token. In
      // `M10.x` the dot stays behind and is rejected on the next turn, as is the second dot of
      // `D0.3.4`.
      if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1]))
        end = skip_digits(text, end + 1);
      tokens.push_back({TokenKind::Ident, std::string(text.substr(pos, end - pos))});
      pos = end;
      continue;
    }
    if (is_digit(c)) {
      // Just decimal digits are taken, so `0x1F` splits into 0 and `x1F`, and `1e5` into 1 and
      // `e5`.
      std::size_t end = skip_digits(text, pos);
      TokenKind kind = TokenKind::Int;
      if (end < text.size() && text[end] == '.') {
        if (end + 1 < text.size() && is_digit(text[end + 1])) {
          end = skip_digits(text, end + 1);
          kind = TokenKind::Float;
        } else {
          // The quoted range ends with the dot, so `12.x` is reported as `12.`.
          return std::unexpected(
              fmt::format("malformed float literal near `{}` (expected digit after `.`)",
                          text.substr(pos, end + 1 - pos)));
        }
      }
      tokens.push_back({kind, std::string(text.substr(pos, end - pos))});
      pos = end;
      continue;
    }
    if (const std::size_t length = operator_length(text, pos); length > 0) {
      tokens.push_back({TokenKind::Op, std::string(text.substr(pos, length))});
      pos += length;
      continue;
    }
    // White space, or a character that starts no token. Operators,
    // identifiers and numbers are ASCII, so only now is a full character
    // decoded; an ill-formed byte sequence reads as U+FFFD.
    std::size_t length = 0;
    const char32_t cp = support::decode_utf8(text, pos, length);
    if (support::is_white_space(cp)) {
      // Advancing by the decoded length steps over the whole character, for example three bytes
      // for U+3000.
      pos += length;
      continue;
    }
    std::string shown;
    support::append_utf8(shown, cp);
    return std::unexpected(fmt::format("unexpected character `{}` in expression", shown));
  }
  return tokens;
}

}  // namespace velkac
