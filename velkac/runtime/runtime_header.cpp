// velka_runtime.h: the memory areas and their macros, the scan hooks, the
// timer and counter helpers and the protocol declarations the options ask for.
#include <velkac/runtime/runtime.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace velkac::runtime {

// Writes the text of the runtime header and, separately, the definitions behind its M, D and R
// names. emit_runtime_header declares the arrays first, then a name for each element, then the
// hooks and box functions, with options switching some declarations on. emit_memory_storage
// produces the matching definitions for the source file. Both take types and array names from
// kStorageAreas and sizes from storage_count, so the two generated files agree as long as they are
// given the same counts. protocol_owns_memory is a plain range test on the protocol kind, true for
// 1 to 3.
bool protocol_owns_memory(std::uint8_t protocol_kind) {
  return protocol_kind >= 1 && protocol_kind <= 3;
}

// Five kinds, two ticks and two widths make 20 rows, and the header declares the functions in this
// order. The first flag is true for the "ta" names; the last one is wide and selects a 32-bit
// preset. If a row were removed without lowering the array size, the last element would be
// value-initialised with no name and the header loop would still visit it.
const std::array<TimerHelper, 20> kTimerHelpers = {{
    {"ladder_ton", TimerKind::Ton, false, false},     {"ladder_ton_dt", TimerKind::Ton, false, true},
    {"ladder_taon", TimerKind::Ton, true, false},     {"ladder_taon_dt", TimerKind::Ton, true, true},
    {"ladder_toff", TimerKind::Toff, false, false},   {"ladder_toff_dt", TimerKind::Toff, false, true},
    {"ladder_taoff", TimerKind::Toff, true, false},   {"ladder_taoff_dt", TimerKind::Toff, true, true},
    {"ladder_tpl", TimerKind::Tpl, false, false},     {"ladder_tpl_dt", TimerKind::Tpl, false, true},
    {"ladder_tapl", TimerKind::Tpl, true, false},     {"ladder_tapl_dt", TimerKind::Tpl, true, true},
    {"ladder_tmon", TimerKind::Tmon, false, false},   {"ladder_tmon_dt", TimerKind::Tmon, false, true},
    {"ladder_tamon", TimerKind::Tmon, true, false},   {"ladder_tamon_dt", TimerKind::Tmon, true, true},
    {"ladder_tmr", TimerKind::Tmr, false, false},     {"ladder_tmr_dt", TimerKind::Tmr, false, true},
    {"ladder_tamr", TimerKind::Tmr, true, false},     {"ladder_tamr_dt", TimerKind::Tmr, true, true},
}};

// The kind decides the parameter list and the last flag the preset width. The header loops over
// this table twice, the second time adding "_mem" to the name, as in ladder_ctu_dc_mem.
const std::array<CounterHelper, 6> kCounterHelpers = {{
    {"ladder_ctu", CounterKind::Ctu, false},
    {"ladder_ctu_dc", CounterKind::Ctu, true},
    {"ladder_ctd", CounterKind::Ctd, false},
    {"ladder_ctd_dc", CounterKind::Ctd, true},
    {"ladder_ctud", CounterKind::Ctud, false},
    {"ladder_ctud_dc", CounterKind::Ctud, true},
}};

namespace {

// A wide box keeps its count in two 16-bit words, idx and idx+1, so its preset needs 32 bits as
// well.
std::string_view preset_type(bool wide) { return wide ? "uint32_t" : "uint16_t"; }

// Whether the name of the area's element is written.
using NameFilter = std::function<bool(char letter, std::uint32_t index)>;

// Appends the decimal digits without creating a temporary string, which matters in loops over
// thousands of names. The largest 32-bit value has 10 digits, so the 16-byte buffer cannot be too
// small and the error result of to_chars need not be checked. to_chars writes no terminator, hence
// the explicit length.
void append_index(std::string& out, std::uint32_t i) {
  char digits[16];
  out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, i).ptr - digits));
}

