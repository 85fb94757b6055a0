/*
 * Checks validate_timer_config against pairs of tick values, comparing the complete ordered list
 * of violations, with those for t before those for ta.
 */
#include <gtest/gtest.h>

#include <vector>

#include <velkac/project/timer_tick.hpp>

namespace velkac {
namespace {

using V = ValidationError;

TEST(TimerTick, Rules) {
  struct Row {
    std::uint32_t t;
    std::uint32_t ta;
    std::vector<ValidationError> expected;
  };
  const V::TimerValueNotAllowed t5{"t_tick_ms", 5, "1, 10"};
  // The order check needs two allowed values: 0 and 0 gives two value errors but no
  // TimerTickOrder. Among allowed pairs only 10 and 10 breaks it.
  const Row rows[] = {
      {1, 10, {}},
      {1, 1000, {}},
      {10, 100, {}},
      {10, 10, {V::TimerTickOrder{10, 10}}},
      {5, 10, {t5}},
      {5, 7, {t5, V::TimerValueNotAllowed{"ta_tick_ms", 7, "10, 100, 1000"}}},
      {10, 20, {V::TimerValueNotAllowed{"ta_tick_ms", 20, "10, 100, 1000"}}},
      {0, 0, {V::TimerValueNotAllowed{"t_tick_ms", 0, "1, 10"},
              V::TimerValueNotAllowed{"ta_tick_ms", 0, "10, 100, 1000"}}},
      {4294967295u, 100, {V::TimerValueNotAllowed{"t_tick_ms", 4294967295u, "1, 10"}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(validate_timer_config(row.t, row.ta), row.expected) << row.t << " " << row.ta;
  }
}

}  // namespace
}  // namespace velkac
