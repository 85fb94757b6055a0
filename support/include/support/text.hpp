// Text rules shared by every subsystem: Unicode white space, letters,
// lossy UTF-8 decoding and debug-style quoting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// True when the code point has the Unicode White_Space property
// (25 code points: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);

// True when the code point has the Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);

// Removes leading and trailing White_Space characters. Invalid UTF-8 is
// never white space and is kept as it is.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Removes leading and trailing spaces and tabs, and nothing else: the
// optional white space of protocol texts such as HTTP fields.
std::string_view trim_blanks(std::string_view text);

// ASCII letters A-Z as a-z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Splits at runs of White_Space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

// True when trim(text) is empty.
bool is_blank(std::string_view text);

// Decodes one UTF-8 code point at text[pos]. On success returns the code
// point and sets `length` to its byte count; on an ill-formed sequence
// returns U+FFFD and sets `length` to the length of the maximal ill-formed
// subpart (at least 1). At or past the end of the text it returns U+FFFD
// with `length` 0.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Bytes to UTF-8 text, one U+FFFD for every maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

// Number of code points (an ill-formed subpart counts as one).
std::size_t char_count(std::string_view text);

// Debug-style quoting: the text between double quotes with backslash
// escapes for `\` and `"`, \t \r \n \0, and \u{hex} (lower-case, no
// leading zeros) for every other character that is not printable:
// categories Cc, Cf, Zl, Zp, Cs, Co, Cn, Zs other than U+0020, and
// grapheme extenders (combining marks, variation selectors). Printable
// non-ASCII stays as it is; ill-formed UTF-8 shows as U+FFFD.
std::string debug_quote(std::string_view text);

}  // namespace support
