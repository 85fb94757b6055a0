// Arbitrary texts in cells and code tabs: every check returns, whatever it
// is given, and what it reports is of its own kind and names a place that
// exists (run under the sanitizers, this also catches reads out of bounds).
#include <algorithm>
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
  // The pieces are joined with nothing between them, so `D0` and `007` can merge into one token,
  // and quotes or comments are often left open. `\xff` never occurs in valid UTF-8, and the three
  // bytes after it are the ideographic space U+3000.
  static const std::vector<std::string> pieces = {
      "\"", "'", "\\", "/", "*", "//", "/*", "*/", "\n", " ", "\t", "(", ")", ",", ".", "->",
      "-", "=", "+", "&", "%", "<", ">", "!", "~", "D0", "D1", "WM0", "DD0", "T3", "M1",
      "70000", "-40000", "007", "0", "99999999999999999999999999999999999999999", "TCCR1A",
      "analogWrite", "void", "ladderLoop", "ADD", "DIV", "MOD", "FMOV", "GMOV", "WAND", "ROL",
      "SHL", "TON", "SET", "\xff", "\xe3\x80\x80", "level", "speed"};
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  // Draws up to 24 pieces; a length of 0 gives the empty text, which the checks must accept too.
  for (std::size_t n = length(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

TEST(ChecksHostileInput, RandomTextsEverywhere) {
  // A fixed seed repeats the same rounds on each run with the same standard library, so the round
  // number in the trace is enough to find a failing input again.
  std::mt19937 rng(20261215);
  Board board;
  board.mcu.chip = "atmega2560";
  Pin pwm;
  pwm.arduino_pin = "11";
  pwm.ldindex = LdAddress{12, LdArea::P};
  pwm.usepin = true;
  board.pins = {pwm};
  // This must stay the only timer: the expectations below allow one warning per tab and want timer
  // 1 in each.
  board.pwm_timers = {PwmTimer{1, 65535, 1, {"11", "12"}}};
  const CellKind kinds[] = {CellKind::Func, CellKind::ContactA, CellKind::ContactB,
                            CellKind::OutCoil, CellKind::LineH, CellKind::RisingEdge};
  // Twelve cells fall on 7 by 7 positions, so rows have gaps and several cells often share one
  // position.
  std::uniform_int_distribution<std::uint32_t> coord(0, 6);
  std::uniform_int_distribution<std::size_t> kind(0, std::size(kinds) - 1);
  for (int round = 0; round < 300; ++round) {
    Project p;
    p.symbols = std::vector<Symbol>{{"D5", "level", ""}};
    p.code = {Code{"main", CodeLanguage::Ino, random_text(rng)},
              Code{"util", CodeLanguage::H, random_text(rng)}};
    Ladder ladder{"ladderLoop", {}};
    for (int c = 0; c < 12; ++c) {
      // Braces evaluate their initializers from left to right, which fixes the order of the random
      // draws. `code` is set on each cell, wires included, and the block-move loop at the end
      // dereferences it without a test.
      ladder.cells.push_back(LadderCell{coord(rng), coord(rng), kinds[kind(rng)], random_text(rng),
                                        std::nullopt, coord(rng) % 2 == 0});
    }
    // The project gets a copy; `ladder` stays behind as the reference that reported positions are
    // looked up in.
    p.ladders = {ladder};
    ArduinoGlobalsReport globals;
    // `D0` is also one of the random pieces, so cells do run into this global and the shadow
    // warnings get exercised.
    globals.skipped.push_back(SkippedGlobal{"main", "D0", 1, SkipReason::AddressShaped});
    SCOPED_TRACE("round " + std::to_string(round));

    // A reported cell is one of the ladder's cells.
    auto cell_at = [&](std::uint32_t row, std::uint32_t col) -> const LadderCell* {
      // With several cells at one position this finds the first. That is enough, since the callers
      // only ask whether the position is occupied.
      auto it = std::find_if(ladder.cells.begin(), ladder.cells.end(),
                             [&](const LadderCell& c) { return c.row == row && c.col == col; });
      return it == ladder.cells.end() ? nullptr : &*it;
    };
    for (const CellWarning& w : check_word_literals(p, board, globals)) {
      EXPECT_TRUE(w.warning.is<Warning::WordConstant>()) << warning_code(w.warning);
      EXPECT_EQ(w.ladder_index, 0U);
      EXPECT_NE(cell_at(w.row, w.col), nullptr) << w.row << "," << w.col;
      // Each language number must give a text, whatever the random operand put into the warning.
      for (int language : {0, 1, 2}) EXPECT_FALSE(localize_warning(w.warning, language).empty());
    }
    const SilentNoopFindings noops = check_silent_noops(p.ladders, globals.skipped);
    for (const Warning& w : noops.address_shaped) EXPECT_TRUE(w.is<Warning::ArduinoVarAddressShaped>());
    for (const CellWarning& w : noops.address_shadows) {
      EXPECT_TRUE(w.warning.is<Warning::AddressShadowsArduinoVar>()) << warning_code(w.warning);
      EXPECT_NE(cell_at(w.row, w.col), nullptr) << w.row << "," << w.col;
    }
    // The ladder goes uncalled exactly when it has an element and the ino
    // tab does not call it.
    const bool active = std::any_of(ladder.cells.begin(), ladder.cells.end(),
                                    [](const LadderCell& c) { return is_element_kind(c.type); });
    // Both tabs are asked, because once a project has an ino tab a call from the H tab clears the
    // ladder as well.
    const bool called = code_calls_function(p.code[0].content, "ladderLoop") ||
                        code_calls_function(p.code[1].content, "ladderLoop");
    const std::vector<LadderWarning> uncalled = check_ladders_called(p);
    // The count is exact, so a missing warning fails the test just as a surplus one does. With a
    // single ladder it is 0 or 1.
    EXPECT_EQ(uncalled.size(), active && !called ? 1U : 0U);
    for (const LadderWarning& w : uncalled) EXPECT_TRUE(w.warning.is<Warning::LadderNotCalled>());
    for (const Code& tab : p.code) {
      if (code_calls_function(tab.content, "ladderLoop")) {
        EXPECT_NE(tab.content.find("ladderLoop"), std::string::npos);
      }
    }
    // One warning per tab at most: the board has one PWM timer.
    const std::vector<Warning> timers = check_timer_register_conflicts(p.code, board);
    EXPECT_LE(timers.size(), p.code.size());
    for (const Warning& w : timers) {
      // The next line dereferences what `get_if` returns, so a warning of another kind has to end
      // the test here.
      ASSERT_TRUE(w.is<Warning::PwmTimerSharedWithCode>()) << warning_code(w);
      EXPECT_EQ(w.get_if<Warning::PwmTimerSharedWithCode>()->timer, 1);
    }
    // A dangling row holds a wire at the reported column and no element.
    for (const CellError& e : check_dangling_lines(p.ladders)) {
      EXPECT_EQ(compile_error_code(e.error), "dangling-line");
      // `kinds` has no LineV, so the wire behind a dangling row can only be a LineH.
      EXPECT_TRUE(std::any_of(ladder.cells.begin(), ladder.cells.end(), [&](const LadderCell& c) {
        return c.row == e.row && c.col == e.col && c.type == CellKind::LineH;
      })) << e.row << "," << e.col;
      // Looks through the whole row, not just the reported cell: one element anywhere in it means
      // the row does not dangle.
      for (const LadderCell& c : ladder.cells) {
        if (c.row == e.row) {
          EXPECT_FALSE(is_element_kind(c.type)) << e.row << "," << c.col;
        }
      }
    }
    const std::vector<CellError> empty = check_empty_nodes(p.ladders);
    for (const CellError& e : empty) EXPECT_EQ(compile_error_code(e.error), "empty-node");
    // This comparison lets equal neighbours through. The `adjacent_find` below then rules out
    // duplicates, and needs the sorted order to do so, as it sees only neighbours.
    EXPECT_TRUE(std::is_sorted(empty.begin(), empty.end(), [](const CellError& a, const CellError& b) {
      return std::pair(a.row, a.col) < std::pair(b.row, b.col);
    }));
    EXPECT_EQ(std::adjacent_find(empty.begin(), empty.end(),
                                 [](const CellError& a, const CellError& b) { return a.row == b.row && a.col == b.col; }),
              empty.end());
    // A block move is read only from GMOV or FMOV and three operands; any
    // other text is refused with the reason's kind.
    for (const LadderCell& cell : ladder.cells) {
      const std::string& text = *cell.code;
      auto move = parse_block_move_box(text);
      if (move) {
        EXPECT_TRUE(text.find("GMOV") != std::string::npos || text.find("FMOV") != std::string::npos) << text;
        EXPECT_FALSE(move->source.empty() || move->destination.empty() || move->count.empty()) << text;
      } else if (move.error().kind == BoxFnError::Kind::ArgCount) {
        EXPECT_TRUE(move.error().name == "GMOV" || move.error().name == "FMOV") << text;
        EXPECT_EQ(move.error().expected, 3U);
        // Three operands make four words, and a count error is given only for another number of
        // words.
        EXPECT_NE(move.error().got, 3U);
      } else {
        // The remaining kind means that the name was refused, so it can be neither of the two
        // known ones. For a text without words it is `?`.
        EXPECT_NE(move.error().name, "GMOV");
        EXPECT_NE(move.error().name, "FMOV");
        EXPECT_FALSE(move.error().message.empty());
      }
    }
  }
}

}  // namespace
}  // namespace velkac
