// Timer register conflicts between the ladder's 16-bit PWM and user code.
#include <velkac/checks/timer_conflicts.hpp>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <support/enum_text.hpp>
#include <support/text.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/checks/c_scan.hpp>

namespace velkac {

namespace {

// Finds user code that touches a timer the ladder already drives for PWM. For each timer entry of
// the board it gathers the ladder addresses in use, looks up the timer's pins on the chip and
// expands the register names. It then scans each tab for the first register name or
// analogWrite-style call on one of those pins. At most one warning results per entry and tab.
bool is_analog_write_name(std::string_view name) {
  return name == "analogWrite" || name == "analogWriteInit" || name == "analogWriteFreq" ||
         name.starts_with("KanalogWrite");
}

// An empty argument counts as no number. Names and expressions such as LED are rejected because
// their value is not known from the text.
bool all_ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Usage {
  std::string text;
  std::uint32_t line = 0;
};

std::optional<Usage> first_timer_usage(std::string_view text,
                                       const std::vector<std::string>& registers,
                                       const std::vector<std::string_view>& timer_pins) {
  std::optional<Usage> usage;
  scan_c_identifiers(text, [&](const CIdentifier& ident) {
    // regs.TCCR1A is a field that happens to share the register's name.
    if (ident.prev == CPrevToken::MemberAccess) return false;
    if (std::find(registers.begin(), registers.end(), ident.text) != registers.end()) {
      usage = Usage{std::string(ident.text), ident.line};
      return true;
    }
    // A name right after void is being declared, not called.
    if (ident.prev == CPrevToken::Identifier && ident.prev_identifier == "void") return false;
    const std::size_t next = skip_c_blanks(text, ident.end);
    if (next >= text.size() || text[next] != '(' || !is_analog_write_name(ident.text)) {
      return false;
    }
    // The argument runs to the next comma, so "( 11 , 5)" trims to "11". Without a comma it takes
    // the rest of the text.
    const std::size_t comma = text.find(',', next + 1);
    const std::string_view argument = support::trim(text.substr(
        next + 1, comma == std::string_view::npos ? std::string_view::npos : comma - next - 1));
    if (all_ascii_digits(argument) &&
        std::find(timer_pins.begin(), timer_pins.end(), argument) != timer_pins.end()) {
      usage = Usage{fmt::format("analogWrite({}, \u2026)", argument), ident.line};
      return true;
    }
    return false;
  });
  return usage;
}

}  // namespace

std::string expand_register_template(std::string_view tmpl, std::uint8_t timer) {
  const std::string number = fmt::format("{}", timer);
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    // Near the end substr returns fewer than three characters, which cannot match and are copied
    // singly.
    if (tmpl.substr(i, 3) == "{n}") {
      out += number;
      i += 3;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

std::vector<Warning> check_timer_register_conflicts(const std::vector<Code>& tabs,
                                                    const Board& board) {
  std::vector<Warning> out;
  for (const PwmTimer& entry : board.pwm_timers) {
    std::vector<std::string> ladder_pins;
    for (const std::string& name : entry.pins) {
      const auto pin = std::find_if(board.pins.begin(), board.pins.end(), [&](const Pin& p) {
        // Requiring usepin and a non-M address in the search itself lets a later entry for the
        // same Arduino pin match when an earlier one does not.
        return p.arduino_pin == name && p.usepin && p.ldindex && p.ldindex->area != LdArea::M;
      });
      if (pin != board.pins.end()) ladder_pins.push_back(fmt_ld_address(*pin->ldindex));
    }
    if (ladder_pins.empty()) continue;
    const auto timer_pins = chip_pwm_timers(board.mcu.chip, entry.timer);
    // A chip or timer without an entry in the table is skipped silently.
    if (!timer_pins) continue;
    std::vector<std::string> registers;
    for (const std::string_view tmpl : kTimerRegisterTemplates) {
      registers.push_back(expand_register_template(tmpl, entry.timer));
    }
    for (const Code& tab : tabs) {
      const auto usage = first_timer_usage(tab.content, registers, *timer_pins);
      if (!usage) continue;
      const std::string file = fmt::format("{}.{}", tab.name, support::enum_text(tab.language));
      // ladder_pins is copied, not moved, because later tabs need it again.
      out.push_back(Warning::PwmTimerSharedWithCode{ladder_pins, file, usage->text, usage->line,
                                                    entry.timer});
    }
  }
  return out;
}

}  // namespace velkac
