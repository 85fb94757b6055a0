// The whole ladder_generated.h: file head, forward declarations, inserted
// extern blocks, edge slots, set-up and scan frames of two ladders.
#include <gtest/gtest.h>

#include <random>

#include <velkac/codegen/ladder.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

// The input holds only the addresses of board and ladders, so both must outlive the
// emit_ladder_header() call that reads them. Callers pass named objects for this reason; a
// temporary vector would be gone before an input kept in a variable is used. Monitoring, kept
// declarations, names and module pins stay at their defaults until a test sets them.
LadderHeaderInput base_input(const Board& board, const std::vector<Ladder>& ladders) {
  LadderHeaderInput in;
  in.project_name = "demo";
  in.board = &board;
  in.ladders = &ladders;
  in.sizes = test::test_sizes();
  return in;
}

// Declared ahead so that Layout can use the long text defined at the end of the file. Both
// declarations must stay in the same unnamed namespace with the same type, or they would name
// different objects.
extern const char* const kExpectedHeader;

TEST(CodegenHeader, Layout) {
  const Board board = test::test_board();
  // A space parts two cells and an underscore stands for a space inside a code, so F:CTD_C4_7 is
  // one cell. The two edge cells lie in different ladders on purpose: U:M1 takes slot 0 and D:M4
  // slot 1, so the expected _e_prev has two entries, numbered across the whole header.
  std::vector<Ladder> ladders{
      {"Main", test::ladder_cells({"A:P0 U:M1 O:P8", "A:M2 X:T3", "A:ready S:M3", "F:CTD_C4_7"})},
      {"Aux", test::ladder_cells({"D:M4 F:D0_=_myfn(D1)"})}};
  LadderHeaderInput in = base_input(board, ladders);
  // In the expected text this shows up as velka_monitoring_emit() at the end of Main; Aux gets no
  // such call.
  in.monitoring = true;
  in.kept_declarations = {"int myfn(int v);"};
  // The contact A:ready and this entry must agree on the name. The rung then reads the bare
  // variable, as in if (ready), and extern_decl appears word for word in the block of globals.
  ArduinoGlobal ready;
  ready.name = "ready";
  ready.ctype = "bool";
  ready.cls = GlobalClass::Bit;
  ready.extern_decl = "extern bool ready;";
  in.names.globals = ArduinoGlobalsReport{{ready}, {}, {}};
  auto text = emit_ladder_header(in);
  ASSERT_TRUE(text.has_value()) << to_string(text.error());
  EXPECT_EQ(*text, kExpectedHeader);
}

// The shift helpers are defined once, before the first function, in a
// header whose cells shift by a count from memory, in any ladder, a contact
// included; a header whose shifts all keep C's own form has none.
TEST(CodegenHeader, ShiftHelpersOnlyWhereCalled) {
  const Board board = test::test_board();
  struct Case {
    std::vector<Ladder> ladders;
    bool helpers;
  };
  // The first case has its only variable shift in the second ladder, so a check of Main alone
  // would miss it. The second has a shift inside a contact's comparison. The third shifts by the
  // constants 3 and 15 only and must get no helpers.
  const Case cases[] = {
      {{{"Main", test::ladder_cells({"A:M1 O:M2"})}, {"Aux", test::ladder_cells({"F:SHR_D0_D1_D2"})}}, true},
      {{{"Main", test::ladder_cells({"A:D0_<<_D1_>_3 O:M2", "F:SHL_D0_D1_D2"})}}, true},
      {{{"Main", test::ladder_cells({"F:SHL_D0_3_D2", "F:D1_>>=_15"})}}, false},
  };
  for (const Case& c : cases) {
    auto text = emit_ladder_header(base_input(board, c.ladders));
    ASSERT_TRUE(text.has_value()) << to_string(text.error());
    const std::size_t at = text->find("inline auto velka_shl(T x, N n)");
    EXPECT_EQ(at != std::string::npos, c.helpers) << *text;
    // Without helpers, at is npos, and the position checks below would mean nothing.
    if (!c.helpers) continue;
    // Searching from at + 1 skips the first definition, so any hit would be a second one.
    EXPECT_EQ(text->find("inline auto velka_shl(", at + 1), std::string::npos);
    // Both helpers come as a pair: the first case shifts only right and the second only left, yet
    // each must contain velka_shl and velka_shr.
    EXPECT_NE(text->find("inline auto velka_shr(T x, N n)"), std::string::npos);
    // The first match of this prefix is MainSetup, the earliest function of the first ladder.
    EXPECT_LT(at, text->find("inline void Main"));
  }
}

struct HeaderErrorCase {
  std::vector<std::string> rows;
  std::string expected;
};

