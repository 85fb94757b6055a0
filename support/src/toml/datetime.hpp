// Date-time forms shared by the TOML reader and writer.
#pragma once

#include <optional>
#include <string_view>

#include "support/toml.hpp"

namespace support::toml::detail {

// The kind of a complete TOML date-time text (offset date-time, local
// date-time, local date or local time), or nothing when the text is not one
// or names an impossible date or time.
std::optional<DatetimeKind> classify_datetime(std::string_view text);

// The hard ceiling on nesting, whatever ParseOptions::max_depth says: deeper
// trees could exhaust the stack of the recursive tree code (including the
// destructor of Value).
inline constexpr std::size_t kHardDepthLimit = 10000;

}  // namespace support::toml::detail
