// EEPROM retention code: the whole section for one full setting, the edge
// cases as tables of lines that must or must not appear, the layout
// signature, and where the header puts the retention calls.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <velkac/codegen/ladder.hpp>
#include <velkac/codegen/retention.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

using A = RetainArea;

// Checks the text of the generated EEPROM retention code by string comparison; none of it is
// compiled or run here. The config helper builds a RetainConfig. The section tests pass it to
// emit_retain_section and compare the result with a full golden text or search it for single
// lines. The header tests wrap it in a LadderHeaderInput and check where emit_ladder_header puts
// the section and its calls, since the order in set-up and scan decides whether restored values
// survive. Two further tests cover the layout signature and the question of which counter words
// are kept.
RetainConfig config(bool option1, bool option2, std::optional<std::uint8_t> pin, std::uint32_t detect_ms,
                    std::vector<RetainEntry> entries) {
  RetainConfig r;
  r.option1 = option1;
  r.option2 = option2;
  r.power_pin = pin;
  r.detect_ms = detect_ms;
  // The vector arrives by value, so it can be moved on; a braced list at the call costs no second
  // copy of the entries.
  r.entries = std::move(entries);
  return r;
}

// The golden text is long and stands at the end of the tests. A const pointer needs an initializer
// unless it is declared extern, so this line lets the first test use the name before its
// definition.
extern const char* const kFullSection;

TEST(RetainSection, FullSettingGolden) {
  // One entry of each storage form. M0..9 is ten bits, packed into 2 bytes at 0..1. D100..103 is
  // four words, 8 bytes at 16..23. T5..5 is a range of one word at 40..41. The final true asks for
  // the velka_retain_loaded flag, which the golden text therefore contains.
  const RetainConfig r = config(true, true, 2, 50, {{A::M, 0, 9, 0}, {A::D, 100, 103, 16}, {A::T, 5, 5, 40}});
  const RetainTexts texts = emit_retain_section(r, true);
  // The comparison covers the whole section, so a change to a space, a generated comment or the
  // order of functions in the emitter has to be made in kFullSection too. The signature 0xD5D28ED2
  // is part of that text and changes with the entries above.
  EXPECT_EQ(texts.section, kFullSection);
  EXPECT_EQ(texts.load_call, "    velka_retain_load();\n");
  EXPECT_EQ(texts.powerfail_call, "    velka_retain_check_powerfail();\n");
  EXPECT_EQ(texts.save_call, "    velka_retain_save_changed();\n");
}

TEST(RetainSection, NothingConfiguredGivesFourEmptyTexts) {
  // A default RetainConfig counts as not configured, and asking for the loaded flag doesn't alter
  // that: the section and the three calls stay empty in both cases.
  EXPECT_EQ(emit_retain_section(RetainConfig{}, false), RetainTexts{});
  EXPECT_EQ(emit_retain_section(RetainConfig{}, true), RetainTexts{});
  // Each setting departs from the empty one in a single point: a power pin, a detection time,
  // option 1, or one entry. Any of these alone must be enough to count as configured.
  for (const RetainConfig& r : {config(false, false, 3, 0, {}), config(false, false, std::nullopt, 5, {}),
                                config(true, false, std::nullopt, 0, {}), config(false, false, std::nullopt, 0, {{A::M, 0, 0, 0}})}) {
    const RetainTexts texts = emit_retain_section(r, false);
    EXPECT_FALSE(texts.section.empty());
    // The restore call is expected even with both options off, as in three of these four settings:
    // loading doesn't depend on a way of saving being switched on.
    EXPECT_EQ(texts.load_call, "    velka_retain_load();\n");
  }
}

// One setting with the fragments its section must and must not contain. Fragments are searched one
// by one, so their order in the lists proves nothing about order in the section; where adjacency
// matters, the lines are joined in one string.
struct EdgeCase {
  const char* what;
  RetainConfig retain;
  // Passed on as the second argument of emit_retain_section. It belongs to the caller and not to
  // RetainConfig, so it needs its own column.
  bool loaded_flag;
  std::vector<std::string> present;
  // Guards against code that leaks in from a neighbouring option, such as wdt_enable when option 2
  // is off. An empty list checks nothing.
  std::vector<std::string> absent;
};

