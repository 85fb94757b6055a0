// The code-tab reader shared by the call and timer-register checks.
#include <velkac/checks/c_scan.hpp>

namespace velkac {

namespace {

// These tests cover ASCII only and ignore the locale, so a byte of a multi-byte character ends an
// identifier.
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t skip_c_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

// Calls visit for each identifier outside comments and literals, in text order, until it returns
// true. The text passed on is a view into the input.
void scan_c_identifiers(std::string_view text,
                        const std::function<bool(const CIdentifier&)>& visit) {
  std::uint32_t line = 1;
  CPrevToken prev = CPrevToken::None;
  std::string_view prev_identifier;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
      // The line break is left for the main loop, which counts it. Comments do not touch prev, so
      // a member access is still recognised across one.
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      i += 2;
      while (i < n && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/')) {
        if (text[i] == '\n') ++line;
        ++i;
      }
      // An unclosed comment runs to the end of the text.
      i = i < n ? i + 2 : n;
      continue;
    }
    if (c == '"' || c == '\'') {
      ++i;
      while (i < n && text[i] != c && text[i] != '\n') {
        // A backslash escapes the next character, but not a line break.
        if (text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') ++i;
        ++i;
      }
      // An unclosed literal ends at its line break, so the next line is read as code again.
      if (i < n && text[i] == c) ++i;
      prev = CPrevToken::None;
      continue;
    }
    if (is_digit(c)) {
      // Letters are taken along with the digits, so 0x1F or 10UL yields no identifier.
      while (i < n &&
             (is_digit(text[i]) || is_letter(text[i]) || text[i] == '_' || text[i] == '.')) {
        ++i;
      }
      prev = CPrevToken::None;
      continue;
    }
    if (is_letter(c) || c == '_') {
      const std::size_t start = i;
      while (i < n && (is_letter(text[i]) || is_digit(text[i]) || text[i] == '_')) ++i;
      const CIdentifier ident{text.substr(start, i - start), line, prev, prev_identifier, i};
      if (visit(ident)) return;
      prev = CPrevToken::Identifier;
      // This survives other tokens: in "a = b", b is visited with prev Other and prev_identifier
      // a.
      prev_identifier = ident.text;
      continue;
    }
    if (c == '.') {
      prev = CPrevToken::MemberAccess;
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '>') {
      prev = CPrevToken::MemberAccess;
      i += 2;
      continue;
    }
    if (c == '\n') ++line;
    if (!is_blank(c)) prev = CPrevToken::Other;
    ++i;
  }
}

}  // namespace velkac
