/*
 * Checks how timer boxes are sorted by the kind of their preset, and what a change of tick does to
 * them. One test feeds single code lines to the classifier together with a small alias table. The
 * others build a one-ladder project, run the planner on it and compare its whole JSON reply or its
 * error text, so key order and wording are fixed as well.
 */
#include <gtest/gtest.h>

#include <velkac/hal/timer_plan.hpp>

namespace velkac {
namespace {

using Kind = TimerPresetClass::Kind;

// An expected {} is the default result, which the classifier gives for whatever it rejects.
TEST(TimerPlan, ClassifiesPresets) {
  NameContext context;
  // The keys are lower case while one row writes Speed, so that row also shows the lookup ignoring
  // letter case. The other alias stands for M0 and is refused just as M0 itself is.
  context.aliases.emplace("speed", parse_device_address("D7").value());
  context.aliases.emplace("flag", parse_device_address("M0").value());
  const struct {
    const char* code;
    TimerPresetClass expected;
  } cases[] = {
      {"TON T0 100", {Kind::Integer, 100, 65535, TickBase::T}},
      {"TAON DT3 1m10s", {Kind::TimeNotation, 70000, 4294967295u, TickBase::TA}},
      {"TON T0 D5", {Kind::Memory, 0, 65535, TickBase::T}},
      {"TMR T1 Speed", {Kind::Memory, 0, 65535, TickBase::T}},
      {"  TAPL\tT2   5  ", {Kind::Integer, 5, 65535, TickBase::TA}},
      {"TON T0", {}},
      {"TON T0 100 5", {}},
      {"MOV D0 D1", {}},
      {"TON T0 70000", {}},
      {"TON T0 M0", {}},
      {"TON T0 flag", {}},
      {"TON T0 5x", {}},
      {"ton T0 100", {}},
      {"TON D0 100", {}},
      {"TON T0 R0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_timer_preset(c.code, context), c.expected) << c.code;
  }
}

// Each code lands on the row equal to its index in the list, at column 9, so rows in the expected
// JSON can be read off the list positions.
Project project_with(std::uint32_t t, std::uint32_t ta, std::vector<std::string> codes) {
  Project p;
  p.timer = {t, ta};
  Ladder ladder{"main", {}};
  // Stored in reverse so the plan's row order shows.
  for (std::size_t i = codes.size(); i-- > 0;) {
    LadderCell cell;
    cell.row = static_cast<std::uint32_t>(i);
    cell.col = 9;
    cell.type = CellKind::Func;
    cell.code = codes[i];
    ladder.cells.push_back(cell);
  }
  // The text would classify as a timer preset, so it would turn up in the replies if the planner
  // stopped filtering on the cell type.
  LadderCell coil;
  coil.type = CellKind::OutCoil;
  coil.code = "TON T9 100";  // not a Func cell
  ladder.cells.push_back(coil);
  p.ladders.push_back(ladder);
  return p;
}

// From 10 ms to 1 ms, 100 becomes 1000, while 7000 would need 70000, over the 16-bit limit. The TA
// timer keeps its tick, a zero preset needs no rewrite and 2s is 2000 ticks, so none of these
// three is reported.
TEST(TimerPlan, TickChangeTable) {
  const struct {
    const char* what;
    std::uint32_t old_t, old_ta, new_t, new_ta;
    std::vector<std::string> codes;
    const char* json;
  } cases[] = {
      {"T 10 -> 1", 10, 100, 1, 100,
       {"TON T0 100", "TON T0 7000", "TAON T1 5", "TON T0 0", "TON T0 D5", "TON T0 2s"},
       R"({"convertible":[{"ladder":"main","row":0,"col":9,"old_code":"TON T0 100","new_code":"TON T0 1000"}],)"
       R"("not_convertible":[{"ladder":"main","row":1,"col":9,"code":"TON T0 7000","reason":"out_of_range"}],)"
       R"("time_notation_issues":[],)"
       R"("memory_presets":[{"ladder":"main","row":4,"col":9,"code":"TON T0 D5"}]})"},
      {"T 1 -> 10, trailing blanks kept", 1, 100, 10, 100, {"TON T0 15", "TON T0 20  ", "TON DT0 70000"},
       R"({"convertible":[{"ladder":"main","row":1,"col":9,"old_code":"TON T0 20  ","new_code":"TON T0 2  "},)"
       R"({"ladder":"main","row":2,"col":9,"old_code":"TON DT0 70000","new_code":"TON DT0 7000"}],)"
       R"("not_convertible":[{"ladder":"main","row":0,"col":9,"code":"TON T0 15","reason":"not_integer"}],)"
       R"("time_notation_issues":[],"memory_presets":[]})"},
      {"TA 100 -> 1000", 10, 100, 10, 1000, {"TAON T1 1500ms", "TAON T1 2s", "TAON T1 65536s"},
       R"({"convertible":[],"not_convertible":[],)"
       R"("time_notation_issues":[{"ladder":"main","row":0,"col":9,"code":"TAON T1 1500ms","reason":"not_multiple"},)"
       R"({"ladder":"main","row":2,"col":9,"code":"TAON T1 65536s","reason":"out_of_range"}],"memory_presets":[]})"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_timer_tick_change(project_with(c.old_t, c.old_ta, c.codes), {}, c.new_t,
                                             c.new_ta, "en");
    ASSERT_TRUE(plan) << c.what << ": " << plan.error();
    EXPECT_EQ(timer_tick_plan_json(*plan).dump(), c.json) << c.what;
  }
}

TEST(TimerPlan, TickRuleErrorsStopThePlan) {
  const Project ok = project_with(10, 100, {});
  EXPECT_EQ(plan_timer_tick_change(ok, {}, 5, 100, "en").error(),
            "[timer] t_tick_ms = 5 is not allowed (allowed: 1, 10)");
  // Both values are allowed on their own; only the rule between the two ticks fails.
  EXPECT_EQ(plan_timer_tick_change(ok, {}, 10, 10, "ja").error(),
            "[timer] TA* のティック(10ms)は T* のティック(10ms)より大きくなければなりません");
  // An unknown language code falls back to the Korean text.
  EXPECT_EQ(plan_timer_tick_change(ok, {}, 10, 20, "xx").error(),
            "[timer] ta_tick_ms = 20 은(는) 쓸 수 없습니다 — 허용값: 10, 100, 1000");
  // The project's own ticks are checked too.
  const Project bad = project_with(3, 100, {});
  // The new ticks are valid here, so the error can only come from the project.
  EXPECT_EQ(plan_timer_tick_change(bad, {}, 1, 100, "en").error(),
            "[timer] t_tick_ms = 3 is not allowed (allowed: 1, 10)");
}

}  // namespace
}  // namespace velkac