TEST(RetainSection, EdgeCases) {
  // Addresses are traceable by hand: M0..9 at 100 takes 2 bytes, 100..101, and the test bit < 10
  // keeps the six spare bits of the second byte at zero. T under option 1 is restored and counted
  // in the checksum but not written by the save. With detect_ms 0 one LOW reading is enough, so no
  // millis() may appear. Without a power pin the code reads pin 0 and the line naming the pin is
  // left out.
  const EdgeCase cases[] = {
      {"only the power pin",
       config(false, false, 4, 0, {}),
       false,
       {"static uint16_t velka_retain_checksum() {\n    uint16_t sum = 0;\n    return sum;\n}\n",
        "    if (magic != 0x5256) return;",
        "static void velka_retain_save_changed() {\n    // 옵션1 꺼짐: 저장하지 않는다.\n}\n",
        "static void velka_retain_check_powerfail() {\n    // 옵션2 꺼짐: 정전을 감지하지 않는다.\n}\n"},
       {"velka_retain_write_footer", "정전 감지 핀", "velka_retain_loaded", "wdt_enable", "velka_retain_wdt_off"}},
      {"M0..9",
       config(true, false, std::nullopt, 0, {{A::M, 0, 9, 100}}),
       false,
       {"//   M0..9 → EEPROM[100..101] (2B)\n", "    for (uint16_t b = 0; b < 2; b++) {\n",
        "            if (bit < 10 && M[0 + bit]) packed |= (1 << k);\n",
        "        if (EEPROM.read(100 + b) != packed) { EEPROM.update(100 + b, packed); changed = true; }\n",
        "    for (uint16_t i = 0; i < 2; i++) sum += EEPROM.read(100 + i); // M0..9\n",
        "        uint8_t byte = EEPROM.read(100 + (i >> 3));\n        M[0 + i] = (byte >> (i & 7)) & 1;\n"},
       {}},
      {"D100..103 at 16",
       config(true, false, std::nullopt, 0, {{A::D, 100, 103, 16}}),
       false,
       {"//   D100..103 → EEPROM[16..23] (8B)\n", "        uint16_t w = (uint16_t)D[100 + i];\n        uint16_t a = 16 + i * 2;\n",
        "    for (uint16_t i = 0; i < 8; i++) sum += EEPROM.read(16 + i); // D100..103\n",
        "        D[100 + i] = (lo | (hi << 8));\n"},
       {}},
      {"T with option 1 only",
       config(true, false, std::nullopt, 0, {{A::T, 0, 3, 0}}),
       false,
       {"    // T0..3: T는 안전을 위해 옵션1에서 항상 제외된다.\n",
        "    for (uint16_t i = 0; i < 8; i++) sum += EEPROM.read(0 + i); // T0..3\n", "        T[0 + i] = (lo | (hi << 8));\n",
        "    if (changed) velka_retain_write_footer();\n"},
       {"(uint16_t)T[", "wdt_enable"}},
      {"option 2 with detect_ms 0",
       config(false, true, 7, 0, {{A::C, 0, 1, 0}}),
       false,
       {"// 정전 감지 핀: 7, 감지 시간: 0ms\n", "    if (digitalRead(7) != LOW) return;\n\n    // 종료 시퀀스.\n",
        "        uint16_t w = (uint16_t)C[0 + i];\n        uint16_t a = 0 + i * 2;\n        EEPROM.update(a, (uint8_t)(w & 0xFF));\n",
        "    wdt_enable(WDTO_120MS);\n", "static void velka_retain_wdt_off() __attribute__((naked, used, section(\".init3\")));\n",
        "    // 옵션1 꺼짐: 저장하지 않는다.\n"},
       {"millis()", "changed = true"}},
      {"option 2 without a power pin",
       config(false, true, std::nullopt, 30, {}),
       false,
       {"    if (digitalRead(0) != LOW) return;\n", "    while (digitalRead(0) == LOW) {\n",
        "        if (millis() - _t0 >= 30UL) break;", "        if (digitalRead(0) == HIGH) break;"},
       {"정전 감지 핀"}},
      {"loaded flag",
       config(true, false, std::nullopt, 0, {{A::C, 0, 9, 0}}),
       true,
       {"static bool velka_retain_loaded = false;\n", "    velka_retain_loaded = true;\n}\n"},
       {}},
      {"loaded flag off",
       config(true, false, std::nullopt, 0, {{A::C, 0, 9, 0}}),
       false,
       {},
       {"velka_retain_loaded"}},
  };
  for (const EdgeCase& c : cases) {
    // The checks below sit in a loop and share their line numbers, so the trace is what tells
    // which case failed.
    SCOPED_TRACE(c.what);
    const std::string section = emit_retain_section(c.retain, c.loaded_flag).section;
    // A missing fragment prints the whole section, because the near miss is usually a small
    // difference in the text; a forbidden fragment needs only its own name.
    for (const std::string& text : c.present) EXPECT_NE(section.find(text), std::string::npos) << text << "\n" << section;
    for (const std::string& text : c.absent) EXPECT_EQ(section.find(text), std::string::npos) << text;
  }
}

