// Base64 in the standard alphabet with "=" padding (RFC 4648), as
// libsodium reads and writes it: the one Base64 codec of the code base.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace support {

// No line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The bytes of a text exactly as base64_encode writes it; nothing for any
// other text: no white space, no missing or extra padding, no URL-safe
// letters, no set bits after the data.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace support
