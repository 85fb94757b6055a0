// Option-module analog input pieces of ladder_generated.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <velkac/project/pin.hpp>

namespace velkac {

// Module slots (channel / 4) of the input module pins of the kind, sorted
// and without duplicates.
std::vector<std::uint8_t> collect_module_slots(const std::vector<Pin>& module_pins, PinKind kind);
std::string x_module_state();
std::string x_module_priming(const std::vector<std::uint8_t>& slots);
std::string x_round_robin(const std::vector<std::uint8_t>& slots, const std::vector<Pin>& module_pins);
std::string pt100_scan(const std::vector<std::uint8_t>& slots, const std::vector<Pin>& module_pins);

}  // namespace velkac
