// Unicode properties and trimming by the White_Space property, and
// trimming of named ASCII blanks.
#include <unicode/uchar.h>

#include "support/ascii.hpp"
#include "support/text.hpp"
#include "utf8_internal.hpp"

namespace support {

namespace {

bool valid_scalar(char32_t cp) { return cp <= 0x10FFFF; }

// Length of the white-space character at text[pos], or 0 when there is none
// (an ill-formed sequence is never white space).
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  std::size_t len = 0;
  char32_t cp = 0;
  if (!detail::decode_one(text, pos, len, cp)) return 0;
  return is_white_space(cp) ? len : 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t white_space_before_end(std::string_view text) {
  // The last code point starts at the last byte that is not a continuation
  // byte (a lead byte always begins a new sequence); it counts only when the
  // sequence from there is well-formed and reaches exactly the end.
  const std::size_t n = text.size();
  for (std::size_t k = 1; k <= 4 && k <= n; ++k) {
    const auto b = static_cast<unsigned char>(text[n - k]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t len = 0;
    char32_t cp = 0;
    if (!detail::decode_one(text, n - k, len, cp) || len != k) return 0;
    return is_white_space(cp) ? k : 0;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return valid_scalar(cp) && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t cp) {
  return valid_scalar(cp) && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = white_space_at(text, pos);
    if (len == 0) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = white_space_before_end(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_bytes(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view trim_blanks(std::string_view text) { return trim_bytes(text, " \t"); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    const std::size_t ws = white_space_at(text, pos);
    if (ws != 0) {
      if (in_piece) pieces.push_back(text.substr(start, pos - start));
      in_piece = false;
      pos += ws;
      continue;
    }
    if (!in_piece) {
      start = pos;
      in_piece = true;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    detail::decode_one(text, pos, len, cp);
    pos += len;
  }
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace support