// "#define M5 M[5]" and so on: the names for C tabs.
void append_macros(std::string& out, char letter, std::uint32_t count, const NameFilter& keep) {
  // The preprocessor matches whole tokens, so the macro for M1 leaves M10 alone and the names can
  // be written in any order.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!keep(letter, i)) continue;
    out += "#define ";
    out += letter;
    append_index(out, i);
    out += ' ';
    out += letter;
    out += '[';
    append_index(out, i);
    out += "]\n";
  }
}

// The same names in C++: each is left out where a header read earlier
// defined it as a macro of its own.
void append_guarded(std::string& out, char letter, std::uint32_t i, std::string_view declaration) {
  // The declaration must end with a line break of its own, because #endif is appended directly and
  // has to start a line. Without the guard, an earlier "#define D5 19" would turn the declaration
  // of D5 into "extern int16_t& 19;".
  out += "#ifndef ";
  out += letter;
  append_index(out, i);
  out += '\n';
  out += declaration;
  out += "#endif\n";
}

// P, C and T are arrays of the runtime: a reference to the element,
// resolved by the compiler and linker ("static constexpr uint8_t& P0 = P[0];",
// of this file only).
void append_references(std::string& out, char letter, std::string_view type, std::uint32_t count,
                       const NameFilter& keep) {
  // One buffer is reused for all names, so its memory is normally allocated just for the first
  // few.
  std::string line;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!keep(letter, i)) continue;
    // static gives each translation unit its own reference, so including the header in many tabs
    // does not define a name twice. constexpr needs the array to be declared beforehand and the
    // index to lie within its bound, which is why the header prints the extern arrays first, with
    // the same counts.
    line.assign("static constexpr ");
    line += type;
    line += "& ";
    line += letter;
    append_index(line, i);
    line += " = ";
    line += letter;
    line += '[';
    append_index(line, i);
    line += "];\n";
    append_guarded(out, letter, i, line);
  }
}

// M, D and R live in the runtime's storage arrays; their names are
// references declared here and defined once, in velka_runtime.cpp
// ("extern int16_t& D5;"). A declaration without its initialiser is what
// keeps a header of thousands of names cheap for every tab that includes
// it; the link-time optimiser resolves each reference to its element, so
// no name takes memory on the board.
void append_extern_references(std::string& out, char letter, std::string_view type, std::uint32_t count,
                              const NameFilter& keep) {
  std::string line;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!keep(letter, i)) continue;
    // extern is what allows a reference without an initialiser. Its type has to match the
    // definition that emit_memory_storage writes for the same name.
    line.assign("extern ");
    line += type;
    line += "& ";
    line += letter;
    append_index(line, i);
    line += ";\n";
    append_guarded(out, letter, i, line);
  }
}

// One area reached through a pointer: letter is both the pointer's name and the prefix of the
// element names, and storage is the array they refer to.
struct StorageArea {
  char letter;
  std::string_view type;
  std::string_view storage;
};

// Read by the header and the storage emitter alike. The header also passes the types of M, D and R
// as literals to append_extern_references, so a type changed here must be changed there too.
constexpr std::array<StorageArea, 3> kStorageAreas = {{
    {'M', "bool", "velka_m_storage"},
    {'D', "int16_t", "velka_d_storage"},
    {'R', "float", "velka_r_storage"},
}};

// Any letter other than M or D gets the R count, so a new row in kStorageAreas needs its own
// branch here.
std::uint32_t storage_count(const AreaSizes& n, char letter) {
  return letter == 'M' ? n.m : letter == 'D' ? n.d : n.r;
}

}  // namespace

