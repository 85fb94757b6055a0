// The PLC words that hold unsigned values: the LD addresses of analog and
// pulse pins in use, in D, C or T.
#pragma once

#include <vector>

#include <velkac/parser/operand.hpp>
#include <velkac/project/pin.hpp>

namespace velkac {

// One unit per pin with `usepin` set, kind ANALOG or PULSE and an LD
// address in D, C or T; sorted by area (D, C, T), then index, without
// repeats. The pins' direction is the caller's choice.
std::vector<MemoryUnit> collect_unsigned_word_addresses(const std::vector<Pin>& pins);

}  // namespace velkac
