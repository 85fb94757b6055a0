// The generated timer and counter helpers, compiled on the host against a
// small test runtime (millis() is a variable), checked against their time
// charts. Every chart runs on each catch-up variant the generator writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Helper = std::function<void(uint32_t idx, bool a, bool b, bool c, uint32_t preset)>;

// Apart from the helper map this holds just pointers, so a copy reaches the same arrays, and const
// methods can still change what they point at.
struct TestRuntime {
  uint32_t* now = nullptr;
  int16_t* T = nullptr;
  int16_t* C = nullptr;
  uint8_t* t_done = nullptr;
  uint32_t* t_last = nullptr;
  uint8_t* t_prev = nullptr;
  uint8_t* c_done = nullptr;
  uint8_t* c_prev_up = nullptr;
  uint8_t* c_prev_down = nullptr;
  std::map<std::string, Helper> helpers;

  // Clears eight elements of each array, so the arrays bound here must be at least that long. The
  // tests call it before every run of a chart, since leftover previous-input flags or done bits
  // would hide or invent an edge.
  void reset() const {
    *now = 0;
    std::memset(T, 0, 8 * sizeof(int16_t));
    std::memset(C, 0, 8 * sizeof(int16_t));
    std::memset(t_done, 0, 8);
    std::memset(t_last, 0, 8 * sizeof(uint32_t));
    std::memset(t_prev, 0, 8);
    std::memset(c_done, 0, 8);
    std::memset(c_prev_up, 0, 8);
    std::memset(c_prev_down, 0, 8);
  }
  // Reads one word, or two with the low word first: 0x1170 and 1 give 0x11170, which is 70000. The
  // cast to uint16_t comes first because a stored -1 would otherwise be sign-extended to
  // 4294967295 instead of 65535.
  std::uint32_t value(const int16_t* area, bool wide) const {
    std::uint32_t v = static_cast<std::uint16_t>(area[0]);
    if (wide) v |= static_cast<std::uint32_t>(static_cast<std::uint16_t>(area[1])) << 16;
    return v;
  }
};

}  // namespace

namespace loop_rt {
#include "helper_runtime.inc"  // IWYU pragma: keep
// On AVR boards unsigned long has 32 bits, on many 64-bit hosts 64. With this define the helper
// text computes in 32 bits on the host too, so differences of millis() wrap as on the board. It
// must be undefined straight after the include, or it would change the code that follows.
#define long int
#include "helpers_loop.inc"
#undef long
#include "helper_bind.inc"  // IWYU pragma: keep
}  // namespace loop_rt
namespace tick1_rt {
#include "helper_runtime.inc"  // IWYU pragma: keep
#define long int
#include "helpers_tick1.inc"
#undef long
#include "helper_bind.inc"  // IWYU pragma: keep
}  // namespace tick1_rt
namespace step_rt {
#include "helper_runtime.inc"  // IWYU pragma: keep
#define long int
#include "helpers_step.inc"
#undef long
#include "helper_bind.inc"  // IWYU pragma: keep
}  // namespace step_rt

