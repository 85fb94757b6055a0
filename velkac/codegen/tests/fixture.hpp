// A small board and helpers to write ladders as text in tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velkac/codegen/ladder.hpp>
#include <velkac/rung/grouping.hpp>

namespace velkac::test {

inline Pin make_pin(std::string name, std::string arduino, LdArea area, std::uint32_t index,
                    PinDirection dir, PinKind kind = PinKind::DIGITAL, bool use = true) {
  Pin p;
  p.name = std::move(name);
  p.arduino_pin = std::move(arduino);
  p.ldindex = LdAddress{index, area};
  p.direction = dir;
  p.kind = kind;
  p.usepin = use;
  return p;
}

// Inputs X0..X3 on P0..P3 (pins 22..25), outputs Y0..Y3 on P8..P11 (pins
// 30..33), an analog input on D20 and a disabled output on P12.
inline Board test_board() {
  Board b;
  b.board.id = "plc2560";
  b.mcu.chip = "atmega2560";
  for (std::uint32_t i = 0; i < 4; ++i)
    b.pins.push_back(make_pin("X" + std::to_string(i), std::to_string(22 + i), LdArea::P, i, PinDirection::IN));
  for (std::uint32_t i = 0; i < 4; ++i)
    b.pins.push_back(make_pin("Y" + std::to_string(i), std::to_string(30 + i), LdArea::P, 8 + i, PinDirection::OUT));
  b.pins.push_back(make_pin("AI0", "A0", LdArea::C, 20, PinDirection::IN, PinKind::ANALOG));
  b.pins.push_back(make_pin("Y4", "34", LdArea::P, 12, PinDirection::OUT, PinKind::DIGITAL, false));
  b.pins.push_back(make_pin("AI1", "A1", LdArea::D, 20, PinDirection::IN, PinKind::ANALOG, false));
  return b;
}

inline AreaSizes test_sizes() { return AreaSizes{64, 1024, 200, 100, 128, 50}; }

inline LadderCell cell(std::uint32_t row, std::uint32_t col, CellKind kind,
                       std::optional<std::string> code = std::nullopt, bool link = false) {
  LadderCell c;
  c.row = row;
  c.col = col;
  c.type = kind;
  c.code = std::move(code);
  c.link_to_below = link;
  return c;
}

// One row: "A:M0 B:M1 -- R: O:P8" style words; kinds A B U(rising) D(falling)
// O(out) S(set) X(reset) F(func, code after ':' with '_' for blanks) R
// (Reverse) - (LineH) V (LineV) N (an explicit None cell) . (no cell). A
// trailing '|' on a word sets link_to_below.
inline std::vector<LadderCell> row_cells(std::uint32_t row, std::string_view text) {
  std::vector<LadderCell> cells;
  std::uint32_t col = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) break;
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(pos, end - pos));
    pos = end;
    bool link = false;
    if (!word.empty() && word.back() == '|') {
      link = true;
      word.pop_back();
    }
    CellKind kind = CellKind::LineH;
    std::optional<std::string> code;
    const char k = word.front();
    const std::size_t colon = word.find(':');
    if (colon != std::string::npos) {
      code = word.substr(colon + 1);
      for (char& ch : *code)
        if (ch == '_') ch = ' ';
    }
    switch (k) {
      case 'A': kind = CellKind::ContactA; break;
      case 'B': kind = CellKind::ContactB; break;
      case 'U': kind = CellKind::RisingEdge; break;
      case 'D': kind = CellKind::FallingEdge; break;
      case 'O': kind = CellKind::OutCoil; break;
      case 'S': kind = CellKind::SetCoil; break;
      case 'X': kind = CellKind::ResetCoil; break;
      case 'F': kind = CellKind::Func; break;
      case 'R': kind = CellKind::Reverse; break;
      case 'V': kind = CellKind::LineV; break;
      case 'N':
      case '.': kind = CellKind::None; break;
      default: kind = CellKind::LineH; break;
    }
    if (k != '.') cells.push_back(cell(row, col, kind, code, link));
    ++col;
  }
  return cells;
}

inline std::vector<LadderCell> ladder_cells(const std::vector<std::string>& rows, std::uint32_t first = 0) {
  std::vector<LadderCell> all;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto cells = row_cells(first + static_cast<std::uint32_t>(i), rows[i]);
    all.insert(all.end(), cells.begin(), cells.end());
  }
  return all;
}

}  // namespace velkac::test
