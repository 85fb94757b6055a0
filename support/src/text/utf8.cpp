// UTF-8 decoding and encoding.
//
// Ill-formed input is decoded with the "maximal subpart" practice: at a
// position that does not start a well-formed sequence, the longest prefix
// that could still begin one (a lead byte followed by the continuation bytes
// it allows) becomes a single U+FFFD; a byte that can begin nothing is a
// U+FFFD of its own. So F0 80 80 is three replacements (80 cannot follow
// F0), a truncated E1 80 is one, the surrogate ED A0 80 is three and the
// overlong C0 AF is two.
#include "utf8_internal.hpp"

#include "support/text.hpp"

namespace support {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

namespace detail {

bool decode_one(std::string_view text, std::size_t pos, std::size_t& length, char32_t& out) {
  out = kReplacement;
  if (pos >= text.size()) {
    length = 0;
    return false;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];

  if (b0 < 0x80) {
    length = 1;
    out = b0;
    return true;
  }

  std::size_t need = 0;        // continuation bytes after the lead
  unsigned char lo = 0x80;     // allowed range of the first continuation
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlongs
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // 80..BF (stray continuation), C0, C1 (overlong leads), F5..FF.
    length = 1;
    return false;
  }

  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= avail) {
      length = i;
      return false;
    }
    const unsigned char b = s[i];
    const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) {
      length = i;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  length = need + 1;
  out = cp;
  return true;
}

}  // namespace detail

char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length) {
  char32_t cp = kReplacement;
  detail::decode_one(text, pos, length, cp);
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (!detail::decode_one(text, pos, len, cp)) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t len = 0;
    char32_t cp = 0;
    if (detail::decode_one(bytes, pos, len, cp)) {
      out.append(bytes.substr(pos, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Anything that is not a scalar value is written as U+FFFD rather than as
  // bytes no reader would accept.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
    } else {
      std::size_t len = 0;
      decode_utf8(text, pos, len);
      pos += len;
    }
    ++count;
  }
  return count;
}

}  // namespace support
