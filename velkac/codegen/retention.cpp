// EEPROM retention code of ladder_generated.h.
#include <velkac/codegen/retention.hpp>

#include <fmt/format.h>

namespace velkac {

namespace {

// The letter does three jobs: it names the array in the generated code, appears in labels and is
// hashed into the layout signature. Changing a letter therefore also makes images already stored
// in EEPROM fail the signature check.
char area_letter(RetainArea area) {
  switch (area) {
    case RetainArea::M: return 'M';
    case RetainArea::D: return 'D';
    case RetainArea::C: return 'C';
    case RetainArea::T: return 'T';
  }
  // Reached only by a value outside the four enumerators; it gives the function a result on every
  // path.
  return 'M';
}

// Both ends are inclusive, so 10..17 gives 8 elements. The subtraction is unsigned, so end must
// not be below start.
std::uint32_t element_count(const RetainEntry& e) { return e.end - e.start + 1; }

// M elements are single bits packed eight to a byte and rounded up, so 10 bits take 2 bytes; every
// other area takes two bytes per element. Saver, checksum and header listing all size entries
// through this, so they agree on the extent.
std::uint32_t byte_size(const RetainEntry& e) {
  const std::uint32_t n = element_count(e);
  return e.area == RetainArea::M ? n / 8 + (n % 8 != 0 ? 1 : 0) : 2 * n;
}

std::string label(const RetainEntry& e) { return fmt::format("{}{}..{}", area_letter(e.area), e.start, e.end); }

const char* bool_text(bool v) { return v ? "true" : "false"; }

std::string hex4(std::uint32_t v) { return fmt::format("0x{:04X}", v); }
std::string hex8(std::uint32_t v) { return fmt::format("0x{:08X}UL", v); }

// The address text of `base` + k as the generated code writes it.
std::string addr(std::uint32_t base, int k) {
  return k == 0 ? std::to_string(base) : fmt::format("{} + {}", base, k);
}

// The generated function computes the checksum by reading the data back from EEPROM, so it must
// run after all data bytes are written. If power is lost between data and footer, the old checksum
// stays behind and normally fails the comparison at load.
void emit_footer_writer(std::string& out, std::uint32_t signature) {
  const std::string magic = hex4(kRetainFooterMagic);
  const std::string sig = hex8(signature);
  out += "// 푸터(매직, 레이아웃 서명, 체크섬)를 EEPROM 끝에 쓴다: 데이터를 다 쓴 뒤 맨 마지막에.\n";
  out += "static void velka_retain_write_footer() {\n";
  out += "    uint16_t crc = velka_retain_checksum();\n";
  auto update = [&](std::uint32_t base, int k, const std::string& value) {
    out += fmt::format("    EEPROM.update({}, {});\n", addr(base, k), value);
  };
  update(kRetainFooterMagicAddr, 0, "(uint8_t)(" + magic + " & 0xFF)");
  update(kRetainFooterMagicAddr, 1, "(uint8_t)(" + magic + " >> 8)");
  update(kRetainSignatureAddr, 0, "(uint8_t)(" + sig + " & 0xFF)");
  // Low byte first, matching how the loader reassembles the value: k = 1, 2, 3 give shifts of 8,
  // 16 and 24. Byte 0 is emitted separately because it needs no shift.
  for (int k = 1; k < 4; ++k) update(kRetainSignatureAddr, k, fmt::format("(uint8_t)(({} >> {}) & 0xFF)", sig, 8 * k));
  update(kRetainChecksumAddr, 0, "(uint8_t)(crc & 0xFF)");
  update(kRetainChecksumAddr, 1, "(uint8_t)(crc >> 8)");
  out += "}\n\n";
}

// All three footer checks return before any memory is touched, so a rejected image leaves M, D, C
// and T as they were. With loaded_flag set, the generated code assigns a variable that
// emit_retain_section must already have declared.
void emit_loader(std::string& out, const RetainConfig& retain, std::uint32_t signature, bool loaded_flag) {
  const std::uint32_t m = kRetainFooterMagicAddr, s = kRetainSignatureAddr, c = kRetainChecksumAddr;
  out += "// 시작 시 복원: setup()에서 런타임 시작 호출 바로 뒤에 부른다.\n";
  out += "// 매직, 레이아웃 서명, 체크섬이 모두 맞을 때만 EEPROM을 메모리로 복원하고, 아니면 건너뛴다.\n";
  out += "static void velka_retain_load() {\n";
  out += fmt::format("    uint16_t magic = (uint16_t)EEPROM.read({}) | ((uint16_t)EEPROM.read({} + 1) << 8);\n", m, m);
  out += fmt::format("    if (magic != {}) return; // 첫 시작, 빈 EEPROM(모두 0xFF) 또는 손상\n",
                     hex4(kRetainFooterMagic));
  out += fmt::format(
      "    uint32_t sig = (uint32_t)EEPROM.read({0}) | ((uint32_t)EEPROM.read({0} + 1) << 8) | "
      "((uint32_t)EEPROM.read({0} + 2) << 16) | ((uint32_t)EEPROM.read({0} + 3) << 24);\n",
      s);
  out += fmt::format("    if (sig != {}) return; // 보존 설정이 바뀜: 이전 데이터는 무시한다\n", hex8(signature));
  out += fmt::format("    uint16_t crc = (uint16_t)EEPROM.read({}) | ((uint16_t)EEPROM.read({} + 1) << 8);\n", c, c);
  out += "    if (crc != velka_retain_checksum()) return; // 체크섬 불일치: 손상, 건너뜀\n";
  out += "\n    // 유효한 이미지: 모든 항목을 EEPROM에서 메모리로 복원한다 (M·D·C·T).\n";
  for (const RetainEntry& e : retain.entries) {
    const std::uint32_t n = element_count(e);
    // Bit i sits in byte i >> 3 at position i & 7, so i = 10 is bit 2 of the second byte. This
    // must mirror the packing in emit_retain_save_entry.
    if (e.area == RetainArea::M) {
      out += fmt::format("    // {} (비트 풀기)\n", label(e));
      out += fmt::format("    for (uint16_t i = 0; i < {}; i++) {{\n", n);
      out += fmt::format("        uint8_t byte = EEPROM.read({} + (i >> 3));\n", e.eeprom_addr);
      out += fmt::format("        M[{} + i] = (byte >> (i & 7)) & 1;\n", e.start);
      out += "    }\n";
    } else {
      out += fmt::format("    // {} (워드, 리틀 엔디언)\n", label(e));
      out += fmt::format("    for (uint16_t i = 0; i < {}; i++) {{\n", n);
      out += fmt::format("        uint16_t lo = EEPROM.read({} + i * 2);\n", e.eeprom_addr);
      out += fmt::format("        uint16_t hi = EEPROM.read({} + i * 2 + 1);\n", e.eeprom_addr);
      // The low byte comes first in EEPROM: bytes 0x34, 0x12 restore 0x1234.
      out += fmt::format("        {}[{} + i] = (lo | (hi << 8));\n", area_letter(e.area), e.start);
      out += "    }\n";
    }
  }
  // Set after the last entry is copied, so the flag stays false on each early return.
  if (loaded_flag) out += "    velka_retain_loaded = true;\n";
  out += "}\n\n";
}

// The function is emitted even with option 1 off, with an empty body, because emit_retain_section
// always hands out a call to it.
void emit_saver(std::string& out, const RetainConfig& retain) {
  out += "// 옵션1: 래더 스캔 함수 끝에서 부른다. 바뀐 M·D·C 값만 저장한다 (T 제외).\n";
  out += "static void velka_retain_save_changed() {\n";
  if (retain.option1) {
    out += "    bool changed = false;\n";
    for (const RetainEntry& e : retain.entries) {
      // Skipped T bytes still count in the checksum. That stays consistent because the checksum
      // reads what EEPROM holds, not the live timer values.
      if (e.area == RetainArea::T) {
        out += fmt::format("    // {}: T는 안전을 위해 옵션1에서 항상 제외된다.\n", label(e));
        continue;
      }
      emit_retain_save_entry(out, e, RetainSaveForm::CompareAndUpdate);
    }
    out += "\n    // 바뀐 값이 있으면 체크섬을 담은 푸터를 마지막에 다시 쓴다.\n";
    // The compare form of each entry sets changed; a scan with no differences leaves the footer
    // alone.
    out += "    if (changed) velka_retain_write_footer();\n";
  } else {
    out += "    // 옵션1 꺼짐: 저장하지 않는다.\n";
  }
  out += "}\n\n";
}

void emit_powerfail(std::string& out, const RetainConfig& retain) {
  out += "// 옵션2: 래더 스캔 함수 시작에서 부른다. 정전이 감지되면 종료 시퀀스로 들어간다.\n";
  out += "static void velka_retain_check_powerfail() {\n";
  // As with the saver, an empty function is still needed because its call text is always returned.
  if (!retain.option2) {
    out += "    // 옵션2 꺼짐: 정전을 감지하지 않는다.\n";
    out += "}\n\n";
    return;
  }
  const unsigned p = retain.power_pin.value_or(0);
  const std::uint32_t t = retain.detect_ms;
  out += fmt::format("    // 핀 {} 입력이 {}ms 동안 LOW로 유지되면 정전으로 본다 (디바운스).\n", p, t);
  out += fmt::format("    if (digitalRead({}) != LOW) return;\n", p);
  // A detect time of 0 accepts a single LOW reading. Otherwise the generated loop ends on timeout
  // or when the pin rises, and the pin is read once more to tell the two apart. The unsigned
  // difference of millis() values stays correct across rollover.
  if (t != 0) {
    out += "    unsigned long _t0 = millis();\n";
    out += fmt::format("    while (digitalRead({}) == LOW) {{\n", p);
    out += fmt::format("        if (millis() - _t0 >= {}UL) break; // {}ms 유지: 정전 확정\n", t, t);
    out += "    }\n";
    out += fmt::format("    if (digitalRead({}) != LOW) return; // 기다리는 동안 HIGH로 돌아옴: 오검출, 정상 복귀\n", p);
  }
  out += "\n    // 종료 시퀀스.\n";
  out += "    // 1단계: 안전, 전력 절약, 메모리 보호를 위해 인터럽트를 끄고 모든 출력을 먼저 끈다.\n";
  // This has to follow the debounce loop: millis() stops advancing with interrupts off, so the
  // timeout would never be reached.
  out += "    noInterrupts();\n";
  out += "    velka_retain_all_outputs_off();\n\n";
  out += "    // 2단계: 보존 메모리 전체(M·D·C·T)를 저장한다. 데이터 먼저, 푸터는 마지막.\n";
  // The plain form is used because this function has no changed variable and writes the footer
  // unconditionally.
  for (const RetainEntry& e : retain.entries) emit_retain_save_entry(out, e, RetainSaveForm::PlainUpdate);
  out += "    velka_retain_write_footer();\n\n";
  out += "    // 3단계: 무한 루프. 슈퍼커패시터가 보드를 살려 두는 동안 워치독을 쓰다듬어 리셋을 미룬다.\n";
  // The watchdog starts only after saving. An EEPROM byte write takes roughly 3.3 ms on this chip,
  // so about 40 changed bytes would already outlast the 120 ms timeout and reset the board
  // mid-save.
  out += "    wdt_enable(WDTO_120MS);\n";
  out += "    for (;;) {\n";
  out += fmt::format(
      "        if (digitalRead({}) == HIGH) break; // 핀이 다시 HIGH: 쓰다듬기를 멈추면 워치독이 만료되어 보드가 재시작한다\n",
      p);
  out += "        wdt_reset();\n";
  out += "    }\n";
  out += "    // 루프를 벗어나면 워치독이 만료되고 setup()이 다시 돌며 velka_retain_load()가 데이터를 복원한다.\n";
  out += "    // 스캔으로는 돌아가지 않는다: 렁도 저장도 더 실행하지 않고, 인터럽트를 끈 채 리셋을 기다린다.\n";
  out += "    for (;;) {\n";
  out += "    }\n";
  out += "}\n\n";
}

// After a watchdog reset the ATmega2560 starts with the watchdog still on
// (WDRF forces WDE). Firmware loaded without a boot loader that clears it
// would reset again and again; the start-up code switches it off first.
void emit_watchdog_off(std::string& out) {
  out += "// 워치독 리셋 뒤에는 워치독이 켜진 채로 시작한다 (WDRF가 WDE를 강제한다).\n";
  out += "// 부트로더가 끄지 않아도 리셋이 되풀이되지 않도록 시작 코드(.init3)에서 먼저 끈다.\n";
  // Nothing calls this function, so the used attribute keeps it from being dropped. Being naked it
  // has no return instruction, and execution runs on into the next start-up section.
  out += "static void velka_retain_wdt_off() __attribute__((naked, used, section(\".init3\")));\n";
  out += "static void velka_retain_wdt_off() {\n";
  out += "#ifdef MCUSR\n";
  // The reset flags must be cleared before wdt_disable(), since WDE cannot be switched off while
  // WDRF is set.
  out += "    MCUSR = 0;\n";
  out += "#endif\n";
  out += "    wdt_disable();\n";
  out += "}\n\n";
}

}  // namespace

// Any single setting counts, even a detect time alone. Only when all are unset does
// emit_retain_section return empty texts.
bool retain_configured(const RetainConfig& retain) {
  return retain.option1 || retain.option2 || retain.power_pin.has_value() || retain.detect_ms != 0 ||
         !retain.entries.empty();
}

// Each byte is XORed in and then multiplied, wrapping at 32 bits, so the order of entries matters
// as well as their content. Any change to the bytes fed or their order makes existing images be
// ignored at load. The power pin and detect time are left out, so changing them keeps stored data
// valid.
std::uint32_t retain_layout_signature(const RetainConfig& retain) {
  std::uint32_t hash = 2166136261u;
  auto feed = [&](std::uint8_t byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  auto feed32 = [&](std::uint32_t v) {
    // Splitting by shifts fixes the byte order, so the signature does not depend on the host's
    // endianness.
    for (int k = 0; k < 4; ++k) feed(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  feed(retain.option1 ? 1 : 0);
  feed(retain.option2 ? 1 : 0);
  for (const RetainEntry& e : retain.entries) {
    feed(static_cast<std::uint8_t>(area_letter(e.area)));
    feed32(e.start);
    feed32(e.end);
    feed32(e.eeprom_addr);
  }
  return hash;
}

// With is_dc set, word n + 1 must be retained too, though it may lie in a different entry. With
// only C10..20 retained, n = 20 passes alone but fails as a pair because 21 is outside.
bool counter_words_retained(const RetainConfig& retain, std::uint32_t n, bool is_dc) {
  auto retained = [&](std::uint64_t word) {
    for (const RetainEntry& e : retain.entries)
      if (e.area == RetainArea::C && e.start <= word && word <= e.end) return true;
    return false;
  };
  // Widening before the addition keeps n + 1 from wrapping to 0 at the largest 32-bit value.
  return retained(n) && (!is_dc || retained(std::uint64_t{n} + 1));
}

// Emits the loop that copies one entry from memory to EEPROM, in the layout emit_loader reads
// back. CompareAndUpdate refers to a variable named changed, which the enclosing generated
// function must declare first.
void emit_retain_save_entry(std::string& out, const RetainEntry& e, RetainSaveForm form) {
  const std::uint32_t n = element_count(e);
  const bool compare = form == RetainSaveForm::CompareAndUpdate;
  if (e.area == RetainArea::M) {
    const std::uint32_t size = byte_size(e);
    out += fmt::format("    // {} (비트 묶기: ⌈{}/8⌉ = {}바이트)\n", label(e), n, size);
    out += fmt::format("    for (uint16_t b = 0; b < {}; b++) {{\n", size);
    out += "        uint8_t packed = 0;\n";
    out += "        for (uint8_t k = 0; k < 8; k++) {\n";
    out += "            uint16_t bit = b * 8 + k;\n";
    // The bound on bit stops the last byte from reading past the entry: with n = 10, byte 1 takes
    // bits 8 and 9 and leaves its other six bits 0.
    out += fmt::format("            if (bit < {} && M[{} + bit]) packed |= (1 << k);\n", n, e.start);
    out += "        }\n";
    const std::string x = fmt::format("{} + b", e.eeprom_addr);
    if (compare)
      out += fmt::format("        if (EEPROM.read({0}) != packed) {{ EEPROM.update({0}, packed); changed = true; }}\n", x);
    else
      out += fmt::format("        EEPROM.update({}, packed);\n", x);
    out += "    }\n";
    return;
  }
  out += fmt::format("    // {} (워드, 리틀 엔디언)\n", label(e));
  out += fmt::format("    for (uint16_t i = 0; i < {}; i++) {{\n", n);
  // The cast gives an unsigned 16-bit value, so the later shift by 8 yields the plain high byte.
  out += fmt::format("        uint16_t w = (uint16_t){}[{} + i];\n", area_letter(e.area), e.start);
  out += fmt::format("        uint16_t a = {} + i * 2;\n", e.eeprom_addr);
  if (compare) {
    out += "        uint8_t blo = (uint8_t)(w & 0xFF);\n";
    out += "        uint8_t bhi = (uint8_t)(w >> 8);\n";
    out += "        if (EEPROM.read(a) != blo) { EEPROM.update(a, blo); changed = true; }\n";
    out += "        if (EEPROM.read(a + 1) != bhi) { EEPROM.update(a + 1, bhi); changed = true; }\n";
  } else {
    out += "        EEPROM.update(a, (uint8_t)(w & 0xFF));\n";
    out += "        EEPROM.update(a + 1, (uint8_t)(w >> 8));\n";
  }
  out += "    }\n";
}

// Assembles the whole section and the three call lines to insert elsewhere. The order follows the
// generated code's dependencies: the checksum precedes the footer writer and loader, and the
// footer writer precedes the saver and power-fail check, because each static function must be
// declared before it is used.
RetainTexts emit_retain_section(const RetainConfig& retain, bool loaded_flag) {
  if (!retain_configured(retain)) return {};
  const std::uint32_t signature = retain_layout_signature(retain);
  std::string out;
  out += "// ===== EEPROM 정전 유지 코드 (자동 생성) =====\n";
  out += fmt::format("// 옵션1(값 변경 시 저장, M·D·C): {} | 옵션2(정전 감지, M·D·C·T): {}\n", bool_text(retain.option1),
                     bool_text(retain.option2));
  if (retain.option2 && retain.power_pin)
    out += fmt::format("// 정전 감지 핀: {}, 감지 시간: {}ms\n", unsigned{*retain.power_pin}, retain.detect_ms);
  out += fmt::format("// 레이아웃 서명: 0x{:08X} (설정이 바뀌면 이전 데이터는 무시된다)\n", signature);
  // The printed range is inclusive: a 10-bit M entry at address 100 shows as EEPROM[100..101]
  // (2B).
  for (const RetainEntry& e : retain.entries)
    out += fmt::format("//   {} → EEPROM[{}..{}] ({}B)\n", label(e), e.eeprom_addr, e.eeprom_addr + byte_size(e) - 1,
                       byte_size(e));
  out += "\n#include <EEPROM.h>\n#include <avr/wdt.h>\n\n";

  out += "// 보존 데이터 영역(모든 항목)의 16비트 체크섬.\n";
  out += "static uint16_t velka_retain_checksum() {\n";
  out += "    uint16_t sum = 0;\n";
  // Sums the stored bytes of each entry, wrapping at 16 bits. The footer is not part of the sum,
  // so writing it does not alter the result.
  for (const RetainEntry& e : retain.entries)
    out += fmt::format("    for (uint16_t i = 0; i < {}; i++) sum += EEPROM.read({} + i); // {}\n", byte_size(e),
                       e.eeprom_addr, label(e));
  out += "    return sum;\n";
  out += "}\n\n";

  // With both options off nothing calls the footer writer, so it is omitted; the loader is emitted
  // regardless.
  if (retain.option1 || retain.option2) emit_footer_writer(out, signature);
  if (loaded_flag) {
    out += "// velka_retain_load()가 복원에 성공했는지: CTD 카운터의 메모리 프리셋 부팅 적재가\n";
    out += "// 복원된 카운트를 덮어쓰지 않도록 한다.\n";
    out += "static bool velka_retain_loaded = false;\n\n";
  }
  emit_loader(out, retain, signature, loaded_flag);
  emit_saver(out, retain);
  // Only the option 2 shutdown sequence enables the watchdog, so only then is the start-up code
  // needed.
  if (retain.option2) emit_watchdog_off(out);
  emit_powerfail(out, retain);

  RetainTexts texts;
  texts.section = std::move(out);
  texts.load_call = "    velka_retain_load();\n";
  texts.powerfail_call = "    velka_retain_check_powerfail();\n";
  texts.save_call = "    velka_retain_save_changed();\n";
  return texts;
}

}  // namespace velkac
