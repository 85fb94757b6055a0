// Arbitrary texts in cells and code tabs: every check returns, whatever it
// is given (run under the sanitizers, this also catches reads out of bounds).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/checks/rung_wiring.hpp>
#include <velkac/checks/silent_noop.hpp>
#include <velkac/checks/timer_conflicts.hpp>
#include <velkac/checks/word_constants.hpp>

namespace velkac {
namespace {

// Texts built from the characters the readers treat specially.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "\"", "'", "\\", "/", "*", "//", "/*", "*/", "\n", " ", "\t", "(", ")", ",", ".", "->",
      "-", "=", "+", "&", "%", "<", ">", "!", "~", "D0", "D1", "WM0", "DD0", "T3", "M1",
      "70000", "-40000", "007", "0", "99999999999999999999999999999999999999999", "TCCR1A",
      "analogWrite", "void", "ladderLoop", "ADD", "DIV", "MOD", "FMOV", "GMOV", "WAND", "ROL",
      "SHL", "TON", "SET", "\xff", "\xe3\x80\x80", "level", "speed"};
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  for (std::size_t n = length(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

TEST(ChecksHostileInput, RandomTextsEverywhere) {
  std::mt19937 rng(20261215);
  Board board;
  board.mcu.chip = "atmega2560";
  Pin pwm;
  pwm.arduino_pin = "11";
  pwm.ldindex = LdAddress{12, LdArea::P};
  pwm.usepin = true;
  board.pins = {pwm};
  board.pwm_timers = {PwmTimer{1, 65535, 1, {"11", "12"}}};
  const CellKind kinds[] = {CellKind::Func, CellKind::ContactA, CellKind::ContactB,
                            CellKind::OutCoil, CellKind::LineH, CellKind::RisingEdge};
  std::uniform_int_distribution<std::uint32_t> coord(0, 6);
  std::uniform_int_distribution<std::size_t> kind(0, std::size(kinds) - 1);
  for (int round = 0; round < 300; ++round) {
    Project p;
    p.symbols = std::vector<Symbol>{{"D5", "level", ""}};
    p.code = {Code{"main", CodeLanguage::Ino, random_text(rng)},
              Code{"util", CodeLanguage::H, random_text(rng)}};
    Ladder ladder{"ladderLoop", {}};
    for (int c = 0; c < 12; ++c) {
      ladder.cells.push_back(LadderCell{coord(rng), coord(rng), kinds[kind(rng)], random_text(rng),
                                        std::nullopt, coord(rng) % 2 == 0});
    }
    p.ladders = {ladder};
    ArduinoGlobalsReport globals;
    globals.skipped.push_back(SkippedGlobal{"main", "D0", 1, SkipReason::AddressShaped});
    (void)check_word_literals(p, board, globals);
    (void)check_silent_noops(p.ladders, globals.skipped);
    (void)check_ladders_called(p);
    (void)check_timer_register_conflicts(p.code, board);
    (void)check_dangling_lines(p.ladders);
    (void)check_empty_nodes(p.ladders);
    for (const Code& tab : p.code) (void)code_calls_function(tab.content, "ladderLoop");
    for (const LadderCell& cell : ladder.cells) (void)parse_block_move_box(*cell.code);
  }
  SUCCEED();
}

}  // namespace
}  // namespace velkac
