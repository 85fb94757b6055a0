// Timer tick rules.
#pragma once

#include <cstdint>
#include <vector>

#include <velkac/project/validation_error.hpp>

namespace velkac {

// Every tick-rule error, in order: t_tick_ms not 1 or 10; then either
// ta_tick_ms not 10, 100 or 1000, or (both allowed) ta_tick_ms not greater
// than t_tick_ms. An empty list means valid.
std::vector<ValidationError> validate_timer_config(std::uint32_t t_tick_ms,
                                                   std::uint32_t ta_tick_ms);

}  // namespace velkac
