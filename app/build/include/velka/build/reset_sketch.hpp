// The two sketches that replace a board's program: the program reset
// (every output OFF once, EEPROM untouched) and the EEPROM erase (the same,
// then every EEPROM byte 0xFF and a completion line on Serial).
#pragma once

#include <string>
#include <string_view>

#include <velkac/board/board.hpp>
#include <velkac/project/project.hpp>

namespace velka::build {

// The erase sketch's speed on Serial and the start of its completion line,
// which the EEPROM size in decimal follows.
inline constexpr unsigned kEraseSketchBaud = 115200;
inline constexpr std::string_view kEepromErasedPrefix = "VELKA:EEPROM_ERASED:";

inline constexpr std::string_view kResetSketchName = "velka_reset";
inline constexpr std::string_view kEraseSketchName = "velka_eeprom_reset";

// The sketch text for the board's own pins (no project overrides) and the
// project's option modules (null when it has none). Cannot fail: pins and
// modules that give no code are left out.
std::string build_reset_sketch(const velkac::Board& board, const velkac::ModuleConfig* modules, bool erase);

}  // namespace velka::build