// After the shutdown the scan must never go on: no rung, no option-1 save
// that the watchdog reset would cut before its footer.
TEST(RetainSection, PowerFailNeverReturnsIntoTheScan) {
  // Both options are on, so the section also contains the option 1 save. That makes the test
  // meaningful: there is a save that a return into the scan could still reach.
  const std::string section = emit_retain_section(config(true, true, 2, 10, {{A::D, 0, 3, 0}}), false).section;
  // The opening brace in the search text makes it match the definition and not a call or a mention
  // of the name.
  const std::size_t begin = section.find("static void velka_retain_check_powerfail() {");
  ASSERT_NE(begin, std::string::npos);
  // Cutting here drops the earlier functions, whose own returns, such as those in the restore, are
  // legitimate and would spoil the last check.
  const std::string body = section.substr(begin);
  // Marks the end of the loop that resets the watchdog while the pin stays LOW. The returns of the
  // debounce stand before this point and are allowed, since nothing has been shut down by then.
  const std::size_t loop = body.find("        wdt_reset();\n    }\n");
  ASSERT_NE(loop, std::string::npos);
  const std::string tail = body.substr(loop);
  // Leaving the first loop must lead straight into an empty endless loop that closes the function,
  // so the only way out is the watchdog reset.
  EXPECT_NE(tail.find("    for (;;) {\n    }\n}\n"), std::string::npos) << tail;
  // The search runs to the end of the section, so it relies on the power-fail function being the
  // last one emitted. The bare word is matched, which means that even a generated comment
  // containing it would fail here.
  EXPECT_EQ(tail.find("return"), std::string::npos);
}

