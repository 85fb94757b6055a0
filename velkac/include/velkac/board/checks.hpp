// Rules every loaded board must keep, the processor table of 16-bit PWM
// timers, and the full board identifier handed to the Arduino tool.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// Module menus, serial receive-buffer menus, pins, PWM timers, in this
// order; the message of the first broken rule (English).
std::expected<void, std::string> validate_board_menus_and_timers(const Board& board);

// The output-compare pins of a 16-bit timer (channels A, B, C), or why the
// chip has none for it.
std::expected<std::vector<std::string_view>, std::string> chip_pwm_timers(std::string_view chip,
                                                                         std::uint8_t timer);

// `fqbn`, then ":" and the options "menu=value" joined by ",": one per
// module menu (from the project's module counts; `modules` null counts 0),
// then one per serial menu (the project's size, else the first offered).
std::string build_board_fqbn(const Board& board, const ModuleConfig* modules,
                             const SerialBufferConfig& serial_buffers);

}  // namespace velkac
