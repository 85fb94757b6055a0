// Debug-style quoting of texts, as error messages show a string value.
//
// The text is written between double quotes. A backslash and a double quote
// get a backslash in front; tab, carriage return, line feed and NUL are
// written \t \r \n \0. Every other character that is not printable is
// written \u{hex}: lower-case hexadecimal digits of the code point without
// leading zeros (\u{1b}, \u{7f}, \u{200b}).
//
// Not printable (decided by ICU's general category and properties):
//   - control characters (Cc) and format characters (Cf: U+00AD, U+200B..
//     U+200F, U+2060.., U+FEFF ...);
//   - line and paragraph separators (Zl U+2028, Zp U+2029);
//   - space separators (Zs) other than U+0020 (U+00A0, U+3000 ...);
//   - surrogates, private-use and unassigned code points (Cs, Co, Cn);
//   - grapheme extenders (Grapheme_Extend: combining marks such as U+0301,
//     variation selectors such as U+FE0F), which would otherwise attach to
//     the quote or backslash before them and make the text unreadable.
// Everything else (letters of any script, CJK, symbols, emoji) is copied as
// it is. Ill-formed UTF-8 is shown as one U+FFFD per maximal ill-formed
// subpart.
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "support/text.hpp"
#include "utf8_internal.hpp"

namespace support {

namespace {

bool is_printable(char32_t cp) {
  if (cp == U' ') return true;
  const auto c = static_cast<UChar32>(cp);
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return false;
    default:
      break;
  }
  return !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    const bool ok = detail::decode_one(text, pos, len, cp);
    switch (cp) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (!ok) {
          out += "\xEF\xBF\xBD";
        } else if (is_printable(cp)) {
          out.append(text.substr(pos, len));
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
        break;
    }
    pos += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace support
