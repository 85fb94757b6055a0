// board_pins.h of every generated sketch: one macro per used pin, named
// after its LD identifier, whose value is the pin's arduino_pin
// (#define VELKA_PIN_LDP0 22).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <velkac/board/board.hpp>

namespace velkac {

// The header for the board's own pins (the board after the project's
// overlay). Only used pins are listed; a used pin without LD identifier is
// left out.
std::string emit_board_pins_header(const Board& board, std::string_view fqbn);

// The header for the board's pins followed by the option-module pins in
// their board-pin form; without module pins the board is used as it is.
std::string copy_board_for_pins_header(const Board& board, const std::vector<Pin>& module_pins,
                                       std::string_view fqbn);

// A text made safe for a `//` comment line: control characters and Unicode
// line and paragraph separators become spaces, and a backslash that would
// end the line (and so continue the comment onto the next one) becomes '/'.
// Ordinary texts come back unchanged.
std::string comment_safe(std::string_view text);

}  // namespace velkac
