// The box statements the rung emitters assemble around a condition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <velkac/codegen/ladder.hpp>

namespace velkac {

// "if (gated) { reset }" for a timer target; none when the code is no
// timer target.
CgResult<std::optional<std::string>> lower_timer_reset(std::string_view code, std::string_view gated,
                                                       const MemorySizes& sizes, Pos cell);
CgResult<std::optional<std::string>> lower_counter_reset(std::string_view code,
                                                         std::string_view gated,
                                                         const MemorySizes& sizes,
                                                         const CounterTable* counters, Pos cell);
CgResult<std::string> lower_timer_call(std::string_view code, Pos cell, std::string_view input,
                                       const RungEmitContext& context);
CgResult<std::string> lower_counter_call(std::string_view code, Pos cell, std::string_view input,
                                         const RungEmitContext& context);
CgResult<CoilTarget> lower_set_reset_box(std::string_view code, Pos cell,
                                         const RungEmitContext& context);

}  // namespace velkac