TEST(RetainSection, SignatureFollowsTheLayoutOnly) {
  // Two entries of different areas, so that swapping them is a real change. D10..19 takes 20 bytes
  // at 0..19 and M0..15 takes 2 bytes at 40..41.
  const RetainConfig base = config(true, true, 2, 50, {{A::D, 10, 19, 0}, {A::M, 0, 15, 40}});
  const std::uint32_t sig = retain_layout_signature(base);
  // FNV-1a of the two option bytes alone.
  EXPECT_EQ(retain_layout_signature(config(false, false, std::nullopt, 0, {})), 0x117697CDu);
  // Ties the function to the emitted text: the value must show up in the footer write of the top
  // byte, as eight upper-case hex digits with leading zeros. If the emitter used another value,
  // the signature test would say nothing about stored data.
  EXPECT_NE(emit_retain_section(base, false).section.find(fmt::format("(0x{:08X}UL >> 24)", sig)), std::string::npos);
  struct Change {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(RetainConfig&);
    bool changes;
  };
  // The restore ignores stored data whose signature differs, so whatever changes the meaning of
  // the bytes must change it, entry order included. The power pin and the detection time only
  // affect when a save happens; changing them must leave the saved values usable.
  const Change changes[] = {
      {"start", [](RetainConfig& r) { r.entries[0].start = 11; }, true},
      {"end", [](RetainConfig& r) { r.entries[0].end = 18; }, true},
      {"eeprom_addr", [](RetainConfig& r) { r.entries[1].eeprom_addr = 41; }, true},
      {"area", [](RetainConfig& r) { r.entries[0].area = A::C; }, true},
      {"option1", [](RetainConfig& r) { r.option1 = false; }, true},
      {"option2", [](RetainConfig& r) { r.option2 = false; }, true},
      {"entry order", [](RetainConfig& r) { std::swap(r.entries[0], r.entries[1]); }, true},
      {"power_pin", [](RetainConfig& r) { r.power_pin = 9; }, false},
      {"detect_ms", [](RetainConfig& r) { r.detect_ms = 0; }, false},
  };
  for (const Change& c : changes) {
    // A fresh copy for each row, so that one change can't hide or cause the effect of the next.
    RetainConfig r = base;
    c.apply(r);
    // Both directions are tested in one comparison: the rows marked false fail if the signature
    // moves, the others fail if it stays.
    EXPECT_EQ(retain_layout_signature(r) != sig, c.changes) << c.what;
  }
}

TEST(RetainSection, CounterWordsRetained) {
  // The C ranges leave a gap: C10 and C11 are missing between C0..9 and C12. The D range lies
  // between them in the list to show that entries of another area are skipped.
  const RetainConfig r = config(true, false, std::nullopt, 0, {{A::C, 0, 9, 0}, {A::D, 20, 29, 40}, {A::C, 12, 12, 80}});
  EXPECT_TRUE(counter_words_retained(r, 5, false));
  // The last argument asks for a 32-bit counter, which also occupies the next word. C8 and C9 are
  // both the end of the first range, so this is the highest pair that is still kept.
  EXPECT_TRUE(counter_words_retained(r, 8, true));
  EXPECT_FALSE(counter_words_retained(r, 9, true));   // C10 is not kept
  EXPECT_FALSE(counter_words_retained(r, 11, true));  // only C12
  EXPECT_TRUE(counter_words_retained(r, 12, false));
  EXPECT_FALSE(counter_words_retained(r, 20, false));  // a D range
  // The largest 32-bit index: adding one for the second word wraps to 0 in 32-bit arithmetic, and
  // C0 is kept. The answer must still be no.
  EXPECT_FALSE(counter_words_retained(r, 4294967295u, true));
}

LadderHeaderInput header_input(const Board& board, const std::vector<Ladder>& ladders, RetainConfig retain) {
  LadderHeaderInput in;
  in.project_name = "keep";
  // Only the addresses of the board and the ladders are stored, so the caller must keep both alive
  // until emit_ladder_header has returned. The tests hold them in named locals for this reason.
  in.board = &board;
  in.ladders = &ladders;
  in.sizes = test::test_sizes();
  in.monitoring = true;
  // Matches the call f(1) in the Main ladder of the placement test.
  in.kept_declarations = {"int f(int);"};
  in.retain = std::move(retain);
  return in;
}

// Position of a text that has to be there. A miss is recorded as a failure but doesn't stop the
// test, because the fatal gtest checks can't be used in a function that returns a value. The
// caller then gets npos, which compares greater than any real position.
std::size_t at(const std::string& text, const std::string& needle) {
  const std::size_t pos = text.find(needle);
  EXPECT_NE(pos, std::string::npos) << needle;
  return pos;
}

