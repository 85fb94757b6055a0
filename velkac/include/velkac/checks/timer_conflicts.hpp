// User code that touches a 16-bit timer which the ladder programs for PWM:
// its registers, or analogWrite on one of its pins.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// The register names of a timer, "{n}" standing for its number.
inline constexpr std::array<std::string_view, 8> kTimerRegisterTemplates = {
    "TCCR{n}A", "TCCR{n}B", "TCCR{n}C", "ICR{n}", "TCNT{n}", "OCR{n}A", "OCR{n}B", "OCR{n}C"};

// The template with every "{n}" replaced by the number in decimal.
std::string expand_register_template(std::string_view tmpl, std::uint8_t timer);

// One PwmTimerSharedWithCode warning per board timer entry the ladder
// drives and per code tab that uses that timer (its first use), ordered by
// entry, then by tab.
std::vector<Warning> check_timer_register_conflicts(const std::vector<Code>& tabs,
                                                    const Board& board);

}  // namespace velkac
