/*
 * Builds boards from short pin lists, passes them with an FQBN string to the header emitter and
 * compares the C header text it returns. Some tests match the whole text, others look for single
 * lines in it. Together they fix which pins appear, how groups and pins are ordered, how the pin
 * column is aligned and how names are altered to fit a line comment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <velkac/hal/board_pins_header.hpp>

namespace velkac {
namespace {

// Passing std::nullopt for ld gives a pin without an address, which the emitter leaves out even
// when it is marked as used.
Pin pin(std::string name, std::string arduino_pin, PinKind kind, PinDirection direction,
        std::optional<LdAddress> ld, bool used = true) {
  Pin p;
  p.name = std::move(name);
  p.arduino_pin = std::move(arduino_pin);
  p.kind = kind;
  p.direction = direction;
  p.ldindex = ld;
  p.usepin = used;
  return p;
}

Board board_with(std::vector<Pin> pins) {
  Board b;
  b.board.id = "plc2560";
  b.board.display_name = "VELKA PLC 2560";
  b.mcu.chip = "atmega2560";
  b.mcu.f_cpu = 16000000;
  b.pins = std::move(pins);
  return b;
}

// Repeats the values set by board_with plus the FQBN argument, so a change there must be made here
// too. It fits only calls that pass velka:avr:plc2560.
const std::string kPreamble =
    "// VELKA Studio 2 — board pin macros\n"
    "// Board: plc2560 — VELKA PLC 2560\n"
    "// MCU:   atmega2560 @ 16000000 Hz\n"
    "// FQBN:  velka:avr:plc2560\n"
    "//\n"
    "// 자동 생성됨. 보드 .toml에서 도출된 ldindex → arduino_pin 매핑.\n"
    "\n"
    "#ifndef VELKA_BOARD_PINS_H\n"
    "#define VELKA_BOARD_PINS_H\n"
    "\n";

using K = PinKind;
using D = PinDirection;

TEST(BoardPinsHeader, NoUsedPins) {
  // The pin has an address, so only the false flag keeps it out. With no pin left, no group
  // heading is written either.
  const Board board = board_with({pin("X0", "22", K::DIGITAL, D::IN, LdAddress{0, LdArea::P}, false)});
  EXPECT_EQ(emit_board_pins_header(board, "velka:avr:plc2560"),
            kPreamble + "#endif // VELKA_BOARD_PINS_H\n");
}

TEST(BoardPinsHeader, GroupsOrderAndGap) {
  // The mixed input order shows that pins are sorted by number: 0, 10, 11. A heading spans lowest
  // to highest index and ignores gaps. The column is the widest name, 15, plus the widest pin, 2,
  // so lines end at 17; LDP11 with 23 does not fit and keeps one space. Counting the unused 123456
  // would move the column to 21.
  const Board board = board_with({
      pin("AIN0", "A0", K::ANALOG, D::IN, LdAddress{0, LdArea::C}),
      pin("Y11", "23", K::DIGITAL, D::OUT, LdAddress{11, LdArea::P}),
      pin("X0", "22", K::DIGITAL, D::IN, LdAddress{0, LdArea::P}),
      pin("Y10", "5", K::DIGITAL, D::OUT, LdAddress{10, LdArea::P}),
      pin("off", "123456", K::DIGITAL, D::IN, LdAddress{3, LdArea::P}, false),  // no width
      pin("M relay", "30", K::DIGITAL, D::IN, LdAddress{1, LdArea::M}),
      pin("T1", "A3", K::TEMPERATURE, D::IN, LdAddress{12, LdArea::C}),
      pin("PWM", "44", K::PULSE, D::OUT, LdAddress{3, LdArea::C}),
      pin("no address", "7", K::DIGITAL, D::IN, std::nullopt),
  });
  EXPECT_EQ(emit_board_pins_header(board, "velka:avr:plc2560"),
            kPreamble +
                "// === 디지털 (P0..P11) ===\n"
                "#define VELKA_PIN_LDP0 22  // X0\n"
                "#define VELKA_PIN_LDP10 5  // Y10\n"
                "#define VELKA_PIN_LDP11 23  // Y11\n"
                "\n"
                "// === 디지털 (M1..M1) ===\n"
                "#define VELKA_PIN_LDM1 30  // M relay\n"
                "\n"
                "// === 아날로그 (C0..C0) ===\n"
                "#define VELKA_PIN_LDC0 A0  // AIN0\n"
                "\n"
                "// === 온도 (C12..C12) ===\n"
                "#define VELKA_PIN_LDC12 A3  // T1\n"
                "\n"
                "// === 펄스 (C3..C3) ===\n"
                "#define VELKA_PIN_LDC3 44  // PWM\n"
                "\n"
                "#endif // VELKA_BOARD_PINS_H\n");
}

TEST(BoardPinsHeader, ColumnFromWidestNameAndPin) {
  // N = 15 (VELKA_PIN_LDP10), A = 3 (A15): W = 18.
  const Board board = board_with({
      pin("a", "2", K::DIGITAL, D::IN, LdAddress{2, LdArea::P}),
      pin("b", "22", K::DIGITAL, D::IN, LdAddress{10, LdArea::P}),
      pin("c", "A15", K::ANALOG, D::IN, LdAddress{1, LdArea::C}),
  });
  // VELKA_PIN_LDP2 has 14 characters, so its pin is right-aligned in the remaining 4. A15 belongs
  // to the analog group yet widens the digital lines, as all groups share one column.
  const std::string header = emit_board_pins_header(board, "f");
  EXPECT_NE(header.find("#define VELKA_PIN_LDP2   2  // a\n"), std::string::npos) << header;
  EXPECT_NE(header.find("#define VELKA_PIN_LDP10 22  // b\n"), std::string::npos) << header;
  EXPECT_NE(header.find("#define VELKA_PIN_LDC1 A15  // c\n"), std::string::npos) << header;
}

TEST(BoardPinsHeader, ModulePinsJoinTheirGroupAfterBoardPinsOfEqualIndex) {
  const Board board = board_with({pin("AIN0", "A0", K::ANALOG, D::IN, LdAddress{0, LdArea::C})});
  // Ain_1 is unused, so it must neither appear nor stretch the heading to C0..C1. Ain_0 has the
  // same index as AIN0, and both lines are kept.
  const std::vector<Pin> modules = {
      pin("Ain_0", "0", K::ANALOG, D::IN, LdAddress{0, LdArea::C}),
      pin("Ain_1", "1", K::ANALOG, D::IN, LdAddress{1, LdArea::C}, false),
      pin("PWMout_0", "20", K::PULSE, D::OUT, LdAddress{20, LdArea::C}),
  };
  const std::string header = copy_board_for_pins_header(board, modules, "f");
  EXPECT_NE(header.find("// === 아날로그 (C0..C0) ===\n"
                        "#define VELKA_PIN_LDC0 A0  // AIN0\n"
                        "#define VELKA_PIN_LDC0  0  // Ain_0\n"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("// === 펄스 (C20..C20) ===\n#define VELKA_PIN_LDC20 20  // PWMout_0\n"),
            std::string::npos);
  EXPECT_EQ(header.find("Ain_1"), std::string::npos);
  EXPECT_EQ(copy_board_for_pins_header(board, {}, "f"), emit_board_pins_header(board, "f"));
}

// Names end up in `//` comments: no text may end a comment early or pull
// the next line into it.
TEST(BoardPinsHeader, HostileNamesStayInsideTheirComment) {
  // Each line break or tab becomes one space, also the multi-byte U+0085, U+2028 and U+2029. A
  // backslash is replaced only as the last non-blank character, where it could join the next line
  // to the comment; GCC does so even past trailing blanks.
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"plain name", "plain name"},
      {"two\nlines", "two lines"},
      {"cr\rlf", "cr lf"},
      {"tab\tx", "tab x"},
      {"ends in \\", "ends in /"},
      {"ends in \\  ", "ends in /  "},
      {"a\\b", "a\\b"},
      {"nel\xc2\x85x", "nel x"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls ps "},
      {"\\\\", "\\/"},
  };
  for (const auto& c : cases) {
    Board board = board_with({pin(c.name, "22", K::DIGITAL, D::IN, LdAddress{0, LdArea::P})});
    board.board.display_name = c.name;
    const std::string header = emit_board_pins_header(board, std::string("fq") + c.name);
    EXPECT_NE(header.find(std::string("#define VELKA_PIN_LDP0 22  // ") + c.shown + "\n"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find(std::string("// Board: plc2560 — ") + c.shown + "\n"), std::string::npos);
    EXPECT_NE(header.find(std::string("// FQBN:  fq") + c.shown + "\n"), std::string::npos);
    // Line count of the header is that of plain names.
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 14) << c.name;
  }
}

}  // namespace
}  // namespace velkac
