// The cell-code lexer: splits the code of a contact or Func cell into
// identifiers, integer and float literals, and operators. PLC addresses
// such as D100 or M10.3 are plain identifiers at this stage.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velkac {

enum class TokenKind : std::uint8_t {
  Ident,  // a name, possibly with a dotted numeric suffix: M10.3
  Int,    // a run of decimal digits
  Float,  // digits '.' digits
  Op,     // an operator or punctuation of one to three characters
};

struct Token {
  TokenKind kind = TokenKind::Ident;
  std::string text;  // exactly as written; also how the token displays
  friend bool operator==(const Token&, const Token&) = default;
};

// The tokens of the text in source order; empty for an empty or blank
// text. Fails at the first character that starts no token with its message.
std::expected<std::vector<Token>, std::string> tokenize_expression(std::string_view text);

}  // namespace velkac
