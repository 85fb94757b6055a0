// Board checks, the 16-bit PWM timer table and the full board identifier.
#include <velkac/board/checks.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace velkac {

namespace {

using Check = std::expected<void, std::string>;

// Wraps a message as the error of a Check, so a rule can return it directly. A rule that finds
// nothing wrong returns {}, which is the success value of expected<void>.
std::unexpected<std::string> broken(std::string message) {
  return std::unexpected(std::move(message));
}

// Empty text is refused explicitly, because all_of is true for an empty range. Signs, blanks and
// letters fail the range test.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// "24" or "A0": one or more ASCII digits, optionally after a capital A.
bool is_arduino_pin_text(std::string_view text) {
  // Only one leading A is removed, so "A" alone leaves nothing and "AA0" leaves "A0"; both are
  // refused.
  if (!text.empty() && text.front() == 'A') text.remove_prefix(1);
  return all_digits(text);
}

std::string_view module_letter(ModuleKind kind) { return support::enum_text(kind); }

// A board without module menus passes whatever its category. Otherwise the entries are checked in
// order and the first broken rule ends the check, so the message depends on the order of the
// entries and of the tests.
Check check_module_menus(const Board& board) {
  const auto& menus = board.arduino_cli.module_menus;
  if (menus.empty()) return {};
  if (board.board.category != BoardCategory::DOLMIR) {
    return broken(fmt::format(
        "board {} declares arduino_cli.module_menus but category is not DOLMIR (option modules "
        "are DOLMIR-only)",
        board.board.id));
  }
  for (std::size_t i = 0; i < menus.size(); ++i) {
    const ModuleMenu& entry = menus[i];
    const std::string_view letter = module_letter(entry.module);
    // Looking only at earlier entries keeps an entry from matching itself and blames the later of
    // two duplicates.
    for (std::size_t j = 0; j < i; ++j) {
      if (menus[j].module == entry.module) {
        return broken(fmt::format("duplicate module_menus entry for module {}", letter));
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (menus[j].menu == entry.menu) {
        return broken(fmt::format("duplicate module_menus menu id {}", entry.menu));
      }
    }
    if (entry.menu.empty()) return broken(fmt::format("module {} has an empty menu id", letter));
    // The explicit empty test is needed because all_of accepts an empty string. Keeping digits out
    // matters to build_board_fqbn, which appends the module count to the prefix: "y" and 2 become
    // "y2".
    const bool prefix_ok =
        !entry.prefix.empty() && std::all_of(entry.prefix.begin(), entry.prefix.end(),
                                             [](char c) { return c >= 'a' && c <= 'z'; });
    if (!prefix_ok) {
      return broken(fmt::format(
          "module {} has an invalid option prefix {} (expected lowercase ASCII like \"y\")",
          letter, entry.prefix));
    }
  }
  return {};
}

// Must agree with build_board_fqbn, which turns each of these entries into one menu option and
// takes the first listed size as the default.
Check check_serial_rx_menus(const Board& board) {
  const auto& menus = board.arduino_cli.serial_rx_menus;
  const auto& modules = board.arduino_cli.module_menus;
  for (std::size_t i = 0; i < menus.size(); ++i) {
    const SerialRxMenu& entry = menus[i];
    const unsigned channel = entry.channel;
    // These are the three channels that build_board_fqbn can map to a field of SerialBufferConfig.
    if (channel < 1 || channel > 3) {
      return broken(
          fmt::format("serial_rx_menus has invalid channel {} (expected 1, 2 or 3)", channel));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (menus[j].channel == entry.channel) {
        return broken(fmt::format("duplicate serial_rx_menus entry for channel {}", channel));
      }
    }
    if (entry.menu.empty()) {
      return broken(fmt::format("serial channel {} has an empty menu id", channel));
    }
    // Module and serial menus end up in the same option list, so an id must be unique across both.
    // The serial search stops before entry i, or the entry would clash with itself.
    const bool clashes_module = std::any_of(modules.begin(), modules.end(),
                                            [&](const ModuleMenu& m) { return m.menu == entry.menu; });
    const bool clashes_serial = std::any_of(menus.begin(), menus.begin() + static_cast<long>(i),
                                            [&](const SerialRxMenu& m) { return m.menu == entry.menu; });
    if (clashes_module || clashes_serial) {
      return broken(fmt::format("duplicate menu id {} in arduino_cli menus", entry.menu));
    }
    // Without a first size there would be no default to fall back on, and the option would be left
    // out of the identifier.
    if (entry.sizes.empty()) {
      return broken(fmt::format("serial channel {} declares no RX buffer sizes", channel));
    }
    for (std::size_t k = 0; k < entry.sizes.size(); ++k) {
      const std::uint32_t size = entry.sizes[k];
      if (size == 0) {
        return broken(fmt::format("serial channel {} has an invalid RX buffer size 0", channel));
      }
      // The search covers the k sizes before this one, and a result other than the end of that
      // range means a repeat. For 64, 128, 64 the third size finds the first.
      if (std::find(entry.sizes.begin(), entry.sizes.begin() + static_cast<long>(k), size) !=
          entry.sizes.begin() + static_cast<long>(k)) {
        return broken(
            fmt::format("serial channel {} has duplicate RX buffer size {}", channel, size));
      }
    }
  }
  return {};
}

// Walks the pins once, collecting the addresses and pin texts seen so far. The second set holds
// views into the board's own strings, which stay valid because the board is not changed during the
// check.
Check check_pins(const Board& board) {
  std::set<std::pair<LdArea, std::uint32_t>> addresses;
  std::set<std::string_view> arduino_pins;
  for (const Pin& pin : board.pins) {
    if (pin.usepin && !pin.ldindex) {
      return broken(fmt::format("pin {} is enabled (usepin) but has no ldindex", pin.name));
    }
    // The address is claimed even when usepin is off, so a disabled pin with an ldindex still
    // blocks it for others. Area and index together form the key, so equal indexes in different
    // areas do not clash.
    if (pin.ldindex && !addresses.emplace(pin.ldindex->area, pin.ldindex->index).second) {
      return broken(fmt::format("duplicate ldindex {}", fmt_ld_address(*pin.ldindex)));
    }
    if (!arduino_pins.insert(pin.arduino_pin).second) {
      return broken(fmt::format("duplicate arduino_pin {}", pin.arduino_pin));
    }
    if (!is_arduino_pin_text(pin.arduino_pin)) {
      return broken(fmt::format(
          "pin {} has invalid arduino_pin {} (expected integer like \"24\" or Arduino alias like "
          "\"A0\")",
          pin.name, pin.arduino_pin));
    }
    if (pin.ldindex) {
      const LdArea area = pin.ldindex->area;
      // T would also fail the table below; testing it first gives it a message that explains why.
      if (area == LdArea::T) {
        return broken(fmt::format(
            "pin {} uses T prefix — T is timer-only memory and cannot be assigned to any pin kind",
            pin.name));
      }
      // DIGITAL pins go to P or M, and the other kinds share D, C and R.
      const bool allowed = pin.kind == PinKind::DIGITAL
                               ? (area == LdArea::P || area == LdArea::M)
                               : (area == LdArea::D || area == LdArea::C || area == LdArea::R);
      if (!allowed) {
        return broken(fmt::format(
            "pin {} has prefix {} which is not allowed for kind {} (DIGITAL allows P/M; "
            "ANALOG/TEMPERATURE/PULSE allow D/C/R)",
            pin.name, ld_area_letter(area), pin_kind_display_name(pin.kind)));
      }
    }
    // Only ANALOG needs the value at this point. A PULSE pin may lack it unless a PWM timer lists
    // the pin, since check_pwm_timers compares it with the timer's top.
    if (pin.kind == PinKind::ANALOG && !pin.scale_max) {
      return broken(fmt::format("pin {} is analog but scale_max is missing", pin.name));
    }
  }
  return {};
}

std::string optional_text(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// Ties each timer entry to the chip and to the board's pins. The listed set spans the timers, so a
// pin can belong to just one of them, and a repeat within one entry is caught as well.
Check check_pwm_timers(const Board& board) {
  std::set<std::uint8_t> timers;
  std::set<std::string_view> listed;
  for (const PwmTimer& entry : board.pwm_timers) {
    const unsigned timer = entry.timer;
    if (!timers.insert(entry.timer).second) {
      return broken(fmt::format("duplicate pwm_timers entry for TIMER{}", timer));
    }
    constexpr std::array<std::uint16_t, 5> prescalers = {1, 8, 64, 256, 1024};
    if (std::find(prescalers.begin(), prescalers.end(), entry.prescaler) == prescalers.end()) {
      return broken(fmt::format(
          "pwm_timers TIMER{} has invalid prescaler {} (expected 1, 8, 64, 256 or 1024)", timer,
          entry.prescaler));
    }
    if (entry.top == 0) {
      return broken(fmt::format("pwm_timers TIMER{} has top 0 (expected 1..=65535)", timer));
    }
    // The chip is asked before any pin is examined, so an unsupported chip or timer is reported
    // first. The returned views point at string literals and can be kept.
    auto compare_pins = chip_pwm_timers(board.mcu.chip, entry.timer);
    if (!compare_pins) return broken("pwm_timers: " + compare_pins.error());
    if (entry.pins.empty()) return broken(fmt::format("pwm_timers TIMER{} declares no pins", timer));
    for (const std::string& text : entry.pins) {
      if (!listed.insert(text).second) {
        return broken(fmt::format("pwm_timers pin {} is listed more than once", text));
      }
      // The match is on exact text. check_pins has already refused duplicate arduino_pin values
      // when run through validate_board_menus_and_timers, so the first hit is the only one.
      const auto pin = std::find_if(board.pins.begin(), board.pins.end(),
                                    [&](const Pin& p) { return p.arduino_pin == text; });
      if (pin == board.pins.end()) {
        return broken(fmt::format("pwm_timers TIMER{} pin {} is not defined in [[pins]]", timer, text));
      }
      if (pin->direction != PinDirection::OUT ||
          (pin->kind != PinKind::ANALOG && pin->kind != PinKind::PULSE)) {
        return broken(fmt::format(
            "pwm_timers TIMER{} pin {} ({}) must be an OUT pin of kind ANALOG or PULSE", timer,
            text, pin->name));
      }
      if (std::find(compare_pins->begin(), compare_pins->end(), text) == compare_pins->end()) {
        return broken(fmt::format(
            "pwm_timers TIMER{} pin {} is not an output-compare pin of TIMER{} on {} (allowed: {})",
            timer, text, timer, board.mcu.chip, fmt::join(*compare_pins, ", ")));
      }
      // Comparing as optionals makes a missing scale_max a mismatch too. With top 4999, a pin with
      // 4095 is refused as Some(4095) and one without a value as None.
      if (pin->scale_max != std::optional<std::uint32_t>(entry.top)) {
        return broken(fmt::format(
            "pwm_timers TIMER{} pin {} ({}) has scale_max {} but the timer top is {} (they must "
            "match)",
            timer, text, pin->name, optional_text(pin->scale_max), entry.top));
      }
    }
  }
  return {};
}

}  // namespace

// Runs the rules in a fixed order and returns the first failure, so at most one message comes
// back. Pins are checked before timers because the timer rule looks pins up by their text.
std::expected<void, std::string> validate_board_menus_and_timers(const Board& board) {
  for (Check (*rule)(const Board&) :
       {&check_module_menus, &check_serial_rx_menus, &check_pins, &check_pwm_timers}) {
    if (auto checked = rule(board); !checked) return checked;
  }
  return {};
}

// Names the output-compare pins of a 16-bit timer as Arduino pin texts, or explains why there are
// none. The chip name must match exactly, in lower case. Timer 1 on atmega2560 gives "11" and
// "12", while timer 2 is an error.
std::expected<std::vector<std::string_view>, std::string> chip_pwm_timers(std::string_view chip,
                                                                         std::uint8_t timer) {
  if (chip == "atmega2560") {
    switch (timer) {
      case 1: return std::vector<std::string_view>{"11", "12"};
      case 3: return std::vector<std::string_view>{"5", "2", "3"};
      case 4: return std::vector<std::string_view>{"6", "7", "8"};
      case 5: return std::vector<std::string_view>{"46", "45", "44"};
      default:
        return std::unexpected(fmt::format(
            "TIMER{} is not a 16-bit PWM timer on {} (allowed: 1, 3, 4, 5)", timer, chip));
    }
  }
  constexpr std::string_view not_yet =
      "16-bit PWM timer configuration ([[pwm_timers]]) is not supported yet on {}";
  // fmt::runtime is used because the pattern is passed as a variable; it turns off the
  // compile-time check, so the single placeholder must keep matching the single argument.
  if (chip == "atmega128") return std::unexpected(fmt::format(fmt::runtime(not_yet), "ATmega128"));
  if (chip == "atmega2560s") {
    return std::unexpected(fmt::format(fmt::runtime(not_yet), "atmega2560s (DOLMIR)"));
  }
  return std::unexpected(fmt::format("unsupported MCU: {}", chip));
}

// Appends the options to the board's fqbn, modules first and then serial buffers, each in the
// board's order. A base "a:b:c" with a module menu m at count 2 and prefix "y", then a serial menu
// s at 64, gives "a:b:c:m=y2,s=rx64". A null modules pointer counts as no modules.
std::string build_board_fqbn(const Board& board, const ModuleConfig* modules,
                             const SerialBufferConfig& serial_buffers) {
  std::string out = board.arduino_cli.fqbn;
  bool first = true;
  const auto option = [&](std::string_view menu, std::string_view value) {
    // The first option opens the list with a colon and later ones are separated by commas, so the
    // base fqbn must not carry options of its own.
    out += first ? ':' : ',';
    first = false;
    out += menu;
    out += '=';
    out += value;
  };
  for (const ModuleMenu& entry : board.arduino_cli.module_menus) {
    unsigned count = 0;
    if (modules) {
      switch (entry.module) {
        case ModuleKind::X: count = modules->x; break;
        case ModuleKind::Y: count = modules->y; break;
        case ModuleKind::F: count = modules->f; break;
        case ModuleKind::K: count = modules->k; break;
      }
    }
    // Zero is written out as "none" rather than skipped, so each module menu appears in the
    // result. One module is the bare prefix, without a 1.
    if (count == 0) {
      option(entry.menu, "none");
    } else if (count == 1) {
      option(entry.menu, entry.prefix);
    } else {
      option(entry.menu, fmt::format("{}{}", entry.prefix, count));
    }
  }
  for (const SerialRxMenu& entry : board.arduino_cli.serial_rx_menus) {
    std::optional<std::uint32_t> size;
    switch (entry.channel) {
      case 1: size = serial_buffers.serial1; break;
      case 2: size = serial_buffers.serial2; break;
      case 3: size = serial_buffers.serial3; break;
      default: break;
    }
    // A size still unset falls back to the first one listed, so the order of sizes in the board
    // file decides the default.
    if (!size && !entry.sizes.empty()) size = entry.sizes.front();
    if (size) option(entry.menu, fmt::format("rx{}", *size));
  }
  return out;
}

}  // namespace velkac
