// Library folder names: the one check every name passes before it becomes
// a folder in the user library folder, the device-name test, and the name
// comparison of the library subsystem (ASCII letters without regard to
// case, every other byte exactly).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velka::libraries {

// The name without surrounding Unicode white space, or the refusal text.
// Refused: empty, "." and "..", any of / \ : * ? " < > | or U+0000 (which
// would end the name for the kernel while comparisons see a longer one),
// a final dot, and a Windows device name before the first dot.
std::expected<std::string, std::string> validate_library_name(std::string_view name);

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, ASCII case ignored; the
// whole argument is tested (nothing trimmed or split off).
bool is_reserved_device_name(std::string_view text);

// Same byte length, ASCII letters compared without case, others exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// Whether a board id can name a folder: not empty, not "." or "..", and
// free of "/", "\", ":" and U+0000.
bool board_id_fits_folder(std::string_view board_id);

}  // namespace velka::libraries