namespace {

// Each variant has its own namespace and thus its own arrays and clock; bind gives access to that
// set.
struct Variant {
  std::string name;
  unsigned long t_tick;  // tick of the plain timers in this variant
  TestRuntime (*bind)();
};

// GoogleTest finds this by argument-dependent lookup and prints the variant's name instead of its
// raw bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

// Built on first use, so the list does not depend on the order in which static objects are
// initialized.
const std::vector<Variant>& variants() {
  static const std::vector<Variant> all = {
      {"loop", 10, loop_rt::bind}, {"tick1", 1, tick1_rt::bind}, {"step", 10, step_rt::bind}};
  return all;
}

// One scan: the time, the inputs, what the helper leaves behind.
struct TimerStep {
  unsigned long at;  // in ticks x 10 (so 7 is 0.7 ticks)
  bool input;
  std::uint32_t cnt;
  bool done;
  // Expected t_last, the time up to which ticks have been credited; left empty, it is not checked.
  std::optional<unsigned long> base;  // in ticks x 10
};

struct TimerChart {
  std::string name;
  std::string helper;  // plain tick name; "ta" helpers use 100 ms in every variant
  std::uint32_t preset;
  std::vector<TimerStep> steps;
};

class TimerCharts : public ::testing::TestWithParam<Variant> {};

TEST_P(TimerCharts, FollowTheirTimeCharts) {
  // In the first chart the scan at 33 (3.3 ticks) credits 3 and moves the base to 30, keeping 0.3
  // for later. At 61, 3.1 ticks have passed since that base, but only two are missing to the
  // preset, so the count stops at 5 and the base at 50. In the tmr chart the scan with the input
  // off moves the base to 30 without counting, which is why 45 adds just one tick.
  const std::vector<TimerChart> charts = {
      {"ton counts whole ticks, keeps the remainder, done at the preset", "ladder_ton", 5,
       {{0, true, 0, false, 0}, {7, true, 0, false, 0}, {33, true, 3, false, 30}, {61, true, 5, true, 50},
        {200, true, 5, true, 50}, {210, false, 0, false, 210}}},
      {"ton input dropping for one scan resets", "ladder_ton", 5,
       {{0, true, 0, false, {}}, {25, true, 2, false, {}}, {30, false, 0, false, 30}, {45, true, 1, false, 40}}},
      {"tmr keeps its value while off and credits no off time", "ladder_tmr", 5,
       {{0, true, 0, false, {}}, {25, true, 2, false, {}}, {30, false, 2, false, 30}, {45, true, 3, false, 40},
        {75, true, 5, true, 60}, {90, false, 5, true, 90}}},
      {"toff is done while on and clears once the preset elapsed after off", "ladder_toff", 3,
       {{0, true, 0, true, 0}, {10, false, 1, true, {}}, {25, false, 2, true, {}}, {30, false, 3, false, 30},
        {100, false, 3, false, 30}, {105, true, 0, true, 105}}},
      {"tmon holds for the preset and ignores edges in between", "ladder_tmon", 3,
       {{0, true, 0, true, {}}, {10, false, 1, true, {}}, {20, true, 2, true, {}}, {30, false, 3, false, {}},
        {40, true, 0, true, 40}}},
      {"tpl ends at the preset or when the input drops", "ladder_tpl", 3,
       {{0, true, 0, true, {}}, {10, true, 1, true, {}}, {20, false, 2, false, {}}, {30, true, 0, true, 30},
        {60, true, 3, false, 60}, {70, true, 3, false, 60}}},
      {"tpl with preset 0 is never seen on", "ladder_tpl", 0, {{0, true, 0, false, {}}, {10, true, 0, false, {}}}},
      {"ton with preset 0 is done at once", "ladder_ton", 0, {{0, true, 0, true, {}}}},
  };
  const Variant& variant = GetParam();
  const TestRuntime rt = variant.bind();
  for (const TimerChart& chart : charts) {
    for (const bool ta : {false, true}) {
      const unsigned long tick = ta ? 100 : variant.t_tick;
      std::string helper = chart.helper;
      // Inserts the letter behind "ladder_t", so ladder_ton becomes ladder_taon and ladder_tmon
      // becomes ladder_tamon.
      if (ta) helper.insert(std::string("ladder_t").size(), "a");
      for (const bool wide : {false, true}) {
        const std::string name = helper + (wide ? "_dt" : "");
        SCOPED_TRACE(variant.name + ": " + name + ": " + chart.name);
        rt.reset();
        ASSERT_TRUE(rt.helpers.count(name)) << name;
        // The steps depend on the state left by the ones before, so their order matters. Times
        // scale with the tick: 33 is 33 ms at 10 ms, 330 ms at 100 ms and 3 ms at 1 ms, where
        // integer division drops the fraction. Expected bases are scaled the same way.
        for (const TimerStep& step : chart.steps) {
          *rt.now = static_cast<uint32_t>(step.at * tick / 10);
          rt.helpers.at(name)(0, step.input, false, false, chart.preset);
          EXPECT_EQ(rt.value(rt.T, wide), step.cnt) << "at " << *rt.now;
          EXPECT_EQ(rt.t_done[0], step.done ? 1 : 0) << "at " << *rt.now;
          if (step.base) {
            EXPECT_EQ(rt.t_last[0], *step.base * tick / 10) << "at " << *rt.now;
          }
        }
      }
    }
  }
}

TEST_P(TimerCharts, SaturateAndSurviveTheClockWrap) {
  const TestRuntime rt = GetParam().bind();
  const unsigned long tick = GetParam().t_tick;

  rt.reset();  // 16-bit: the preset 65535 is stored as the pattern 0xFFFF
  *rt.now = static_cast<uint32_t>(70000UL * tick);
  // A single call has to catch up 70000 ticks from a base of 0 and stop at the preset instead of
  // wrapping to 4464.
  rt.helpers.at("ladder_ton")(0, true, false, false, 65535);
  EXPECT_EQ(rt.T[0], -1);
  EXPECT_EQ(rt.t_done[0], 1);

  rt.reset();  // 32-bit: 70000 counts over two words, low word first
  *rt.now = static_cast<uint32_t>(70000UL * tick);
  rt.helpers.at("ladder_ton_dt")(0, true, false, false, 100000);
  // 70000 is 0x11170, so the low word holds 0x1170 and the high word 1; the preset of 100000 is
  // not reached yet.
  EXPECT_EQ(static_cast<std::uint16_t>(rt.T[0]), 0x1170);
  EXPECT_EQ(rt.T[1], 1);
  EXPECT_EQ(rt.t_done[0], 0);

  rt.reset();  // the 32-bit wrap of millis() between two scans
  *rt.now = static_cast<uint32_t>(0xFFFFFFFFUL - 2 * tick + 1);
  // The scan with the input off sets the base just before the wrap. With a 10 ms tick that is
  // 4294967276, and the next scan comes at 10; the unsigned difference is still 30 ms, hence 3
  // counts.
  rt.helpers.at("ladder_ton")(0, false, false, false, 10);
  *rt.now = static_cast<uint32_t>(0xFFFFFFFFUL - 2 * tick + 1 + 3 * tick);
  rt.helpers.at("ladder_ton")(0, true, false, false, 10);
  EXPECT_EQ(rt.T[0], 3);
}

// The variant name becomes part of the test name, so it may hold only characters GoogleTest
// accepts there, and no two may be equal.
INSTANTIATE_TEST_SUITE_P(Variants, TimerCharts, ::testing::ValuesIn(variants()),
                         [](const auto& info) { return info.param.name; });

// ---- Counters ---------------------------------------------------------------

struct CounterStep {
  bool a, b, c;  // input, or enable / up / down
  std::uint32_t cnt;
  bool done;
};

// One chart runs unchanged on every helper listed, which holds 16-bit, 32-bit and memory-preset
// forms to the same behavior.
struct CounterChart {
  std::string name;
  std::vector<std::string> helpers;
  std::uint32_t preset;
  std::optional<std::uint32_t> start;  // value loaded before the first call
  std::vector<CounterStep> steps;
};

TEST(CounterHelpers, FollowTheirCharts) {
  const std::uint32_t max16 = 65535, max32 = 4294967295u;
  // A held input counts once, on its rising edge. In the ctud chart simultaneous up and down edges
  // leave the count at 1, and done, once set at 2, stays set while the count falls back to 0. An
  // up input that rose while disabled is remembered as high, so enabling alone counts nothing. The
  // ctd charts start from the loaded value 2, not from the preset 9. Reloaded with 0, plain ctd is
  // done, but the memory form is not.
  const std::vector<CounterChart> charts = {
      {"ctu counts rising edges and is done at the preset, and goes on counting",
       {"ladder_ctu", "ladder_ctu_dc", "ladder_ctu_mem", "ladder_ctu_dc_mem"}, 2, {},
       {{true, 0, 0, 1, false}, {true, 0, 0, 1, false}, {false, 0, 0, 1, false}, {true, 0, 0, 2, true},
        {false, 0, 0, 2, true}, {true, 0, 0, 3, true}}},
      {"ctu with preset 0 is done on its first call", {"ladder_ctu", "ladder_ctu_dc"}, 0, {},
       {{false, 0, 0, 0, true}}},
      {"ctu_mem with preset 0 counts but never completes", {"ladder_ctu_mem", "ladder_ctu_dc_mem"}, 0, {},
       {{true, 0, 0, 1, false}, {false, 0, 0, 1, false}, {true, 0, 0, 2, false}}},
      {"ctu saturates at 65535", {"ladder_ctu", "ladder_ctu_mem"}, max16, max16 - 1,
       {{true, 0, 0, max16, true}, {false, 0, 0, max16, true}, {true, 0, 0, max16, true}}},
      {"ctu_dc saturates at 4294967295", {"ladder_ctu_dc", "ladder_ctu_dc_mem"}, max32, max32 - 1,
       {{true, 0, 0, max32, true}, {false, 0, 0, max32, true}, {true, 0, 0, max32, true}}},
      {"ctd counts down to 0, is done there and stays", {"ladder_ctd", "ladder_ctd_dc", "ladder_ctd_mem",
        "ladder_ctd_dc_mem"}, 9, 2,
       {{true, 0, 0, 1, false}, {false, 0, 0, 1, false}, {true, 0, 0, 0, true}, {false, 0, 0, 0, true},
        {true, 0, 0, 0, true}}},
      {"ctd at 0 is done", {"ladder_ctd", "ladder_ctd_dc"}, 9, 0, {{false, 0, 0, 0, true}}},
      {"ctd_mem reloaded with 0 is not done", {"ladder_ctd_mem", "ladder_ctd_dc_mem"}, 9, 0,
       {{false, 0, 0, 0, false}, {true, 0, 0, 0, false}}},
      {"ctud counts up and down; edges together cancel", {"ladder_ctud", "ladder_ctud_dc", "ladder_ctud_mem",
        "ladder_ctud_dc_mem"}, 2, {},
       {{true, true, false, 1, false}, {true, false, false, 1, false}, {true, true, true, 1, false},
        {true, false, false, 1, false}, {true, true, false, 2, true}, {true, false, true, 1, true},
        {true, false, false, 1, true}, {true, false, true, 0, true}, {true, false, false, 0, true},
        {true, false, true, 0, true}}},
      {"ctud remembers edges while disabled", {"ladder_ctud", "ladder_ctud_dc"}, 5, {},
       {{false, true, false, 0, false}, {true, true, false, 0, false}, {true, false, false, 0, false},
        {true, true, false, 1, false}}},
      {"ctud saturates at the top", {"ladder_ctud"}, max16, max16 - 1,
       {{true, true, false, max16, true}, {true, false, false, max16, true}, {true, true, false, max16, true}}},
  };
  // emit_counter_helpers() takes no tick argument, unlike the timer generator, so one variant is
  // enough here.
  const TestRuntime rt = loop_rt::bind();
  for (const CounterChart& chart : charts) {
    for (const std::string& name : chart.helpers) {
      SCOPED_TRACE(name + ": " + chart.name);
      // The "_dc" in the name marks the helpers that count over two words of C.
      const bool wide = name.find("_dc") != std::string::npos;
      rt.reset();
      if (chart.start) {
        // Splits the start value with the low word first, the reverse of value(): 4294967294
        // becomes 0xFFFE and 0xFFFF, stored as -2 and -1.
        rt.C[0] = static_cast<int16_t>(static_cast<std::uint16_t>(*chart.start & 0xFFFF));
        if (wide) rt.C[1] = static_cast<int16_t>(static_cast<std::uint16_t>(*chart.start >> 16));
      }
      const std::uint32_t preset = wide ? chart.preset : std::min<std::uint32_t>(chart.preset, 65535);
      for (const CounterStep& step : chart.steps) {
        rt.helpers.at(name)(0, step.a, step.b, step.c, preset);
        EXPECT_EQ(rt.value(rt.C, wide), step.cnt);
        EXPECT_EQ(rt.c_done[0], step.done ? 1 : 0);
      }
    }
  }
}

}  // namespace
