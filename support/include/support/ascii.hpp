// Trimming for formats that name their own blanks, where the Unicode white
// space of support/text.hpp would be wrong (YAML's blanks are the space
// and the tab; C's are kAsciiWhiteSpace).
#pragma once

#include <string_view>

namespace support {

// Blank, tab, line feed, vertical tab, form feed, carriage return: the
// white space of C and C++ and of most ASCII formats.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// Removes leading and trailing bytes that are in `blanks`.
std::string_view trim_bytes(std::string_view text, std::string_view blanks);

}  // namespace support
