// UTC time stamps with milliseconds, as the report records and the
// language server's error log write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velka::shell {

// YYYY-MM-DDTHH:MM:SS.mmmZ (at least four year digits) of milliseconds since
// the Unix epoch.
std::string format_iso_utc_ms(std::uint64_t ms);
// The same into `out` (at least 32 bytes), without allocating; the length.
// Safe in a signal handler.
std::size_t format_iso_utc_ms_to(std::uint64_t ms, char* out);

}  // namespace velka::shell