TEST(RetainHeader, PlacesSectionAndCalls) {
  const Board board = test::test_board();
  // Main has three down counters with different presets: C5 from D10, the 32-bit counter at C8
  // from D12, and C3 from the constant 4. Each needs its own place or form in set-up. Aux exists
  // to show what a later ladder must not get.
  const std::vector<Ladder> ladders{
      {"Main", test::ladder_cells({"A:P0 O:P8", "A:M1 F:CTD_C5_D10", "A:M2 F:CTD_DC8_D12", "A:M3 F:CTD_C3_4",
                                   "F:D0_=_f(1)"})},
      {"Aux", test::ladder_cells({"A:M4 O:M5"})}};
  // The kept range also covers C3. Its constant preset is loaded before the restore, so a
  // successful restore puts the saved count over it.
  auto text = emit_ladder_header(header_input(board, ladders, config(true, true, 2, 20, {{A::C, 0, 8, 0}})));
  ASSERT_TRUE(text.has_value()) << to_string(text.error());
  const std::string& h = *text;
  // All outputs off: P memory, then the used output pins, board order.
  EXPECT_NE(h.find("static void velka_retain_all_outputs_off() {\n"
                   "    for (uint16_t i = 0; i < 64; i++) P[i] = 0; // P 메모리(출력 이미지) 지우기\n"
                   "    digitalWrite(30, LOW); // P8 (Y0, arduino_pin=30)\n"
                   "    digitalWrite(31, LOW); // P9 (Y1, arduino_pin=31)\n"
                   "    digitalWrite(32, LOW); // P10 (Y2, arduino_pin=32)\n"
                   "    digitalWrite(33, LOW); // P11 (Y3, arduino_pin=33)\n"
                   "}\n\n// ===== EEPROM"),
            std::string::npos)
      << h;
  // The power-fail function calls velka_retain_all_outputs_off, so that function has to be defined
  // ahead of the section, and after the include of the symbols.
  EXPECT_LT(at(h, "#include \"symbols_generated.h\"\n\n// 옵션2"), at(h, "static void velka_retain_all_outputs_off()"));
  EXPECT_LT(at(h, "static void velka_retain_check_powerfail()"), at(h, "// Auto-generated forward declarations"));
  // The set-up code checked below reads this flag to tell a restored count from a fresh start, so
  // the header must request it from the section emitter.
  EXPECT_NE(h.find("static bool velka_retain_loaded = false;"), std::string::npos);
  // Set-up: runtime, constant CTD presets, the restore, then memory presets
  // (C5 fully kept: retained form; DC8 needs C9, not kept: plain form).
  EXPECT_NE(h.find("    velka_runtime_begin();\n"
                   "    // CTD 부팅 초기화: 첫 스캔 전에 프리셋을 적재한다.\n"
                   "    C[3] = 4; _c_done[3] = 0;\n"
                   "    velka_retain_load();\n"
                   "    // CTD 메모리 프리셋 부팅 적재: 첫 스캔 전, 보존 값 복원 뒤 (복원된 프리셋 값을 읽는다).\n"
                   "    // 복원에 성공했고 저장된 카운트가 0이며 프리셋이 0이 아니면 정전 전의 완료 상태를 되살린다.\n"
                   "    if (!velka_retain_loaded) { C[5] = (int16_t)(uint16_t)D[10]; _c_done[5] = 0; } else if (C[5] == 0 && "
                   "D[10] != 0) { _c_done[5] = 1; }\n"
                   "    C[8] = (int16_t)(uint16_t)D[12]; C[9] = 0; _c_done[8] = 0;\n"
                   "}\n"),
            std::string::npos)
      << h;
  // Scan of the first ladder: power-fail check right after the scan start,
  // the save last; the second ladder has neither.
  EXPECT_NE(h.find("inline void Main() {\n    velka_scan_begin();\n    velka_retain_check_powerfail();\n    velka_write_recv();\n"),
            std::string::npos);
  // The closing brace in the search text proves that nothing follows the save, so it sees the
  // values as the scan left them.
  EXPECT_NE(h.find("    velka_scan_end();\n    velka_monitoring_emit();\n    velka_retain_save_changed();\n}\n"),
            std::string::npos);
  // Aux is the last ladder, so cutting at its heading leaves out Main and the section, where the
  // names do occur.
  const std::string aux = h.substr(at(h, "// === Aux ==="));
  EXPECT_EQ(aux.find("velka_retain"), std::string::npos);
}

