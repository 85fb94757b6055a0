// Timer and counter box helpers of velka_runtime.cpp.
#include <velkac/runtime/runtime.hpp>

#include <fmt/format.h>

namespace velkac::runtime {
namespace {

// The text ends up in a comment of the generated helper, so editing it does not change how a timer
// behaves.
std::string_view timer_description(TimerKind kind) {
  switch (kind) {
    case TimerKind::Ton: return "온 딜레이: 입력이 켜진 동안 세고, 꺼지면 0 으로 리셋, 프리셋에서 완료";
    case TimerKind::Toff: return "오프 딜레이: 입력이 꺼진 뒤 프리셋이 지나면 완료 비트가 꺼진다";
    case TimerKind::Tpl: return "펄스: 입력 상승 엣지에 출력 켜짐, 입력 꺼짐 또는 프리셋 중 먼저 오는 때 꺼짐";
    case TimerKind::Tmon: return "모노스테이블: 상승 엣지에 출력 켜짐, 입력과 무관하게 프리셋 동안 유지";
    case TimerKind::Tmr: return "적산: 입력이 꺼진 동안 경과 값을 유지하고 다시 켜지면 이어서 센다";
  }
  return "";
}

std::string_view counter_description(CounterKind kind) {
  switch (kind) {
    case CounterKind::Ctu: return "업 카운터: 상승 엣지마다 +1, 카운트 = 프리셋에서 완료 후 계속 세며 상한에서 포화";
    case CounterKind::Ctd: return "다운 카운터: 리셋이 프리셋을 적재, 상승 엣지마다 -1, 0 에서 완료, 0 에서 포화";
    case CounterKind::Ctud: return "업다운 카운터: up +1, down -1, enable 게이트, 양 끝에서 포화";
  }
  return "";
}

// Load of the value (16-bit or the word pair) into `cnt`.
std::string load_text(char area, bool wide) {
  // The cast through uint16_t stops sign extension: a stored -1 loads as 65535, not as 4294967295.
  if (!wide) return fmt::format("    uint32_t cnt = (uint32_t)(uint16_t){}[idx];\n", area);
  // The low word comes first, so the words 1 and 2 load as 1 + 2 * 65536 = 131073.
  return fmt::format(
      "    uint32_t cnt = (uint32_t)(uint16_t){0}[idx] | ((uint32_t)(uint16_t){0}[idx + 1] << 16);\n", area);
}

// Inverse of load_text with the same word order. The bodies change just the local cnt, so this
// text must follow them or the new count is lost.
std::string store_text(char area, bool wide) {
  if (!wide) return fmt::format("    {}[idx] = (int16_t)(uint16_t)(cnt & 0xFFFFu);\n", area);
  return fmt::format(
      "    {0}[idx] = (int16_t)(uint16_t)(cnt & 0xFFFFu);\n"
      "    {0}[idx + 1] = (int16_t)(uint16_t)((cnt >> 16) & 0xFFFFu);\n",
      area);
}

// The catch-up step: credit min(whole ticks elapsed, pst - cnt) and move the
// base point by exactly the ticks credited. `in` is the indentation.
std::string catch_up_text(std::uint32_t tick_ms, bool timer_memory_preset, std::string_view in) {
  std::string out;
  // Both forms reach the same cnt and base point. The division takes one step however large the
  // backlog is, while the loop below takes one pass per credited tick.
  if (tick_ms == 1 || timer_memory_preset) {
    // With a 1 ms tick no elapsed test is needed, since due is simply 0 when no time has passed.
    // The other form tests first and so skips the division on scans without a whole tick.
    if (tick_ms == 1)
      out += fmt::format("{}if (cnt < pst) {{\n", in);
    else
      out += fmt::format("{}if (cnt < pst && (unsigned long)(now - _t_last_ms[idx]) >= tick_ms) {{\n", in);
    // Unsigned subtraction keeps the elapsed time right when millis() wraps to 0. With a 100 ms
    // tick and 250 ms elapsed, due is 2.
    out += fmt::format("{}    unsigned long due = (unsigned long)(now - _t_last_ms[idx]) / tick_ms;\n", in);
    // The enclosing cnt < pst keeps pst - cnt from wrapping. At cnt 98, pst 100 and due 5, only 2
    // ticks are credited.
    out += fmt::format("{}    if (due > (unsigned long)(pst - cnt)) {{ due = (unsigned long)(pst - cnt); }}\n", in);
    out += fmt::format("{}    cnt += (uint32_t)due;\n", in);
    // Moving the base to now instead would lose the remainder: of 250 ms at a 100 ms tick, 200 are
    // consumed and 50 count towards the next scan.
    out += fmt::format("{}    _t_last_ms[idx] += due * tick_ms;\n", in);
    out += fmt::format("{}}}\n", in);
  } else {
    out += fmt::format("{}while ((unsigned long)(now - _t_last_ms[idx]) >= tick_ms && cnt < pst) {{\n", in);
    out += fmt::format("{}    cnt++;\n", in);
    out += fmt::format("{}    _t_last_ms[idx] += tick_ms;\n", in);
    out += fmt::format("{}}}\n", in);
  }
  return out;
}

// The caller's text must already have declared cnt, pst, now and tick_ms. The catch-up text goes
// into the branch in which the timer runs, ahead of the completion test, so a preset reached in
// this scan takes effect in this scan.
std::string timer_body(TimerKind kind, const std::string& catch_up_inner) {
  std::string out;
  switch (kind) {
    case TimerKind::Ton:
      out += "    if (input) {\n" + catch_up_inner;
      out += "        if (cnt >= pst) { _t_done[idx] = 1; }\n";
      out += "    } else {\n";
      // Each scan with the input off moves the base to now, so the delay is measured from the last
      // such scan and idle time is not credited.
      out += "        cnt = 0;\n        _t_done[idx] = 0;\n        _t_last_ms[idx] = now;\n    }\n";
      break;
    case TimerKind::Toff:
      out += "    if (input) {\n";
      // While the input is on, the done bit is held and the count kept at 0; the delay therefore
      // starts from the last scan with the input on.
      out += "        cnt = 0;\n        _t_done[idx] = 1;\n        _t_last_ms[idx] = now;\n";
      out += "    } else {\n" + catch_up_inner;
      out += "        if (cnt >= pst) { _t_done[idx] = 0; }\n    }\n";
      break;
    case TimerKind::Tpl:
      out += "    if (input && !_t_prev_input[idx]) {\n";
      out += "        _t_done[idx] = 1;\n        cnt = 0;\n        _t_last_ms[idx] = now;\n    }\n";
      out += "    if (_t_done[idx]) {\n" + catch_up_inner;
      // The pulse ends on whichever comes first. With preset 0 it ends in the scan that started
      // it, because 0 >= 0 already holds.
      out += "        if (!input || cnt >= pst) { _t_done[idx] = 0; }\n    }\n";
      out += "    _t_prev_input[idx] = input ? 1 : 0;\n";
      break;
    case TimerKind::Tmon:
      // The test of the done bit ignores a new edge during a running pulse, so the pulse is
      // neither restarted nor lengthened.
      out += "    if (input && !_t_prev_input[idx] && !_t_done[idx]) {\n";
      out += "        _t_done[idx] = 1;\n        cnt = 0;\n        _t_last_ms[idx] = now;\n    }\n";
      out += "    if (_t_done[idx]) {\n" + catch_up_inner;
      out += "        if (cnt >= pst) { _t_done[idx] = 0; }\n    }\n";
      // Stored on every scan, even during the pulse. An input still held when the pulse ends is
      // then no new edge and starts nothing.
      out += "    _t_prev_input[idx] = input ? 1 : 0;\n";
      break;
    case TimerKind::Tmr:
      out += "    if (input) {\n" + catch_up_inner;
      out += "        if (cnt >= pst) { _t_done[idx] = 1; }\n";
      // Neither cnt nor the done bit is cleared here, so the accumulated value survives an off
      // input. Moving the base keeps the off time out of the total.
      out += "    } else {\n        _t_last_ms[idx] = now;\n    }\n";
      break;
  }
  return out;
}

std::string counter_params(CounterKind kind, bool wide, bool memory) {
  const std::string_view type = wide ? "uint32_t" : "uint16_t";
  switch (kind) {
    case CounterKind::Ctu: return fmt::format("uint32_t idx, bool input, {} preset", type);
    case CounterKind::Ctd:
      // The down counter counts towards 0 and needs no preset for that; the memory form therefore
      // drops the argument, and callers must pass two arguments instead of three.
      if (memory) return "uint32_t idx, bool input";
      return fmt::format("uint32_t idx, bool input, {} preset", type);
    case CounterKind::Ctud: return fmt::format("uint32_t idx, bool enable, bool up, bool down, {} preset", type);
  }
  return {};
}

// Both widths count in a 32-bit cnt, so the 16-bit form needs its own ceiling: without it 65535
// would step to 65536, whose low word is stored as 0.
std::string counter_limits(bool wide) {
  if (!wide) return "    uint32_t pst = (uint32_t)preset;\n    const uint32_t CNT_MAX = 65535u;\n";
  return "    uint32_t pst = preset;\n    const uint32_t CNT_MAX = 4294967295u;\n";
}

// The kind body; `done_test` is the completion condition.
std::string counter_body(CounterKind kind, std::string_view done_test) {
  std::string out;
  switch (kind) {
    case CounterKind::Ctu:
      out += "    bool rising = input && !_c_prev_up[idx];\n";
      out += "    if (rising && cnt < CNT_MAX) { cnt++; }\n";
      // The done bit is set but not cleared in this body, and counting goes on past the preset up
      // to CNT_MAX.
      out += fmt::format("    if ({}) {{ _c_done[idx] = 1; }}\n", done_test);
      out += "    _c_prev_up[idx] = input ? 1 : 0;\n";
      break;
    case CounterKind::Ctd:
      // The casts mark both names as used, which avoids compiler warnings, as this kind compares
      // with 0 alone.
      out += "    (void)pst;\n    (void)CNT_MAX;\n";
      out += "    bool rising = input && !_c_prev_down[idx];\n";
      out += "    if (rising && cnt > 0u) { cnt--; }\n";
      // Tested on every call, so a count that is already 0 sets the done bit without any edge.
      out += "    if (cnt == 0u) { _c_done[idx] = 1; }\n";
      out += "    _c_prev_down[idx] = input ? 1 : 0;\n";
      break;
    case CounterKind::Ctud:
      out += "    bool up_rising = up && !_c_prev_up[idx];\n";
      out += "    bool down_rising = down && !_c_prev_down[idx];\n";
      out += "    if (enable) {\n";
      out += "        if (up_rising && !down_rising && cnt < CNT_MAX) { cnt++; }\n";
      out += "        else if (down_rising && !up_rising && cnt > 0u) { cnt--; }\n";
      out += "    }\n";
      out += fmt::format("    if ({}) {{ _c_done[idx] = 1; }}\n", done_test);
      // Both edge memories are updated outside the enable block. An edge that arrives while
      // disabled is used up and is not counted later when enable returns.
      out += "    _c_prev_up[idx] = up ? 1 : 0;\n";
      out += "    _c_prev_down[idx] = down ? 1 : 0;\n";
      break;
  }
  return out;
}

}  // namespace

std::string emit_timer_helpers(std::uint32_t t_tick_ms, std::uint32_t ta_tick_ms, bool timer_memory_preset) {
  std::string out;
  out += "// ==== 타이머 박스 함수 헬퍼 ====\n";
  out += "// 다섯 종류 × 두 틱 × 두 폭 = 20개. 경과 값 (카운트) 은 대상 T 워드에 저장된다\n";
  out += "// (DT 는 두 워드, 리틀 엔디언). _t_last_ms 기준점으로 스캔 사이의 여러 틱을\n";
  out += "// 결정적으로 따라잡는다.\n";
  for (const TimerHelper& h : kTimerHelpers) {
    const std::uint32_t tick = h.ta_tick ? ta_tick_ms : t_tick_ms;
    out += "\n";
    out += fmt::format("void {}(uint32_t idx, bool input, {} preset) {{\n", h.name, h.wide ? "uint32_t" : "uint16_t");
    out += fmt::format("    // {}: {}. 틱 {}ms 당 1 카운트, {}비트.\n", h.name, timer_description(h.kind), tick,
                       h.wide ? 32 : 16);
    out += fmt::format("    const unsigned long tick_ms = {}UL;\n", tick);
    out += "    unsigned long now = millis();\n";
    out += load_text('T', h.wide);
    out += h.wide ? "    uint32_t pst = preset;\n" : "    uint32_t pst = (uint32_t)preset;\n";
    // Eight spaces match the depth of the branch that timer_body wraps around this text.
    out += timer_body(h.kind, catch_up_text(tick, timer_memory_preset, "        "));
    out += store_text('T', h.wide);
    out += "}\n";
  }
  return out;
}

std::string emit_counter_helpers() {
  std::string out;
  out += "\n// ==== 카운터 박스 함수 헬퍼 ====\n";
  out += "// 세 종류 × 두 폭 (C 16비트, DC 32비트) = 6개. 카운트는 대상 C 워드에 저장된다\n";
  out += "// (DC 는 두 워드, 리틀 엔디언). 카운터는 시간과 무관하며 상승 엣지만 센다.\n";
  out += "// CTUD 의 up 과 down 이 같은 스캔에 함께 오르면 둘 다 무시한다 (순변화 0, IEC 61131-3 과 같다).\n";
  for (const CounterHelper& h : kCounterHelpers) {
    out += "\n";
    out += fmt::format("void {}({}) {{\n", h.name, counter_params(h.kind, h.wide, false));
    out += fmt::format("    // {}: {}. {}비트.\n", h.name, counter_description(h.kind), h.wide ? 32 : 16);
    out += load_text('C', h.wide);
    out += counter_limits(h.wide);
    // With this test a preset of 0 is complete at once, even at count 0; the memory form adds a
    // condition against that.
    out += counter_body(h.kind, "cnt >= pst");
    out += store_text('C', h.wide);
    out += "}\n";
  }
  return out;
}

std::string emit_counter_memory_preset_helpers() {
  std::string out;
  out += "\n// ==== 카운터 메모리 프리셋 헬퍼 ====\n";
  out += "// 프리셋이 메모리인 카운터만 이 헬퍼를 쓴다. 값 0 은 완료되지 않으므로, 조작 패널이\n";
  out += "// 값을 쓰기 전에 전원이 들어온 보드는 출력을 켜지 않는다. 상수 프리셋은 위 헬퍼를 그대로 쓴다.\n";
  out += "// CTD 는 리셋과 시작 때만 프리셋을 읽으므로 프리셋 인자가 없다.\n";
  for (const CounterHelper& h : kCounterHelpers) {
    out += "\n";
    out += fmt::format("void {}_mem({}) {{\n", h.name, counter_params(h.kind, h.wide, true));
    out += fmt::format("    // {}_mem: 메모리 프리셋 {}. {}비트.\n", h.name, counter_description(h.kind),
                       h.wide ? 32 : 16);
    out += load_text('C', h.wide);
    // Built here and not by counter_body, whose text for this kind names pst and CNT_MAX; without
    // a preset argument neither is declared.
    if (h.kind == CounterKind::Ctd) {
      out += "    bool rising = input && !_c_prev_down[idx];\n";
      out += "    if (rising && cnt > 0u) {\n";
      out += "        cnt--;\n";
      // Set only on the step from 1 to 0. A count that was 0 from the start leaves the done bit
      // alone, unlike in the constant-preset helper.
      out += "        if (cnt == 0u) { _c_done[idx] = 1; }\n";
      out += "    }\n";
      out += "    _c_prev_down[idx] = input ? 1 : 0;\n";
    } else {
      out += counter_limits(h.wide);
      out += counter_body(h.kind, "pst != 0u && cnt >= pst");
    }
    out += store_text('C', h.wide);
    out += "}\n";
  }
  return out;
}

}  // namespace velkac::runtime