// The order of the output matters: Arduino.h comes first because it declares the pointers M, D and
// R, and the array declarations precede the references that are bound to them.
std::string emit_runtime_header(const HeaderOptions& options) {
  const AreaSizes& n = options.counts;
  std::string out;
  // Only a capacity estimate; a poor guess costs reallocations and does not change the text. The
  // cast makes the sum run in size_t.
  out.reserve(8192 + 96u * (static_cast<std::size_t>(n.p) + n.m + n.d + n.c + n.t + n.r));
  out += "// VELKA Studio 2 — runtime support\n";
  out += "//\n";
  out += "// 자동 생성 파일. 보드의 memory_defaults 로 크기가 정해지는 P/C/T 배열 외에는\n";
  out += "// 모든 보드와 프로젝트에 같은 런타임이며, M/D/R 은 보드 코어의 Arduino.h 와 공유한다.\n";
  out += "\n";
  out += "#ifndef VELKA_RUNTIME_H\n#define VELKA_RUNTIME_H\n\n";
  out += "#include <Arduino.h>\n#include <stdint.h>\n\n";

  out += "// PLC 메모리 영역. 크기는 보드의 memory_defaults (또는 프로젝트 설정) 에서 온다.\n";
  out += "// 셀 코드의 P0, M5, D0, C0, T0, R0 같은 주소는 아래 변수의 같은 번호 원소를 가리킨다.\n";
  out += "// 핀에 묶인 주소는 매 스캔 시작에 핀 읽기 템플릿으로 동기화된다.\n";
  out += "// 코어는 P, C, T 를 선언하지 않으므로\n";
  out += "// 런타임이 지역 배열로 소유한다.\n";
  out += fmt::format("extern uint8_t P[{}];\n", n.p);
  out += fmt::format("extern int16_t C[{}];\n", n.c);
  out += fmt::format("extern int16_t T[{}];\n", n.t);
  // Uses counter_count(), not n.c, and must match the size emit_runtime_source gives the array.
  out += fmt::format("extern uint8_t _c_done[{}];\n", n.counter_count());
  out += fmt::format("extern uint8_t _t_done[{}];\n", n.t);
  out += "\n";

  out += "// M/D/R 의 포인터는 보드 코어의 Arduino.h 가 선언한다:\n";
  out += "//   extern bool* M; extern int16_t* D; extern float* R;\n";
  out += "// 여기서 다시 선언하면 충돌하는 선언이 된다.\n";
  out += "// 저장 공간은 런타임 소스가 정의하는 0 초기화 정적 배열이며, 포인터는 처음부터 이 배열을 가리킨다.\n";
  out += "// 프로토콜 객체도 같은 배열을 쓴다 (velka_plc_memory_sizes).\n";
  for (const StorageArea& area : kStorageAreas) {
    out += fmt::format("extern {} {}[{}];\n", area.type, area.storage, storage_count(n, area.letter));
  }
  out += "\n";

  out += "// 네이티브 메모리 이름 (D0 는 D[0]).\n";
  out += "// 사용자 코드가 D[0] 대신 D0, R49 처럼 쓸 수 있게 한다.\n";
  out += "// 여섯 영역 × 유효 개수만큼 정의한다.\n";
  out += "// C++ 에서는 언어의 이름이라 라이브러리의 템플릿 인자, 멤버, 열거자, 매개변수 이름을 바꾸지 않으며,\n";
  out += "// 앞서 읽은 헤더가 같은 이름을 매크로로 정의했으면 그 뜻을 남긴다. C 탭에는 매크로로 정의한다.\n";
  // Decides by whole name: "D5" in left_out drops D5 and keeps D50. The empty list is tested first
  // so that the usual large loops build no strings. The same filter serves the C++ and the C
  // branch, so both kinds of tab see the same set of names.
  const NameFilter keep = [&](char letter, std::uint32_t index) {
    if (options.left_out.empty()) return true;
    std::string name(1, letter);
    append_index(name, index);
    return std::find(options.left_out.begin(), options.left_out.end(), name) == options.left_out.end();
  };
  out += "#ifdef __cplusplus\n";
  out += "namespace velka_memory {\n";
  append_references(out, 'P', "uint8_t", n.p, keep);
  append_extern_references(out, 'M', "bool", n.m, keep);
  append_extern_references(out, 'D', "int16_t", n.d, keep);
  append_references(out, 'C', "int16_t", n.c, keep);
  append_references(out, 'T', "int16_t", n.t, keep);
  append_extern_references(out, 'R', "float", n.r, keep);
  out += "}  // namespace velka_memory\n";
  // Lets tabs write D0 without a prefix, while a local variable or parameter called D0 still hides
  // the memory name, which a macro would not permit.
  out += "using namespace velka_memory;\n";
  out += "#else\n";
  append_macros(out, 'P', n.p, keep);
  append_macros(out, 'M', n.m, keep);
  append_macros(out, 'D', n.d, keep);
  append_macros(out, 'C', n.c, keep);
  append_macros(out, 'T', n.t, keep);
  append_macros(out, 'R', n.r, keep);
  out += "#endif\n";
  out += "\n";

  out += "// 런타임 초기화. 래더 설정 함수 끝에서 호출된다.\n";
  out += "void velka_runtime_begin();\n\n";
  out += "// 스캔 한 주기의 시작. 특수 릴레이 @F*, @S*, @ON, @OFF, @BEGIN 등을 갱신한다.\n";
  out += "void velka_scan_begin();\n\n";
  out += "// 스캔 한 주기의 끝. 엣지 검출용 이전 값 비트를 갱신한다.\n";
  out += "void velka_scan_end();\n\n";
  out += "// @F<period_ms> 특수 릴레이의 현재 값: period_ms 동안 1, 다음 period_ms 동안 0 (한 주기 2 × period_ms).\n";
  out += "// 예: freq_pulse(1000) 은 @F1000, 1초 켜짐 1초 꺼짐.\n";
  out += "bool freq_pulse(unsigned long period_ms);\n\n";
  // The source emitter defines scan_pulse under its own option of the same name. If the two
  // differ, a call in a tab fails at link time or finds no declaration.
  if (options.scan_pulse) {
    out += "// 원샷 @<ms> 릴레이의 현재 값: ms 밀리초의 절대 경계를 넘는 한 스캔에서만 1.\n";
    out += "// 예: scan_pulse(10) 은 @10, 10ms 마다 한 스캔 동안 켜진다.\n";
    out += "bool scan_pulse(unsigned long period_ms);\n\n";
  }
  if (options.monitoring) {
    out += "// 래더 온라인 모니터링 스냅샷 송신. 첫 래더 스캔 끝에서 호출된다.\n";
    out += "void velka_monitoring_emit();\n\n";
    out += "// 메모리 쓰기 명령 수신. 첫 래더 스캔 시작에서 호출된다.\n";
    out += "void velka_write_recv();\n\n";
  }

  out += "// 타이머 박스 함수. 완료 비트, 누적 기준점, 이전 입력은 런타임 소스가 소유하는\n";
  out += "// 숨은 배열 (크기 t_count) 에 있다. 경과 카운트는 T[idx] 에 저장된다\n";
  out += "// (32비트 DT 타이머는 T[idx] 와 T[idx+1], 리틀 엔디언).\n";
  out += "// idx 는 T 번호, input 은 렁 전원, preset 은 완료 카운트 (실제 시간 = preset × 틱 ms).\n";
  out += fmt::format("// 다섯 종류 × 두 틱 (T {}ms, TA {}ms) × 두 폭 (T 16비트, DT 32비트) = 20개.\n",
                     options.t_tick_ms, options.ta_tick_ms);
  out += "// 완료 비트는 T<n> 의 ContactA 가 읽고 ResetCoil 이 지운다.\n";
  for (const TimerHelper& h : kTimerHelpers)
    out += fmt::format("void {}(uint32_t idx, bool input, {} preset);\n", h.name, preset_type(h.wide));
  out += "\n";

  out += "// 카운터 박스 함수. 완료 비트와 이전 입력은 런타임 소스가 소유하는 숨은 배열\n";
  out += "// (크기 c_count) 에 있다. 카운트는 C[idx] 에 저장된다 (DC: C[idx] 와 C[idx+1], 리틀 엔디언).\n";
  out += "// CTU/CTD 는 (idx, input, preset), CTUD 는 (idx, enable, up, down, preset).\n";
  out += "// 카운터는 시간과 무관하며 엣지만 센다. 세 종류 × 두 폭 = 6개.\n";
  out += "// 완료 비트는 C<n> 의 ContactA 가 읽는다.\n";
  for (const CounterHelper& h : kCounterHelpers) {
    // An up/down counter has an enable and two count inputs in place of the single input, so it
    // needs a signature of its own.
    if (h.kind == CounterKind::Ctud)
      out += fmt::format("void {}(uint32_t idx, bool enable, bool up, bool down, {} preset);\n", h.name,
                         preset_type(h.wide));
    else
      out += fmt::format("void {}(uint32_t idx, bool input, {} preset);\n", h.name, preset_type(h.wide));
  }
  if (options.counter_memory_preset) {
    out += "\n";
    out += "// 카운터 메모리 프리셋 헬퍼. 프리셋이 메모리인 카운터만 쓴다.\n";
    out += "// 값 0 은 완료되지 않는다.\n";
    out += "// CTD 는 리셋과 시작 때만 프리셋을 읽으므로 프리셋 인자가 없다.\n";
    for (const CounterHelper& h : kCounterHelpers) {
      // The down counter's variant takes no preset, so the code that calls these helpers must
      // leave the argument out for that kind.
      switch (h.kind) {
        case CounterKind::Ctu:
          out += fmt::format("void {}_mem(uint32_t idx, bool input, {} preset);\n", h.name, preset_type(h.wide));
          break;
        case CounterKind::Ctd:
          out += fmt::format("void {}_mem(uint32_t idx, bool input);\n", h.name);
          break;
        case CounterKind::Ctud:
          out += fmt::format("void {}_mem(uint32_t idx, bool enable, bool up, bool down, {} preset);\n", h.name,
                             preset_type(h.wide));
          break;
      }
    }
  }
  // Closes the include guard, so it has to remain the last thing written; declarations added to
  // the header belong above it.
  out += "\n#endif // VELKA_RUNTIME_H\n";
  return out;
}