TEST(RetainHeader, Variants) {
  const Board board = test::test_board();
  const std::vector<Ladder> ladders{{"Main", test::ladder_cells({"A:M1 F:CTD_DC8_D12", "A:P0 O:P8"})}};
  // Not configured: no trace at all.
  auto none = emit_ladder_header(header_input(board, ladders, RetainConfig{}));
  ASSERT_TRUE(none.has_value());
  // The ladder does contain a down counter with a memory preset, so this also shows that its
  // set-up code doesn't mention the loaded flag when nothing is retained.
  EXPECT_EQ(none->find("velka_retain"), std::string::npos);
  // Without option 2: the section, no all-outputs-off; DC8 with C8..9 kept
  // takes the retained form with both words tested.
  auto keep = emit_ladder_header(header_input(board, ladders, config(true, false, std::nullopt, 0, {{A::C, 8, 9, 0}})));
  ASSERT_TRUE(keep.has_value());
  // Only the power-fail sequence of option 2 switches the outputs off, so with option 1 alone the
  // function would have no caller.
  EXPECT_EQ(keep->find("velka_retain_all_outputs_off"), std::string::npos);
  // The restore brings back count words but not the done bits. For a down counter a count of zero
  // with a preset other than zero means it had finished, so the done bit is set again. A 32-bit
  // count is zero only when both words are.
  EXPECT_NE(keep->find("} else if (C[8] == 0 && C[9] == 0 && D[12] != 0) { _c_done[8] = 1; }\n"), std::string::npos);
  // A used output pin without a write template stops the header.
  Board odd = board;
  // Added to a copy, so the shared board stays as the two variants above used it.
  odd.pins.push_back(test::make_pin("Y9", "50", LdArea::P, 20, PinDirection::OUT, PinKind::TEMPERATURE));
  // Option 2 is what makes this pin matter: the all-outputs-off function needs a write line for
  // it. No entries are required to reach the error.
  auto bad = emit_ladder_header(header_input(odd, ladders, config(false, true, 2, 0, {})));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(compile_error_code(bad.error()), "unmapped-pin");
}

// The raw string starts right after the parenthesis and ends with an empty line; both count in the
// comparison. Some values to check by hand: M9 is restored from byte 0 + (9 >> 3) = 1, bit 1, and
// D103 from bytes 22 and 23, low byte first. The footer fills 4088..4095 with 2 bytes of magic, 4
// of signature and 2 of checksum. It is written after the data, so the checksum is taken over what
// the EEPROM then holds.
const char* const kFullSection = R"golden(// ===== EEPROM 정전 유지 코드 (자동 생성) =====
// 옵션1(값 변경 시 저장, M·D·C): true | 옵션2(정전 감지, M·D·C·T): true
// 정전 감지 핀: 2, 감지 시간: 50ms
// 레이아웃 서명: 0xD5D28ED2 (설정이 바뀌면 이전 데이터는 무시된다)
//   M0..9 → EEPROM[0..1] (2B)
//   D100..103 → EEPROM[16..23] (8B)
//   T5..5 → EEPROM[40..41] (2B)

#include <EEPROM.h>
#include <avr/wdt.h>

// 보존 데이터 영역(모든 항목)의 16비트 체크섬.
static uint16_t velka_retain_checksum() {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < 2; i++) sum += EEPROM.read(0 + i); // M0..9
    for (uint16_t i = 0; i < 8; i++) sum += EEPROM.read(16 + i); // D100..103
    for (uint16_t i = 0; i < 2; i++) sum += EEPROM.read(40 + i); // T5..5
    return sum;
}

