// Timer presets under a tick change: each preset classified, the plan of
// what can be rescaled, and its JSON reply.
#include "velkac/hal/timer_plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <support/language.hpp>
#include <support/text.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/project/timer_tick.hpp>
#include <velkac/project/validation_error.hpp>

namespace velkac {

namespace {

using Kind = TimerPresetClass::Kind;

// Empty text is not a number, so it must be refused before all_of, which is true for an empty
// range.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the first of the errors is reported. An empty result means the pair of ticks is accepted.
std::optional<std::string> first_tick_error(std::uint32_t t, std::uint32_t ta, support::Language language) {
  const auto errors = validate_timer_config(t, ta);
  if (errors.empty()) return std::nullopt;
  return localize_validation_error(errors.front(), language);
}

}  // namespace

// Anything that is not a complete, valid timer box yields the default result, which the planner
// skips as NotTimer. The mnemonic picks the tick base, the target decides the width, and the first
// character of the preset decides how it is read.
TimerPresetClass classify_timer_preset(std::string_view code, const NameContext& context) {
  const auto timer = timer_kind_from_mnemonic(first_code_word(code));
  if (!timer) return {};
  const auto words = code_words(code);
  if (words.size() != 3) return {};
  const auto target = parse_timer_target(words[0], words[1]);
  if (!target) return {};
  TimerPresetClass out;
  out.tick = timer->second;
  // A DT target counts in 32 bits and a T target in 16, so "TON T0 70000" is rejected while "TON
  // DT0 70000" is accepted.
  out.maximum = target->wide ? 4294967295u : 65535u;
  const std::string_view preset = words[2];
  if (all_digits(preset)) {
    const auto value = check_preset_range(words[0], preset, target->wide);
    if (!value) return {};
    out.kind = Kind::Integer;
    out.value = *value;
  } else if (preset.front() >= '0' && preset.front() <= '9') {
    // A leading digit with other characters after it has to be a time: 1m10s gives 70000
    // milliseconds, and 5x fails. The value is in milliseconds here but in ticks for an integer
    // preset.
    const auto millis = parse_time_literal(words[0], preset);
    if (!millis) return {};
    out.kind = Kind::TimeNotation;
    out.value = *millis;
  } else {
    // What does not start with a digit must name a memory operand, directly or through an alias.
    // No value is set, since the text does not tell it.
    if (!check_preset_memory(words[0], preset, context.aliases, false)) return {};
    out.kind = Kind::Memory;
  }
  return out;
}

// Reads the project without changing it: the plan carries copies of the codes and the proposed
// replacements. Either an error or a full plan is returned, never a partial one.
std::expected<TimerTickPlan, std::string> plan_timer_tick_change(const Project& project,
                                                                 const NameContext& context,
                                                                 std::uint32_t t_tick_ms,
                                                                 std::uint32_t ta_tick_ms,
                                                                 std::string_view language) {
  const support::Language lang = support::language_of_code(language);
  // The new ticks are checked before the project's own, so their error wins when both are bad.
  // Passing this check also keeps zero out of the divisions by new_tick below.
  if (auto error = first_tick_error(t_tick_ms, ta_tick_ms, lang)) {
    return std::unexpected(std::move(*error));
  }
  if (auto error = first_tick_error(project.timer.t_tick_ms, project.timer.ta_tick_ms, lang)) {
    return std::unexpected(std::move(*error));
  }

  TimerTickPlan plan;
  for (const Ladder& ladder : project.ladders) {
    // Pointers into the ladder's own cells, valid because the project is not modified while the
    // plan is built.
    std::vector<const LadderCell*> cells;
    for (const LadderCell& cell : ladder.cells) {
      if (cell.type == CellKind::Func && cell.code) cells.push_back(&cell);
    }
    // Findings come out by row, then column, whatever the storage order; cells at the same place
    // keep their stored order.
    std::stable_sort(cells.begin(), cells.end(), [](const LadderCell* a, const LadderCell* b) {
      return a->row != b->row ? a->row < b->row : a->col < b->col;
    });
    for (const LadderCell* cell : cells) {
      const std::string& code = *cell->code;
      const TimerPresetClass preset = classify_timer_preset(code, context);
      if (preset.kind == Kind::NotTimer) continue;
      const bool t_base = preset.tick == TickBase::T;
      const std::uint64_t old_tick = t_base ? project.timer.t_tick_ms : project.timer.ta_tick_ms;
      const std::uint64_t new_tick = t_base ? t_tick_ms : ta_tick_ms;
      // Each timer depends on one base only, so changing T leaves every TA timer out of the plan.
      if (old_tick == new_tick) continue;
      switch (preset.kind) {
        case Kind::Memory:
          plan.memory_presets.push_back({ladder.name, cell->row, cell->col, code});
          break;
        case Kind::TimeNotation: {
          const std::uint64_t ms = preset.value;
          const bool multiple = ms % new_tick == 0;
          // The code states a time, so its text stays as it is. It is an issue only if the new
          // tick cannot express it: at 1000 ms, 1500ms is no multiple and 65536s exceeds the 65535
          // of a 16-bit timer.
          if (multiple && ms / new_tick <= preset.maximum) break;
          plan.time_notation_issues.push_back({ladder.name, cell->row, cell->col, code,
                                               multiple ? "out_of_range" : "not_multiple"});
          break;
        }
        case Kind::Integer: {
          // Zero ticks are zero time at any tick, so there is nothing to rewrite.
          if (preset.value == 0) break;
          // The preset fits 32 bits and a tick 1000, so the product fits 64.
          const std::uint64_t time = preset.value * old_tick;
          // The time must stay the same to the millisecond: from 1 ms to 10 ms, 20 becomes 2, but
          // 15 has no whole count.
          const bool exact = time % new_tick == 0;
          if (exact && time / new_tick <= preset.maximum) {
            // The code up to its last word, the new count, and the blanks
            // that followed the last word.
            const std::string_view last = code_words(code).back();
            // The last word is a view into code, so the pointer difference is its offset.
            // Searching for its text could hit an earlier match, such as the 0 of T0.
            const std::size_t start = static_cast<std::size_t>(last.data() - code.data());
            const std::string new_code = code.substr(0, start) +
                                         fmt::format("{}", time / new_tick) +
                                         code.substr(start + last.size());
            plan.convertible.push_back({ladder.name, cell->row, cell->col, code, new_code});
          } else {
            plan.not_convertible.push_back({ladder.name, cell->row, cell->col, code,
                                            exact ? "out_of_range" : "not_integer"});
          }
          break;
        }
        case Kind::NotTimer: break;
      }
    }
  }
  return plan;
}

nlohmann::ordered_json timer_tick_plan_json(const TimerTickPlan& plan) {
  using Json = nlohmann::ordered_json;
  // Ordered JSON keeps insertion order, so the shared place fields come first in every entry.
  const auto place = [](const auto& item) {
    Json j;
    j["ladder"] = item.ladder;
    j["row"] = item.row;
    j["col"] = item.col;
    return j;
  };
  Json out;
  // Set before the loop so that an empty list appears as [] and the key is not missing.
  out["convertible"] = Json::array();
  for (const auto& item : plan.convertible) {
    Json j = place(item);
    j["old_code"] = item.old_code;
    j["new_code"] = item.new_code;
    out["convertible"].push_back(std::move(j));
  }
  // These two lists have the same entry fields, and the key chooses which one is written.
  for (const auto* key : {"not_convertible", "time_notation_issues"}) {
    const auto& list =
        std::string_view(key) == "not_convertible" ? plan.not_convertible : plan.time_notation_issues;
    out[key] = Json::array();
    for (const auto& item : list) {
      Json j = place(item);
      j["code"] = item.code;
      j["reason"] = item.reason;
      out[key].push_back(std::move(j));
    }
  }
  out["memory_presets"] = Json::array();
  for (const auto& item : plan.memory_presets) {
    Json j = place(item);
    j["code"] = item.code;
    out["memory_presets"].push_back(std::move(j));
  }
  return out;
}

}  // namespace velkac
