// The tick rules: T may be 1 or 10 ms, TA 10, 100 or 1000 ms.
#include "velkac/project/timer_tick.hpp"

namespace velkac {

// Collects errors instead of stopping at the first, T before TA, so a caller that takes only the
// front reports T.
std::vector<ValidationError> validate_timer_config(std::uint32_t t_tick_ms,
                                                   std::uint32_t ta_tick_ms) {
  std::vector<ValidationError> errors;
  const bool t_allowed = t_tick_ms == 1 || t_tick_ms == 10;
  const bool ta_allowed = ta_tick_ms == 10 || ta_tick_ms == 100 || ta_tick_ms == 1000;
  if (!t_allowed) {
    errors.emplace_back(ValidationError::TimerValueNotAllowed{"t_tick_ms", t_tick_ms, "1, 10"});
  }
  if (!ta_allowed) {
    errors.emplace_back(
        ValidationError::TimerValueNotAllowed{"ta_tick_ms", ta_tick_ms, "10, 100, 1000"});
  } else if (t_allowed && ta_tick_ms <= t_tick_ms) {
    // Of the allowed pairs only T = 10 with TA = 10 gets here, since 1 is below each allowed TA.
    errors.emplace_back(ValidationError::TimerTickOrder{ta_tick_ms, t_tick_ms});
  }
  return errors;
}

}  // namespace velkac