// 푸터(매직, 레이아웃 서명, 체크섬)를 EEPROM 끝에 쓴다: 데이터를 다 쓴 뒤 맨 마지막에.
static void velka_retain_write_footer() {
    uint16_t crc = velka_retain_checksum();
    EEPROM.update(4088, (uint8_t)(0x5256 & 0xFF));
    EEPROM.update(4088 + 1, (uint8_t)(0x5256 >> 8));
    EEPROM.update(4090, (uint8_t)(0xD5D28ED2UL & 0xFF));
    EEPROM.update(4090 + 1, (uint8_t)((0xD5D28ED2UL >> 8) & 0xFF));
    EEPROM.update(4090 + 2, (uint8_t)((0xD5D28ED2UL >> 16) & 0xFF));
    EEPROM.update(4090 + 3, (uint8_t)((0xD5D28ED2UL >> 24) & 0xFF));
    EEPROM.update(4094, (uint8_t)(crc & 0xFF));
    EEPROM.update(4094 + 1, (uint8_t)(crc >> 8));
}

// velka_retain_load()가 복원에 성공했는지: CTD 카운터의 메모리 프리셋 부팅 적재가
// 복원된 카운트를 덮어쓰지 않도록 한다.
static bool velka_retain_loaded = false;

// 시작 시 복원: setup()에서 런타임 시작 호출 바로 뒤에 부른다.
// 매직, 레이아웃 서명, 체크섬이 모두 맞을 때만 EEPROM을 메모리로 복원하고, 아니면 건너뛴다.
static void velka_retain_load() {
    uint16_t magic = (uint16_t)EEPROM.read(4088) | ((uint16_t)EEPROM.read(4088 + 1) << 8);
    if (magic != 0x5256) return; // 첫 시작, 빈 EEPROM(모두 0xFF) 또는 손상
    uint32_t sig = (uint32_t)EEPROM.read(4090) | ((uint32_t)EEPROM.read(4090 + 1) << 8) | ((uint32_t)EEPROM.read(4090 + 2) << 16) | ((uint32_t)EEPROM.read(4090 + 3) << 24);
    if (sig != 0xD5D28ED2UL) return; // 보존 설정이 바뀜: 이전 데이터는 무시한다
    uint16_t crc = (uint16_t)EEPROM.read(4094) | ((uint16_t)EEPROM.read(4094 + 1) << 8);
    if (crc != velka_retain_checksum()) return; // 체크섬 불일치: 손상, 건너뜀

    // 유효한 이미지: 모든 항목을 EEPROM에서 메모리로 복원한다 (M·D·C·T).
    // M0..9 (비트 풀기)
    for (uint16_t i = 0; i < 10; i++) {
        uint8_t byte = EEPROM.read(0 + (i >> 3));
        M[0 + i] = (byte >> (i & 7)) & 1;
    }
    // D100..103 (워드, 리틀 엔디언)
    for (uint16_t i = 0; i < 4; i++) {
        uint16_t lo = EEPROM.read(16 + i * 2);
        uint16_t hi = EEPROM.read(16 + i * 2 + 1);
        D[100 + i] = (lo | (hi << 8));
    }
    // T5..5 (워드, 리틀 엔디언)
    for (uint16_t i = 0; i < 1; i++) {
        uint16_t lo = EEPROM.read(40 + i * 2);
        uint16_t hi = EEPROM.read(40 + i * 2 + 1);
        T[5 + i] = (lo | (hi << 8));
    }
    velka_retain_loaded = true;
}

// 옵션1: 래더 스캔 함수 끝에서 부른다. 바뀐 M·D·C 값만 저장한다 (T 제외).
static void velka_retain_save_changed() {
    bool changed = false;
    // M0..9 (비트 묶기: ⌈10/8⌉ = 2바이트)
    for (uint16_t b = 0; b < 2; b++) {
        uint8_t packed = 0;
        for (uint8_t k = 0; k < 8; k++) {
            uint16_t bit = b * 8 + k;
            if (bit < 10 && M[0 + bit]) packed |= (1 << k);
        }
        if (EEPROM.read(0 + b) != packed) { EEPROM.update(0 + b, packed); changed = true; }
    }
    // D100..103 (워드, 리틀 엔디언)
    for (uint16_t i = 0; i < 4; i++) {
        uint16_t w = (uint16_t)D[100 + i];
        uint16_t a = 16 + i * 2;
        uint8_t blo = (uint8_t)(w & 0xFF);
        uint8_t bhi = (uint8_t)(w >> 8);
        if (EEPROM.read(a) != blo) { EEPROM.update(a, blo); changed = true; }
        if (EEPROM.read(a + 1) != bhi) { EEPROM.update(a + 1, bhi); changed = true; }
    }
    // T5..5: T는 안전을 위해 옵션1에서 항상 제외된다.

    // 바뀐 값이 있으면 체크섬을 담은 푸터를 마지막에 다시 쓴다.
    if (changed) velka_retain_write_footer();
}