// Writes arrays, then pointers, then references, since each later group names the arrays in its
// initialisers. Those initialisers are constant expressions, so M, D, R and the element names are
// bound before any constructor of a global object runs.
std::string emit_memory_storage(const AreaSizes& n) {
  std::string out;
  out.reserve(64 + 48u * (static_cast<std::size_t>(n.m) + n.d + n.r));
  for (const StorageArea& area : kStorageAreas) {
    out += fmt::format("{} {}[{}];\n", area.type, area.storage, storage_count(n, area.letter));
  }
  for (const StorageArea& area : kStorageAreas) {
    out += fmt::format("{}* {} = {};\n", area.type, area.letter, area.storage);
  }
  // Must be the namespace the header uses for its extern references; otherwise the names would be
  // declared in one place and defined in another, and linking would fail.
  out += "namespace velka_memory {\n";
  std::string line;
  for (const StorageArea& area : kStorageAreas) {
    const std::uint32_t count = storage_count(n, area.letter);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Gives lines such as "int16_t& D5 = velka_d_storage[5];". No name filter applies here, so a
      // name left out of the header still gets its definition unless a macro of that name exists.
      line.assign(area.type);
      line += "& ";
      line += area.letter;
      append_index(line, i);
      line += " = ";
      line += area.storage;
      line += '[';
      append_index(line, i);
      line += "];\n";
      append_guarded(out, area.letter, i, line);
    }
  }
  out += "}  // namespace velka_memory\n";
  return out;
}

// Searches from the end, so an earlier occurrence of the same text is passed over. The result is
// the offset of the marker's first byte, or nullopt when the header does not contain it.
std::optional<std::size_t> find_runtime_header_endif(std::string_view header) {
  const std::size_t at = header.rfind(kRuntimeHeaderEndif);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace velkac::runtime