TEST(CodegenHeader, Errors) {
  const Board board = test::test_board();
  // In the fourth case each row is fine alone; the error comes from CTU and CTD sharing counter
  // C5. In the last, a valid first row precedes the bad M9999, so rows after the first must be
  // checked too.
  const HeaderErrorCase cases[] = {
      {{"A:P12 O:M1"}, "disabled-pin"},     // pin Y4 has usepin off
      {{"A:M1 O:P40"}, "unknown-pin"},      // P40 is no pin of the board
      {{"U:D7 O:M1"}, "expression"},        // word without a bit on an edge
      {{"F:CTU_C5_5", "F:CTD_C5_5"}, "func-expr"},
      {{"A:M1 O:M2", "A:M1 O:M9999"}, "expression"},
  };
  for (const HeaderErrorCase& c : cases) {
    std::vector<Ladder> ladders{{"Main", test::ladder_cells(c.rows)}};
    auto text = emit_ladder_header(base_input(board, ladders));
    ASSERT_FALSE(text.has_value()) << c.rows.front();
    EXPECT_EQ(compile_error_code(text.error()), c.expected) << c.rows.front() << ": " << to_string(text.error());
  }
  // A module pin outside its area.
  std::vector<Ladder> ladders{{"Main", test::ladder_cells({"A:M1 O:M2"})}};
  LadderHeaderInput in = base_input(board, ladders);
  // The ladder itself is valid, so the error can come only from this pin: D500 lies above the
  // limit of 200.
  in.module_pins.push_back(test::make_pin("AI0", "0", LdArea::D, 500, PinDirection::IN, PinKind::ANALOG));
  auto text = emit_ladder_header(in);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(to_string(text.error()).find("module pin AI0 ldindex D500 is out of memory range (allowed 0..200)") !=
                std::string::npos,
            true)
      << to_string(text.error());
}

// Cells of any kind with hostile codes end in a header or an error.
TEST(CodegenHeader, HostileCodesNeverCrash) {
  const Board board = test::test_board();
  // The numbers sit at the edges of integer types: 4294967295 is the largest unsigned 32-bit
  // value, 2147483648 is one past the signed maximum, and the longest ones overflow 64 bits. The
  // bytes ff fe are not valid UTF-8.
  const std::vector<std::string> codes = {
      "", " ", "@", "@F", "@99999999999999999999999", "M4294967295", "DD2147483648", "WM268435456",
      "BM4294967295.7", "D4294967295.15", "T4294967295", "C4294967295", "GMOV D0 D1 4294967295",
      "GMOV D190 D0 D1", "FMOV - D0 3", "ROL D0 99999999999 D1", "ROL -99999999999999999999 1 D0",
      "D0 = 99999999999999999999999999999999999999999", "((((((((((D0", "D0 = DW()", "CTUD C1 X Y 5",
      "TON T0 99999999999999999999ms", "TON DT0 1h", "SET", "RST a b", "\xff\xfe", "M1 + +", "x.99999999999",
      "WM1 += D0", "DM0.40 = 1", "R0.1", "D0 = 1 / 0", "DIV D0 0 D1", "JMP L1", "MCS 1", "MCSCLR 1"};
  const CellKind kinds[] = {CellKind::ContactA, CellKind::ContactB, CellKind::RisingEdge, CellKind::FallingEdge,
                            CellKind::OutCoil,  CellKind::SetCoil,  CellKind::ResetCoil, CellKind::Func};
  // The fixed seed and plain remainders give the same cells on every platform, so a failing round
  // can be repeated. Adding a code to the list changes the choices in all rounds.
  std::mt19937 rng(7);
  int headers = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<LadderCell> cells;
    for (std::uint32_t r = 0; r < 3; ++r)
      for (std::uint32_t c = 0; c < 3; ++c) {
        // About a third of the positions stay empty, which gives rungs with gaps and rows without
        // a first cell.
        if (rng() % 3 == 0) continue;
        LadderCell cell = test::cell(r, c, kinds[rng() % 8]);
        // Seven cells in eight get a listed code. Half of the rest get a pending name instead, and
        // the others keep what test::cell() made.
        if (rng() % 8) cell.code = codes[rng() % codes.size()];
        else if (rng() % 2) cell.pending = "Pump";
        cell.link_to_below = rng() % 4 == 0;
        cells.push_back(cell);
      }
    std::vector<Ladder> ladders{{"Main", cells}};
    auto text = emit_ladder_header(base_input(board, ladders));
    if (text) ++headers;
  }
  EXPECT_GE(headers, 0);
}

