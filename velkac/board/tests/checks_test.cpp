// Board checks beyond single-line mutations, the 16-bit PWM timer table
// and the full board identifier.
#include <gtest/gtest.h>

#include <velkac/board/checks.hpp>

#include "fixture.hpp"

namespace velkac {
namespace {

Board base() {
  auto board = load_board_text(std::string(test::kBaseBoard));
  EXPECT_TRUE(board);
  return board ? *board : Board{};
}

TEST(BoardChecks, FirstBrokenRuleWinsInRuleOrder) {
  Board board = base();
  board.pwm_timers[0].top = 0;                    // rule 4
  board.pins[2].scale_max.reset();                // rule 3
  board.arduino_cli.serial_rx_menus[1].menu = ""; // rule 2
  board.arduino_cli.module_menus[1].prefix = "";  // rule 1
  const std::string_view expected[] = {
      "module K has an invalid option prefix  (expected lowercase ASCII like \"y\")",
      "serial channel 2 has an empty menu id",
      "pin AI0 is analog but scale_max is missing",
      "pwm_timers TIMER3 has top 0 (expected 1..=65535)",
  };
  for (std::string_view message : expected) {
    EXPECT_EQ(validate_board_menus_and_timers(board).error(), message);
    if (message == expected[0]) board.arduino_cli.module_menus[1].prefix = "k";
    if (message == expected[1]) board.arduino_cli.serial_rx_menus[1].menu = "rx2";
    if (message == expected[2]) board.pins[2].scale_max = 1023;
  }
  board.pwm_timers[0].top = 1999;
  EXPECT_TRUE(validate_board_menus_and_timers(board));
}

TEST(BoardChecks, RulesWithinOneEntryRunInOrder) {
  Board board = base();
  // A repeated module is reported before its repeated menu id and bad prefix.
  board.arduino_cli.module_menus[1] = {ModuleKind::X, "xmod", "Q"};
  EXPECT_EQ(validate_board_menus_and_timers(board).error(), "duplicate module_menus entry for module X");

  board = base();
  // A used pin without address that also repeats an Arduino pin: the address rule first.
  board.pins[1].arduino_pin = "22";
  board.pins[1].ldindex.reset();
  board.pins[1].usepin = true;
  EXPECT_EQ(validate_board_menus_and_timers(board).error(),
            "pin OUT0 is enabled (usepin) but has no ldindex");
  // A pin without address is still checked for its Arduino pin and its kind.
  board.pins[1].usepin = false;
  EXPECT_EQ(validate_board_menus_and_timers(board).error(), "duplicate arduino_pin 22");

  board = base();
  board.pins[2].ldindex.reset();
  board.pins[2].scale_max.reset();
  EXPECT_EQ(validate_board_menus_and_timers(board).error(),
            "pin AI0 is analog but scale_max is missing");
}

TEST(BoardChecks, TimerPinsAreFoundByTheirFirstPin) {
  Board board = base();
  board.pwm_timers[0] = {4, 4095, 1, {"6", "7"}};
  Pin ao0{LdAddress{89, LdArea::C}, "AO0", "6", PinDirection::OUT, PinKind::ANALOG};
  ao0.scale_max = 4095;
  Pin ao1 = ao0;
  ao1.name = "AO1";
  ao1.arduino_pin = "7";
  ao1.ldindex = LdAddress{90, LdArea::C};
  board.pins.push_back(ao0);
  board.pins.push_back(ao1);
  EXPECT_TRUE(validate_board_menus_and_timers(board));

  // The same pin under a second timer.
  board.pwm_timers.push_back({3, 1999, 8, {"5", "7"}});
  EXPECT_EQ(validate_board_menus_and_timers(board).error(),
            "pwm_timers pin 7 is listed more than once");
  board.pwm_timers.pop_back();

  // An empty timer list and a timer whose pins are all unused load.
  board.pwm_timers.clear();
  EXPECT_TRUE(validate_board_menus_and_timers(board));
}

TEST(ChipPwmTimers, OnlyTheAtmega2560HasATable) {
  using Pins = std::vector<std::string_view>;
  EXPECT_EQ(*chip_pwm_timers("atmega2560", 1), (Pins{"11", "12"}));
  EXPECT_EQ(*chip_pwm_timers("atmega2560", 3), (Pins{"5", "2", "3"}));
  EXPECT_EQ(*chip_pwm_timers("atmega2560", 4), (Pins{"6", "7", "8"}));
  EXPECT_EQ(*chip_pwm_timers("atmega2560", 5), (Pins{"46", "45", "44"}));
  for (std::uint8_t timer : {0, 2, 6, 255}) {
    EXPECT_EQ(chip_pwm_timers("atmega2560", timer).error(),
              "TIMER" + std::to_string(timer) +
                  " is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5)");
  }
  EXPECT_EQ(chip_pwm_timers("atmega128", 1).error(),
            "16-bit PWM timer configuration ([[pwm_timers]]) is not supported yet on ATmega128");
  EXPECT_EQ(chip_pwm_timers("atmega2560s", 3).error(),
            "16-bit PWM timer configuration ([[pwm_timers]]) is not supported yet on atmega2560s "
            "(DOLMIR)");
  EXPECT_EQ(chip_pwm_timers("ATMEGA2560", 1).error(), "unsupported MCU: ATMEGA2560");
  EXPECT_EQ(chip_pwm_timers("", 1).error(), "unsupported MCU: ");
}

TEST(BuildBoardFqbn, OptionsFollowTheMenusInBoardOrder) {
  const Board board = base();
  ModuleConfig modules;
  SerialBufferConfig buffers;
  EXPECT_EQ(build_board_fqbn(board, nullptr, buffers),
            "velka:avr:dolmir2560s:xmod=none,kmod=none,rx1=rx64,rx2=rx128");
  modules.k = 1;
  EXPECT_EQ(build_board_fqbn(board, &modules, buffers),
            "velka:avr:dolmir2560s:xmod=none,kmod=k,rx1=rx64,rx2=rx128");
  modules.x = 3;
  modules.k = 2;
  modules.y = 4;  // no Y menu on this board
  buffers.serial1 = 256;
  buffers.serial3 = 512;  // no menu for channel 3
  EXPECT_EQ(build_board_fqbn(board, &modules, buffers),
            "velka:avr:dolmir2560s:xmod=x3,kmod=k2,rx1=rx256,rx2=rx128");
}

TEST(BuildBoardFqbn, BoardsWithoutMenusKeepTheirFqbn) {
  Board board = base();
  board.arduino_cli.module_menus.clear();
  board.arduino_cli.serial_rx_menus.clear();
  ModuleConfig modules{.x = 2};
  EXPECT_EQ(build_board_fqbn(board, &modules, SerialBufferConfig{.serial1 = 64}),
            "velka:avr:dolmir2560s");
  // A serial menu with no sizes adds an option only for a project size.
  board.arduino_cli.serial_rx_menus.push_back({3, "rx3", {}});
  EXPECT_EQ(build_board_fqbn(board, nullptr, {}), "velka:avr:dolmir2560s");
  EXPECT_EQ(build_board_fqbn(board, nullptr, SerialBufferConfig{.serial3 = 128}),
            "velka:avr:dolmir2560s:rx3=rx128");
}

}  // namespace
}  // namespace velkac
