// A light reader of C and C++ code-tab sources: it finds the identifiers
// outside comments, string and character literals and numbers, with their
// line and the kind of token before them. The checks that look for calls
// and timer register uses in the user's code are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velkac {

// What came before an identifier. Comments and blanks leave it unchanged;
// a literal or a number resets it to None.
enum class CPrevToken : std::uint8_t { None, Identifier, MemberAccess, Other };

struct CIdentifier {
  std::string_view text;
  std::uint32_t line = 1;  // 1-based; every line feed counts, in comments too
  CPrevToken prev = CPrevToken::None;
  std::string_view prev_identifier;  // when prev is Identifier
  std::size_t end = 0;               // offset just past the identifier
};

// Calls `visit` for every identifier in order; the walk stops when it
// returns true. `//` runs to the end of the line, `/*` past the next `*/`;
// a `"` or `'` literal ends after the next equal quote not escaped by a
// backslash, or before a line break.
void scan_c_identifiers(std::string_view text,
                        const std::function<bool(const CIdentifier&)>& visit);

// The offset of the first character at or after `pos` that is not a tab,
// line feed, form feed, carriage return or space; the text's size when
// there is none.
std::size_t skip_c_blanks(std::string_view text, std::size_t pos);

}  // namespace velkac