// 워치독 리셋 뒤에는 워치독이 켜진 채로 시작한다 (WDRF가 WDE를 강제한다).
// 부트로더가 끄지 않아도 리셋이 되풀이되지 않도록 시작 코드(.init3)에서 먼저 끈다.
static void velka_retain_wdt_off() __attribute__((naked, used, section(".init3")));
static void velka_retain_wdt_off() {
#ifdef MCUSR
    MCUSR = 0;
#endif
    wdt_disable();
}

// 옵션2: 래더 스캔 함수 시작에서 부른다. 정전이 감지되면 종료 시퀀스로 들어간다.
static void velka_retain_check_powerfail() {
    // 핀 2 입력이 50ms 동안 LOW로 유지되면 정전으로 본다 (디바운스).
    if (digitalRead(2) != LOW) return;
    unsigned long _t0 = millis();
    while (digitalRead(2) == LOW) {
        if (millis() - _t0 >= 50UL) break; // 50ms 유지: 정전 확정
    }
    if (digitalRead(2) != LOW) return; // 기다리는 동안 HIGH로 돌아옴: 오검출, 정상 복귀

    // 종료 시퀀스.
    // 1단계: 안전, 전력 절약, 메모리 보호를 위해 인터럽트를 끄고 모든 출력을 먼저 끈다.
    noInterrupts();
    velka_retain_all_outputs_off();

    // 2단계: 보존 메모리 전체(M·D·C·T)를 저장한다. 데이터 먼저, 푸터는 마지막.
    // M0..9 (비트 묶기: ⌈10/8⌉ = 2바이트)
    for (uint16_t b = 0; b < 2; b++) {
        uint8_t packed = 0;
        for (uint8_t k = 0; k < 8; k++) {
            uint16_t bit = b * 8 + k;
            if (bit < 10 && M[0 + bit]) packed |= (1 << k);
        }
        EEPROM.update(0 + b, packed);
    }
    // D100..103 (워드, 리틀 엔디언)
    for (uint16_t i = 0; i < 4; i++) {
        uint16_t w = (uint16_t)D[100 + i];
        uint16_t a = 16 + i * 2;
        EEPROM.update(a, (uint8_t)(w & 0xFF));
        EEPROM.update(a + 1, (uint8_t)(w >> 8));
    }
    // T5..5 (워드, 리틀 엔디언)
    for (uint16_t i = 0; i < 1; i++) {
        uint16_t w = (uint16_t)T[5 + i];
        uint16_t a = 40 + i * 2;
        EEPROM.update(a, (uint8_t)(w & 0xFF));
        EEPROM.update(a + 1, (uint8_t)(w >> 8));
    }
    velka_retain_write_footer();

    // 3단계: 무한 루프. 슈퍼커패시터가 보드를 살려 두는 동안 워치독을 쓰다듬어 리셋을 미룬다.
    wdt_enable(WDTO_120MS);
    for (;;) {
        if (digitalRead(2) == HIGH) break; // 핀이 다시 HIGH: 쓰다듬기를 멈추면 워치독이 만료되어 보드가 재시작한다
        wdt_reset();
    }
    // 루프를 벗어나면 워치독이 만료되고 setup()이 다시 돌며 velka_retain_load()가 데이터를 복원한다.
    // 스캔으로는 돌아가지 않는다: 렁도 저장도 더 실행하지 않고, 인터럽트를 끈 채 리셋을 기다린다.
    for (;;) {
    }
}

)golden";

}  // namespace
}  // namespace velkac
