// board_pins.h: the pin macros of a board's used pins, grouped by pin
// kind, with the board and FQBN in the head comment.
#include "velkac/hal/board_pins_header.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <support/text.hpp>

namespace velkac {

namespace {

// Groups come out in the order of these two arrays, kinds outside and areas inside, so reordering
// either one reorders the header. A pin whose kind or area is in neither list matches no group and
// gets no macro.
constexpr std::array<PinKind, 4> kGroupKinds = {PinKind::DIGITAL, PinKind::ANALOG,
                                                PinKind::TEMPERATURE, PinKind::PULSE};
constexpr std::array<LdArea, 6> kGroupAreas = {LdArea::P, LdArea::M, LdArea::D,
                                               LdArea::C, LdArea::T, LdArea::R};

// The result is Korean text for the group headings. The empty string after the switch is reached
// only by a value outside the four kinds.
std::string_view heading_name(PinKind kind) {
  switch (kind) {
    case PinKind::DIGITAL: return "디지털";
    case PinKind::ANALOG: return "아날로그";
    case PinKind::TEMPERATURE: return "온도";
    case PinKind::PULSE: return "펄스";
  }
  return "";
}

// Both the width pass and the output pass of emit_header build names here, so the measured and
// written lengths agree. Area letter P with index 3 gives VELKA_PIN_LDP3.
std::string macro_name(const LdAddress& address) {
  return fmt::format("VELKA_PIN_LD{}{}", ld_area_letter(address.area), address.index);
}

std::string emit_header(const Board& board, const std::vector<const Pin*>& pins,
                        std::string_view fqbn) {
  std::vector<const Pin*> used;
  // Later steps dereference ldindex without a test, so this filter is what makes that valid. A pin
  // needs both the usepin flag and an ldindex to get in.
  for (const Pin* pin : pins) {
    if (pin->usepin && pin->ldindex) used.push_back(pin);
  }
  std::size_t name_width = 0;
  std::size_t pin_width = 0;
  for (const Pin* pin : used) {
    name_width = std::max(name_width, macro_name(*pin->ldindex).size());
    pin_width = std::max(pin_width, pin->arduino_pin.size());
  }
  // This is the target length of name, gap and pin together. With a longest name of 15 and a
  // longest pin of 2 it is 17, so a 14-character name with a 1-character pin gets a gap of 2.
  const std::size_t column = name_width + pin_width;

  std::string out;
  out += "// VELKA Studio 2 — board pin macros\n";
  // Board texts go through comment_safe because a line break inside one would end the // comment
  // and leave the rest to be compiled.
  out += fmt::format("// Board: {} — {}\n", comment_safe(board.board.id),
                     comment_safe(board.board.display_name));
  out += fmt::format("// MCU:   {} @ {} Hz\n", comment_safe(board.mcu.chip), board.mcu.f_cpu);
  out += fmt::format("// FQBN:  {}\n", comment_safe(fqbn));
  out += "//\n";
  out += "// 자동 생성됨. 보드 .toml에서 도출된 ldindex → arduino_pin 매핑.\n";
  out += "\n";
  out += "#ifndef VELKA_BOARD_PINS_H\n";
  out += "#define VELKA_BOARD_PINS_H\n";
  out += "\n";
  for (PinKind kind : kGroupKinds) {
    for (LdArea area : kGroupAreas) {
      std::vector<const Pin*> group;
      for (const Pin* pin : used) {
        if (pin->kind == kind && pin->ldindex->area == area) group.push_back(pin);
      }
      // The heading reads front() and back(), which need at least one pin.
      if (group.empty()) continue;
      // Stability keeps pins of equal index in list order, which puts board pins before module
      // pins.
      std::stable_sort(group.begin(), group.end(), [](const Pin* a, const Pin* b) {
        return a->ldindex->index < b->ldindex->index;
      });
      const char letter = ld_area_letter(area);
      // After the sort, front and back hold the lowest and highest index. Gaps do not show:
      // indexes 0, 1 and 7 read as 0..7.
      out += fmt::format("// === {} ({}{}..{}{}) ===\n", heading_name(kind), letter,
                         group.front()->ldindex->index, letter, group.back()->ldindex->index);
      for (const Pin* pin : group) {
        const std::string name = macro_name(*pin->ldindex);
        const std::size_t length = name.size() + pin->arduino_pin.size();
        // The pin must stay apart from the macro name, so a row that already fills the column
        // still gets one blank. The test also keeps the unsigned subtraction from wrapping.
        const std::size_t gap = length < column ? column - length : 1;
        out += fmt::format("#define {}{}{}  // {}\n", name, std::string(gap, ' '),
                           pin->arduino_pin, comment_safe(pin->name));
      }
      out += "\n";
    }
  }
  out += "#endif // VELKA_BOARD_PINS_H\n";
  return out;
}

}  // namespace

// Each control character or Unicode line separator becomes one space, so "A\r\nB" turns into "A",
// two spaces and "B". Other characters are copied byte for byte.
std::string comment_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    const char32_t c = support::decode_utf8(text, pos, length);
    const bool breaks = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 ||
                        c == 0x2029;
    if (breaks) {
      out += ' ';
    } else {
      out.append(text.substr(pos, length));
    }
    // Stepping by the decoded length keeps a multi-byte character whole instead of testing its
    // bytes one at a time.
    pos += length;
  }
  // A backslash followed only by blanks before the line feed splices the
  // next line into the comment (GCC accepts blanks in between).
  const std::size_t last = out.find_last_not_of(" \t");
  // Only the last non-blank character matters, so inner backslashes stay: "C:\dir\" becomes
  // "C:\dir/". Text that is empty or all blank gives npos and is left alone.
  if (last != std::string::npos && out[last] == '\\') out[last] = '/';
  return out;
}

// The list holds pointers into board.pins, which stay valid because the header is built before
// this function returns.
std::string emit_board_pins_header(const Board& board, std::string_view fqbn) {
  std::vector<const Pin*> pins;
  pins.reserve(board.pins.size());
  for (const Pin& pin : board.pins) pins.push_back(&pin);
  return emit_header(board, pins, fqbn);
}

std::string copy_board_for_pins_header(const Board& board, const std::vector<Pin>& module_pins,
                                       std::string_view fqbn) {
  if (module_pins.empty()) return emit_board_pins_header(board, fqbn);
  // The header reads the board's pins followed by the module pins; the
  // pins themselves are only read, so they are listed rather than copied.
  std::vector<const Pin*> pins;
  pins.reserve(board.pins.size() + module_pins.size());
  for (const Pin& pin : board.pins) pins.push_back(&pin);
  for (const Pin& pin : module_pins) pins.push_back(&pin);
  return emit_header(board, pins, fqbn);
}

}  // namespace velkac
