// User code that touches a timer the ladder drives for 16-bit PWM.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/checks/timer_conflicts.hpp>

namespace velkac {
namespace {

// Feeds small in-memory boards and code tabs to check_timer_register_conflicts and compares the
// warnings with expected lists. The boards come from pin and mega_board, and ino wraps a string as
// an Ino tab. One table varies the user code on a fixed board; the later tests fix the rendered
// text, the order of warnings across timer entries and tabs, and the cases where a timer entry is
// skipped. The template expansion that yields the register names is tested on its own first.
Pin pin(std::string arduino_pin, std::optional<LdAddress> ld, bool use) {
  Pin p;
  p.arduino_pin = std::move(arduino_pin);
  // Reads p.arduino_pin because the parameter of the same name was moved from on the line before.
  p.name = "PWM" + p.arduino_pin;
  p.ldindex = ld;
  p.direction = PinDirection::OUT;
  p.kind = PinKind::PULSE;
  p.usepin = use;
  return p;
}

// Only TIMER1 can warn on the default board. Its pin 11 is in use at P12, while both TIMER3 pins
// are unused and TIMER4's pin 6 sits at an M address, which the check leaves out.
Board mega_board(std::string chip = "atmega2560") {
  Board b;
  b.mcu.chip = std::move(chip);
  b.pins = {pin("11", LdAddress{12, LdArea::P}, true), pin("12", LdAddress{13, LdArea::P}, false),
            pin("5", LdAddress{20, LdArea::P}, false), pin("2", LdAddress{21, LdArea::P}, false),
            pin("6", LdAddress{5, LdArea::M}, true)};
  b.pwm_timers = {PwmTimer{1, 65535, 1, {"11", "12"}}, PwmTimer{3, 65535, 1, {"5", "2"}},
                  PwmTimer{4, 65535, 1, {"6"}}};
  return b;
}

Code ino(std::string content, std::string name = "main") {
  return Code{std::move(name), CodeLanguage::Ino, std::move(content)};
}

TEST(ChecksExpandRegisterTemplate, EveryTemplate) {
  std::vector<std::string> names;
  for (const auto t : kTimerRegisterTemplates) names.push_back(expand_register_template(t, 4));
  EXPECT_EQ(names, (std::vector<std::string>{"TCCR4A", "TCCR4B", "TCCR4C", "ICR4", "TCNT4", "OCR4A",
                                             "OCR4B", "OCR4C"}));
  // A placeholder may occur more than once, and a two-digit number replaces it whole.
  EXPECT_EQ(expand_register_template("{n}x{n}", 15), "15x15");
}

TEST(ChecksTimerRegisterConflicts, Table) {
  struct Case {
    const char* name;
    std::vector<Code> tabs;
    std::vector<std::pair<std::string, std::uint32_t>> usages;  // usage, line
  };
  const Case cases[] = {
      {"register", {ino("\n\n\n\n\n\nTCCR1A = 0;\n")}, {{"TCCR1A", 7}}},
      {"commented", {ino("// TCCR1A = 0;\n/* OCR1A = 1; */")}, {}},
      {"in a literal", {ino("const char* s = \"TCCR1A\"; char c = 'ICR1';")}, {}},
      {"member", {ino("regs.TCCR1A = 0; p->OCR1B = 2;")}, {}},
      {"another timer's register", {ino("TCCR3A = 0;")}, {}},
      {"analogWrite on the timer's other pin",
       {ino("analogWrite(12, 100);")},
       {{"analogWrite(12, …)", 1}}},
      {"analogWrite spelled otherwise",
       {ino("KanalogWriteX( 11 , 5);")},
       {{"analogWrite(11, …)", 1}}},
      {"analogWrite through a name", {ino("analogWrite(LED, 100);")}, {}},
      {"analogWrite in octal", {ino("analogWrite(011, 5);")}, {}},
      {"analogWrite declared", {ino("void analogWrite(11, int);")}, {}},
      {"first usage per tab", {ino("x;\nOCR1A = 1;\nTCCR1B = 2;")}, {{"OCR1A", 2}}},
      {"one per tab",
       {ino("ICR1 = 5;"), Code{"util", CodeLanguage::Cpp, "ICR1 = 5;"}},
       {{"ICR1", 1}, {"ICR1", 1}}},
      {"lines inside comments count", {ino("/*\n\n*/ // \n\"a\"\nTCNT1 = 0;")}, {{"TCNT1", 5}}},
  };
  const Board board = mega_board();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto warnings = check_timer_register_conflicts(c.tabs, board);
    std::vector<std::pair<std::string, std::uint32_t>> usages;
    for (const auto& w : warnings) {
      const auto* p = w.get_if<Warning::PwmTimerSharedWithCode>();
      // Stops the test before p is dereferenced if the warning is of another kind.
      ASSERT_NE(p, nullptr);
      // P13 must not appear, since pin 12 has usepin false on this board.
      EXPECT_EQ(p->pins, std::vector<std::string>{"P12"});
      EXPECT_EQ(p->timer, 1);
      usages.emplace_back(p->usage, p->line);
    }
    // Comparing whole lists also catches surplus, absent or reordered warnings.
    EXPECT_EQ(usages, c.usages);
  }
}

TEST(ChecksTimerRegisterConflicts, TheWholeWarning) {
  const auto warnings =
      check_timer_register_conflicts({ino("\n\n\n\n\n\nTCCR1A = 0;\n")}, mega_board());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(localize_warning(warnings[0], 1),
            "main.ino line 7: the C code uses TIMER1 directly (`TCCR1A`) — the ladder sets TIMER1 "
            "to 16-bit PWM (0~65535) for P12, so they can overwrite each other. To use TIMER1 "
            "from C code, turn off 'Use' for P12 in the pin editor.");
}

TEST(ChecksTimerRegisterConflicts, EntriesTabsAndChips) {
  Board board = mega_board();
  board.pins[1].usepin = true;  // pin 12 as P13 too
  // Arduino pin 5 now has two entries: the unused one at P20 and this one in use at D30. The check
  // must pass over the first and report D30.
  board.pins.push_back(pin("5", LdAddress{30, LdArea::D}, true));
  const std::vector<Code> tabs{ino("TCCR3A = 1; OCR1A = 2;"),
                               Code{"x", CodeLanguage::C, "ICR3 = 1;"}};
  const auto warnings = check_timer_register_conflicts(tabs, board);
  std::vector<std::tuple<int, std::string, std::string, std::vector<std::string>>> got;
  for (const auto& w : warnings) {
    const auto& p = *w.get_if<Warning::PwmTimerSharedWithCode>();
    got.emplace_back(p.timer, p.file, p.usage, p.pins);
  }
  using T = std::tuple<int, std::string, std::string, std::vector<std::string>>;
  // Warnings follow the order of pwm_timers, then the order of the tabs. OCR1A therefore comes
  // first although TCCR3A stands before it in the code.
  EXPECT_EQ(got,
            (std::vector<T>{T{1, "main.ino", "OCR1A", {"P12", "P13"}},
                            T{3, "main.ino", "TCCR3A", {"D30"}}, T{3, "x.c", "ICR3", {"D30"}}}));
  // P12 is still in use on these boards and the tabs still name OCR1A, so the empty result can
  // only come from the chip having no timer entry.
  for (const char* chip : {"atmega128", "atmega2560s", "", "atmega328p"}) {
    EXPECT_TRUE(check_timer_register_conflicts(tabs, mega_board(chip)).empty()) << chip;
  }
  // TIMER2 is no 16-bit timer: the entry is skipped here, the board check reports it.
  Board odd = mega_board();
  // Pin 11 is in use at P12, so the entry gets as far as the chip's timer lookup.
  odd.pwm_timers = {PwmTimer{2, 255, 1, {"11"}}};
  EXPECT_TRUE(
      check_timer_register_conflicts({ino("TCCR2A = 0; analogWrite(11, 1);")}, odd).empty());
}

}  // namespace
}  // namespace velkac
