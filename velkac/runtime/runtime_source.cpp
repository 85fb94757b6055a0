// velka_runtime.cpp: the definitions behind velka_runtime.h for the
// chosen protocol and monitoring port.
#include <velkac/runtime/runtime.hpp>

#include <fmt/format.h>

namespace velkac::runtime {
namespace {

// Writes the text of the runtime's source file: the memory arrays and hidden timer and counter
// state, optional monitoring code, start-up and scan hooks, pulse functions, and finally the box
// helpers. The pieces are appended in dependency order, so state is defined before the functions
// that use it. Array sizes come from the same AreaSizes type as in the header and must be given
// the same values. protocol_name and usart_name supply words for generated comments and do not
// affect the generated code.
std::string_view protocol_name(std::uint8_t kind) {
  switch (kind) {
    case 1: return "modbus";
    case 2: return "cnet";
    default: return "mc";
  }
}

std::string_view usart_name(MonitorPort port) {
  switch (port) {
    case MonitorPort::Serial: return "USART0";
    case MonitorPort::Serial1: return "USART1";
    case MonitorPort::Serial2: return "USART2";
    case MonitorPort::Serial3: return "USART3";
  }
  // Matches the fallback of monitor_port_object, so the comment and the port that is opened stay
  // in step.
  return "USART0";
}

}  // namespace

std::string emit_runtime_source(const SourceOptions& options) {
  const AreaSizes& n = options.counts;
  // Decides only whether a comment naming the protocol is written; the storage arrays are emitted
  // in either case.
  const bool core_owns = protocol_owns_memory(options.protocol_kind);
  std::string out;
  out.reserve(32768);
  out += "// VELKA Studio 2 — runtime implementation\n";
  out += "//\n";
  out += "// 자동 생성 파일. 모든 보드와 프로젝트에 공통이며 메모리 영역 크기만 보드의 memory_defaults 에서 온다.\n";
  out += "\n#include \"velka_runtime.h\"\n\n";

  out += "// 지역 메모리 영역 (정적 저장소, 자동으로 0 초기화). 코어는 이 접두사들을 선언하지 않으므로\n";
  out += "// 런타임이 선언하고 정의한다.\n";
  out += fmt::format("uint8_t P[{}];\n", n.p);
  out += fmt::format("int16_t C[{}];\n", n.c);
  out += fmt::format("int16_t T[{}];\n\n", n.t);

  out += "// 타이머 숨은 상태 (크기 t_count). _t_done: 완료 비트 (DT 는 시작 번호). _t_last_ms: 누적 기준 millis().\n";
  out += "// _t_prev_input: TPL/TMON 상승 엣지용 이전 스캔 입력. 엣지 메모리처럼 0 초기화, 코어가 선언하지 않는 지역 상태.\n";
  out += fmt::format("uint8_t _t_done[{}];\n", n.t);
  // This array and _t_prev_input are not declared in the header, so code that uses them has to
  // come later in the same file.
  out += fmt::format("unsigned long _t_last_ms[{}];\n", n.t);
  out += fmt::format("uint8_t _t_prev_input[{}];\n\n", n.t);

  out += "// 카운터 숨은 상태 (크기: 설정한 c_count, 사용 중인 핀이 늘린 C 워드는 카운터가 아니다).\n";
  out += "// _c_done: 완료 비트 (DC 는 시작 번호).\n";
  out += "// _c_prev_up, _c_prev_down: 상승 엣지 검출용 이전 스캔 입력. 카운터는 시간과 무관하며 엣지만 센다.\n";
  out += fmt::format("uint8_t _c_done[{}];\n", n.counter_count());
  out += fmt::format("uint8_t _c_prev_up[{}];\n", n.counter_count());
  out += fmt::format("uint8_t _c_prev_down[{}];\n\n", n.counter_count());

  out += "// M/D/R 저장 공간: 프로젝트 메모리 설정 크기의 정적 배열 (자동으로 0 초기화).\n";
  out += "// 코어의 포인터 M, D, R 은 정적 초기값으로 이 배열을 가리키므로 velka_runtime_begin() 전에도 유효하다.\n";
  out += "// 메모리 이름 (D0 등) 은 원소의 참조이며 링크 때 원소 주소로 풀려 RAM 을 차지하지 않는다.\n";
  if (core_owns) {
    out += fmt::format("// 활성 프로토콜: {}. 프로토콜 객체도 이 배열을 쓴다 (빌드당 통신 프로토콜 하나).\n",
                       protocol_name(options.protocol_kind));
  }
  out += emit_memory_storage(n);
  out += "\n";
  out += "// 보드 라이브러리의 프로토콜 객체가 쓰는 영역 크기 (16비트로 제한).\n";
  // The sizes are handed over as uint16_t. Without the limit, 70000 would arrive as 4464; with it,
  // 65535 is reported while the array keeps its full size.
  auto clamp = [](std::uint32_t v) { return v > 65535u ? 65535u : v; };
  out += "bool velka_plc_memory_sizes(uint16_t* m_count, uint16_t* d_count, uint16_t* r_count) {\n";
  out += fmt::format("    *m_count = {}u;\n    *d_count = {}u;\n    *r_count = {}u;\n", clamp(n.m), clamp(n.d),
                     clamp(n.r));
  out += "    return true;\n}\n\n";

  // Has to come before velka_runtime_begin, which assigns the static variable _mon_last_ms defined
  // in this text.
  if (options.monitoring.enabled) out += emit_monitoring_firmware(n, options.monitoring) + "\n";

  out += "void velka_runtime_begin() {\n";
  out += "    // 중복 호출 방지: 두 번째 호출부터는 아무것도 하지 않으므로 타이머 기준점과 포트를 다시 초기화하지 않는다.\n";
  out += "    static bool _velka_begun = false;\n";
  out += "    if (_velka_begun) { return; }\n";
  out += "    _velka_begun = true;\n";
  out += "    // M/D/R 과 P/C/T 는 0 으로 초기화된 정적 배열이다. 할당은 없다.\n";
  out += "    // 타이머 누적 기준점: 부팅 후 첫 스캔에 엉뚱한 시간이 누적되지 않게 한다.\n";
  // The doubled braces are fmt's escape for a literal brace in the output.
  out += fmt::format("    for (uint32_t _i = 0; _i < {}u; _i++) {{ _t_last_ms[_i] = millis(); }}\n", n.t);
  out += "    // 카운터 숨은 상태는 초기화가 필요 없다 (0 이 정확한 초기 상태: 카운트 0, 미완료).\n";
  if (options.monitoring.enabled) {
    const std::string_view port = monitor_port_object(options.monitoring.port);
    out += fmt::format("    // 모니터링 포트의 하드웨어 시리얼 ({}) 과 보레이트는 런타임이 소유한다.\n",
                       usart_name(options.monitoring.port));
    out += fmt::format("    {}.begin({}UL);\n", port, options.monitoring_baud);
    // Starts the period at this moment, so the first frame goes out no sooner than one full period
    // after start-up.
    out += "    _mon_last_ms = millis();\n";
  }
  out += "}\n\n";

  if (options.scan_pulse) {
    out += "// 원샷 펄스 기준: velka_scan_begin 이 millis() 를 잡고 velka_scan_end 가 이전 값으로 옮긴다.\n";
    out += "static unsigned long _scan_now_ms = 0;\n";
    out += "static unsigned long _scan_prev_ms = 0;\n\n";
    out += "void velka_scan_begin() {\n    _scan_now_ms = millis();\n}\n\n";
    out += "void velka_scan_end() {\n    _scan_prev_ms = _scan_now_ms;\n}\n\n";
  } else {
    // The header declares both hooks whatever the options are, so they are defined here with empty
    // bodies to keep callers linking.
    out += "void velka_scan_begin() {\n    // 특수 릴레이와 스캔 카운터용으로 남겨 둔 훅.\n}\n\n";
    out += "void velka_scan_end() {\n    // 엣지 비트용으로 남겨 둔 훅.\n}\n\n";
  }

  out += "bool freq_pulse(unsigned long period_ms) {\n";
  // Has to stand before the modulo, which would otherwise divide by zero.
  out += "    if (period_ms == 0) { return false; }\n";
  // For a period of 1000, millis() at 2500 gives phase 500 and true, and 3200 gives 1200 and
  // false. The clock is read on each call, so two calls in one scan can differ.
  out += "    unsigned long phase = millis() % (period_ms * 2UL);\n";
  out += "    return phase < period_ms;\n";
  out += "}\n";
  if (options.scan_pulse) {
    out += "\nbool scan_pulse(unsigned long period_ms) {\n";
    out += "    if (period_ms == 0) { return false; }\n";
    // Compares the interval numbers of this scan and the previous one. With a period of 10, going
    // from 1009 to 1011 compares 101 with 100 and is true; from 1011 to 1014 both are 101 and it
    // is false. A scan that crosses several boundaries still gives one pulse. Calls belong between
    // velka_scan_begin and velka_scan_end, because after the latter both times are equal.
    out += "    return (_scan_now_ms / period_ms) != (_scan_prev_ms / period_ms);\n";
    out += "}\n";
  }
  out += "\n";
  out += emit_timer_helpers(options.t_tick_ms, options.ta_tick_ms, options.timer_memory_preset);
  out += emit_counter_helpers();
  return out;
}

}  // namespace velkac::runtime