// The form of expected selects the check: a leading "ERR " means the exact error text, a leading
// comment the complete set-up lines, an empty string no lines, and anything else a fragment to be
// found.
struct PwmCase {
  std::string chip;
  std::uint8_t timer;
  std::uint16_t top;
  std::uint16_t prescaler;
  std::vector<std::string> pins;
  std::string expected;  // the set-up lines, or the pwm-timer error text
};

TEST(CodegenHeader, PwmTimers) {
  // The 500.00Hz in the first case is f_cpu / (prescaler * (top + 1)) = 16000000 / (8 * 4000). The
  // next two cases pin down the clock-select bits for 1024 and 64, and the one after them a
  // divider that is refused.
  const PwmCase cases[] = {
      {"atmega2560", 4, 3999, 8, {"6", "7"},
       "    // TIMER4 16bit PWM — C88 (AO0, arduino_pin=6), C89 (AO1, arduino_pin=7)\n"
       "    // Fast PWM(WGM 14), TOP=ICR4=3999, 분주비=8 → 500.00Hz (보드 파일 [[pwm_timers]])\n"
       "    // 코어 init()의 8비트 설정을 멈추고 모드와 TOP을 정한 뒤 타이머를 다시 시작한다.\n"
       "    // 비교 출력(COM) 비트는 핀마다 analogWrite()가 켠다.\n"
       "    TCCR4B = 0;\n    TCCR4A = (uint8_t)((TCCR4A & ~_BV(WGM40)) | _BV(WGM41));\n    TCNT4 = 0;\n"
       "    ICR4 = 3999u;\n    TCCR4B = (uint8_t)(_BV(WGM43) | _BV(WGM42) | _BV(CS41));\n"},
      {"atmega2560", 4, 65535, 1024, {"6"}, "_BV(CS42) | _BV(CS40)"},
      {"atmega2560", 4, 3999, 64, {"6"}, "_BV(CS41) | _BV(CS40)"},
      {"atmega2560", 4, 3999, 32, {"6"}, "ERR TIMER4 has invalid prescaler 32"},
      {"atmega2560", 1, 3999, 8, {"6"}, "ERR pin 6 is not an output-compare pin of TIMER1"},
      {"atmega2560", 2, 3999, 8, {"6"}, "ERR TIMER2 is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5)"},
      {"atmega2560", 4, 3999, 8, {"9"}, ""},  // no used pin: nothing
  };
  for (const PwmCase& c : cases) {
    Board board;
    board.board.id = "pwm";
    board.mcu.chip = c.chip;
    board.mcu.f_cpu = 16000000;
    // The board has just pins 6 and 7, so a timer listing only pin 9 drives nothing in use.
    board.pins.push_back(test::make_pin("AO0", "6", LdArea::C, 88, PinDirection::OUT, PinKind::ANALOG));
    board.pins.push_back(test::make_pin("AO1", "7", LdArea::C, 89, PinDirection::OUT, PinKind::ANALOG));
    board.pwm_timers.push_back(PwmTimer{c.timer, c.top, c.prescaler, c.pins});
    std::vector<Ladder> ladders{{"Main", test::ladder_cells({"A:M0 O:M1"})}};
    auto text = emit_ladder_header(base_input(board, ladders));
    if (c.expected.starts_with("ERR ")) {
      ASSERT_FALSE(text.has_value());
      const auto* e = text.error().get_if<CompileError::PwmTimerSetup>();
      ASSERT_NE(e, nullptr) << to_string(text.error());
      EXPECT_EQ(e->error, c.expected.substr(4));
      continue;
    }
    ASSERT_TRUE(text.has_value()) << to_string(text.error());
    // The slice runs from the end of the pin comment to the blank line before
    // velka_runtime_begin(). As the first case compares it exactly, analog outputs must add no
    // pinMode line here.
    const std::size_t start = text->find("무관).\n") + std::string("무관).\n").size();
    const std::size_t end = text->find("\n    velka_runtime_begin();");
    const std::string lines = text->substr(start, end - start);
    if (c.expected.empty()) EXPECT_EQ(lines, "") << c.timer;
    else if (c.expected.starts_with("    //")) EXPECT_EQ(lines, c.expected);
    else EXPECT_NE(lines.find(c.expected), std::string::npos) << lines;
  }
}

// The comparison is exact, so any change in the emitter's wording, spacing or order must be
// repeated here, including the final newline. Edge slots are saved after the last rung: when M1
// goes from 0 to 1, rung 0 still sees slot 0 as 0 and fires, and the next scan sees 1 and does
// not. Pin set-up, pin reads and writes, and the scan begin and end calls belong to the first
// ladder alone. P12 is missing because its usepin is off.
const char* const kExpectedHeader = R"(// VELKA Studio 2 — generated ladder code
// Project: demo
// Board:   plc2560 (ATmega2560)
//
// 이 파일은 자동으로 생성됩니다. 직접 수정하지 마십시오.

