// Timer presets under a change of tick length: which integer presets can be
// rescaled to keep their time, which cannot, which time-notation presets no
// longer fit the new tick, and which come from memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <velkac/names/names.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

struct TimerPresetClass {
  enum class Kind : std::uint8_t { NotTimer, Integer, TimeNotation, Memory };
  Kind kind = Kind::NotTimer;
  std::uint64_t value = 0;    // Integer: the count; TimeNotation: milliseconds
  std::uint64_t maximum = 0;  // 65535, or 4294967295 for a DT target
  TickBase tick = TickBase::T;
  friend bool operator==(const TimerPresetClass&, const TimerPresetClass&) = default;
};

// Classifies a timer box "MNEMONIC TARGET PRESET" (exactly three words);
// anything that does not fully read as one is NotTimer. Symbols of the
// context may stand for a memory preset.
TimerPresetClass classify_timer_preset(std::string_view code, const NameContext& context);

struct TimerTickPlan {
  struct Convertible {
    std::string ladder;
    std::uint32_t row = 0, col = 0;
    std::string old_code, new_code;
    friend bool operator==(const Convertible&, const Convertible&) = default;
  };
  struct Issue {  // not_convertible and time_notation_issues
    std::string ladder;
    std::uint32_t row = 0, col = 0;
    std::string code;
    std::string reason;
    friend bool operator==(const Issue&, const Issue&) = default;
  };
  struct MemoryPreset {
    std::string ladder;
    std::uint32_t row = 0, col = 0;
    std::string code;
    friend bool operator==(const MemoryPreset&, const MemoryPreset&) = default;
  };
  std::vector<Convertible> convertible;
  std::vector<Issue> not_convertible;      // "not_integer", "out_of_range"
  std::vector<Issue> time_notation_issues;  // "not_multiple", "out_of_range"
  std::vector<MemoryPreset> memory_presets;
  friend bool operator==(const TimerTickPlan&, const TimerTickPlan&) = default;
};

// The plan for changing the project's ticks to `t_tick_ms` / `ta_tick_ms`,
// or the text of the first tick-rule error (of the new ticks, then of the
// project's current ones) in the language.
std::expected<TimerTickPlan, std::string> plan_timer_tick_change(const Project& project,
                                                                 const NameContext& context,
                                                                 std::uint32_t t_tick_ms,
                                                                 std::uint32_t ta_tick_ms,
                                                                 std::string_view language);

// {"convertible", "not_convertible", "time_notation_issues", "memory_presets"}
nlohmann::ordered_json timer_tick_plan_json(const TimerTickPlan& plan);

}  // namespace velkac
