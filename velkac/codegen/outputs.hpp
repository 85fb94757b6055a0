// The box statements the rung emitters assemble around a condition; the
// timer and counter boxes and resets are public (the ladder validator
// lowers them cell by cell).
#pragma once

#include <string_view>

#include <velkac/codegen/boxes.hpp>
#include <velkac/codegen/ladder.hpp>

namespace velkac {

CgResult<CoilTarget> lower_set_reset_box(std::string_view code, Pos cell,
                                         const RungEmitContext& context);

}  // namespace velkac
