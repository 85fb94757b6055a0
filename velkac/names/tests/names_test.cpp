/*
 * Table tests for the name helpers: which names is_reserved_arduino_name refuses, which texts the
 * SkipReason and GlobalClass enumerators map to, and how ascii_lowercase treats bytes outside
 * ASCII. The tests share no state, and each loop expectation uses EXPECT, so one failing row does
 * not hide the rows after it.
 */
#include <velkac/names/names.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkac {
namespace {

TEST(NamesReserved, Table) {
  const std::vector<std::string> reserved = {
      // PLC addresses in any letter case, and the memory array letters
      "D10", "dd0", "m10", "WM2.3", "T0", "R5", "C", "D", "M", "P", "R", "T",
      // cast functions
      "DW", "WD", "UD", "UW",
      // Arduino core and generated names
      "setup", "loop", "ladderLoop", "ladderLoopSetup", "pinMode", "digitalRead",
      "digitalWrite", "analogRead", "analogWrite", "delay", "delayMicroseconds", "millis",
      "micros", "Serial", "HIGH", "LOW", "INPUT", "OUTPUT", "INPUT_PULLUP", "map", "min", "max",
      "abs", "constrain",
      // ladder words
      "REAL", "TRUE", "FALSE", "TON", "TOFF", "TPL", "TMON", "TMR", "TAON", "TAOFF", "TAPL",
      "TAMON", "TAMR", "CTU", "CTD", "CTUD", "SET", "RST", "JMP", "JMPN", "MCS", "MCSCLR", "ADD",
      "SUB", "MUL", "DIV", "MOD", "INC", "DEC", "MOV", "GMOV", "FMOV", "WAND", "WOR", "WXOR",
      "WNOT", "SHL", "SHR", "ROL", "ROR", "INV", "NEG", "H2D", "D2H", "SCALE", "FLOOR", "SQRT",
      // the generated-code prefix
      "velka_", "velka_scan_begin", "VELKA_X"};
  for (const std::string& name : reserved) EXPECT_TRUE(is_reserved_arduino_name(name)) << name;

  // Near misses of the reserved list. Apart from addresses, matching is exact and case sensitive:
  // `setup` is reserved but `Setup` is free, and `DW` is reserved but `DW1` is free. `D10 ` with a
  // trailing space is not taken as an address.
  const std::vector<std::string> free = {
      "", "counter", "Setup", "LOOP", "ton", "Ton", "uw", "real", "true", "ABS", "serial",
      "DW1", "X1", "velka", "Velka_x", "VELKA", "_velka_x", "D10 ", "M10.3", "abs_"};
  for (const std::string& name : free) EXPECT_FALSE(is_reserved_arduino_name(name)) << name;
}

TEST(NamesTexts, EnumTexts) {
  const std::vector<std::string> reasons = {"static", "multiDeclarator", "array", "aggregate",
                                            "reservedName", "addressShaped", "unparsed"};
  // The index is cast straight to the enumerator, so the texts must stand in declaration order.
  for (std::size_t i = 0; i < reasons.size(); ++i)
    EXPECT_EQ(skip_reason_text(static_cast<SkipReason>(i)), reasons[i]);
  const std::vector<std::string> classes = {"bit", "byte", "word", "dword", "float",
                                            "unsupported"};
  for (std::size_t i = 0; i < classes.size(); ++i)
    EXPECT_EQ(global_class_text(static_cast<GlobalClass>(i)), classes[i]);
  // The two bytes C3 89 are one UTF-8 letter and must pass through unchanged; only A to Z are
  // folded.
  EXPECT_EQ(ascii_lowercase("LeVeL_\xC3\x89"), "level_\xC3\x89");
}

}  // namespace
}  // namespace velkac
