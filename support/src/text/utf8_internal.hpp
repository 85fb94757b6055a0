// Decoding helpers shared by the text kit's sources.
#pragma once

#include <cstddef>
#include <string_view>

namespace support::detail {

// Decodes one code point at text[pos]. Returns false for an ill-formed
// sequence (then `out` is U+FFFD and `length` the length of the maximal
// ill-formed subpart) and for pos at or past the end (length 0).
bool decode_one(std::string_view text, std::size_t pos, std::size_t& length, char32_t& out);

}  // namespace support::detail