#ifndef VELKA_LADDER_GENERATED_H
#define VELKA_LADDER_GENERATED_H

#include <Arduino.h>
#include "velka_runtime.h"
#include "board_pins.h"
#include "symbols_generated.h"

// Auto-generated forward declarations for box-function calls.
int myfn(int v);

// 타이머 리셋 코일이 옮기는 누적 기준점 (velka_runtime.cpp 소유).
extern unsigned long _t_last_ms[];

// Arduino global variables used by the ladder (defined in the .ino code).
extern bool ready;

// 엣지 검출 상태 (RisingEdge / FallingEdge 셀).
// 엣지 셀마다 한 슬롯: 이전 스캔의 입력 값을 담는다.
// 배열은 0으로 초기화되므로 시작 시 이전 상태는 OFF이며,
// 시작할 때 이미 켜진 입력은 첫 스캔에서 상승 엣지를 한 번 낸다.
// 이 헤더는 스케치의 메인 파일 하나만 포함하므로 static으로 둔다.
static uint8_t _e_prev[2];

// === Main ===
inline void MainSetup() {
    // 사용 핀 초기화: usepin이 켜진 모든 핀 (셀 참조 여부와 무관).
    // P0 (X0, arduino_pin=22)
    pinMode(22, INPUT);
    // P1 (X1, arduino_pin=23)
    pinMode(23, INPUT);
    // P2 (X2, arduino_pin=24)
    pinMode(24, INPUT);
    // P3 (X3, arduino_pin=25)
    pinMode(25, INPUT);
    // P8 (Y0, arduino_pin=30)
    pinMode(30, OUTPUT);
    // P9 (Y1, arduino_pin=31)
    pinMode(31, OUTPUT);
    // P10 (Y2, arduino_pin=32)
    pinMode(32, OUTPUT);
    // P11 (Y3, arduino_pin=33)
    pinMode(33, OUTPUT);

    velka_runtime_begin();
    // CTD 부팅 초기화: 첫 스캔 전에 프리셋을 적재한다.
    C[4] = 7; _c_done[4] = 0;
}

// 스캔 한 주기를 실행한다. 사용자 메인 스케치의 loop()에서 호출한다.
inline void Main() {
    velka_scan_begin();
    velka_write_recv();

    // 입력 핀 -> 메모리 (스캔 시작 동기화, I/O 이미지 테이블).
    // P0 (X0, arduino_pin=22)
    P[0] = digitalRead(22);
    // P1 (X1, arduino_pin=23)
    P[1] = digitalRead(23);
    // P2 (X2, arduino_pin=24)
    P[2] = digitalRead(24);
    // P3 (X3, arduino_pin=25)
    P[3] = digitalRead(25);
    // C20 (AI0, arduino_pin=A0)
    C[20] = analogRead(A0);

    // Rung 0 (row=0, col=0..2)
    P[8] = P[0] != 0 && M[1] && !_e_prev[0] ? HIGH : LOW;

    // Rung 1 (row=1, col=0..1)
    if (M[2]) { T[3] = 0; _t_done[3] = 0; _t_last_ms[3] = millis(); }

    // Rung 2 (row=2, col=0..1)
    if (ready) { M[3] = HIGH; }

    // Rung 3 (row=3, col=0..0)
    ladder_ctd(4, true, 7);

    // 엣지 검출 상태 갱신 (매 스캔, 조건 없음).
    _e_prev[0] = M[1] ? 1 : 0;

    // 메모리 -> 출력 핀 (스캔 끝 동기화, I/O 이미지 테이블).
    // P8 (Y0, arduino_pin=30)
    digitalWrite(30, P[8]);
    // P9 (Y1, arduino_pin=31)
    digitalWrite(31, P[9]);
    // P10 (Y2, arduino_pin=32)
    digitalWrite(32, P[10]);
    // P11 (Y3, arduino_pin=33)
    digitalWrite(33, P[11]);

    velka_scan_end();
    velka_monitoring_emit();
}

// === Aux ===
inline void AuxSetup() {
    // `Aux` 추가 설정 훅: 핀과 런타임은 첫 래더의 설정 함수가 초기화한다.
}

// 스캔 한 주기를 실행한다. 사용자 메인 스케치의 loop()에서 호출한다.
inline void Aux() {

    // Rung 0 (row=0, col=0..1)
    if (!M[4] && _e_prev[1]) { D[0] = myfn(D[1]); }

    // 엣지 검출 상태 갱신 (매 스캔, 조건 없음).
    _e_prev[1] = M[4] ? 1 : 0;
}

#endif // VELKA_LADDER_GENERATED_H
)";

}  // namespace
}  // namespace velkac
