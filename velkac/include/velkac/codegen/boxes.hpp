// The box lowerings of the ladder code emitter that the ladder validator
// runs cell by cell: timer and counter boxes (with their presets) and the
// timer and counter resets of ResetCoil cells.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <velkac/codegen/ladder.hpp>

namespace velkac {

// "if (gated) { reset }" for a timer target; none when the code is no
// timer target.
CgResult<std::optional<std::string>> lower_timer_reset(std::string_view code, std::string_view gated,
                                                       const AreaSizes& sizes, Pos cell);
// The same for a counter target, loading a CTD counter's preset.
CgResult<std::optional<std::string>> lower_counter_reset(std::string_view code,
                                                         std::string_view gated,
                                                         const AreaSizes& sizes,
                                                         const CounterTable* counters, Pos cell);
// The call of a timer or counter box, its preset read and range-checked.
CgResult<std::string> lower_timer_call(std::string_view code, Pos cell, std::string_view input,
                                       const RungEmitContext& context);
CgResult<std::string> lower_counter_call(std::string_view code, Pos cell, std::string_view input,
                                         const RungEmitContext& context);

}  // namespace velkac
