// The table of 16-bit PWM timers against the official AVR core's mega pin
// map and avr-libc's register definitions, and the shipped board files
// against both.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/checks/timer_conflicts.hpp>

namespace velkac {
namespace {

namespace fs = std::filesystem;

// Cross-checks the timer table behind chip_pwm_timers with the headers installed on the host. The
// pin header is parsed into a map from timer to channel to pin, and the register header is
// searched for #define lines. The first test compares the table and the register templates with
// both headers; the second loads each board file and checks its timer entries against the parsed
// map. Both tests skip when either header is absent.
const fs::path kMegaPins = "/usr/share/arduino/hardware/arduino/avr/variants/mega/pins_arduino.h";
const fs::path kMegaRegisters = "/usr/lib/avr/include/avr/iomxx0_1.h";

// A file that cannot be opened gives an empty string, which core_timer_pins turns into an empty
// map.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// timer number -> channel letter -> Arduino pin, from digital_pin_to_timer_PGM
// (entry i is pin i).
std::map<int, std::map<char, std::string>> core_timer_pins() {
  const std::string text = read_file(kMegaPins);
  std::map<int, std::map<char, std::string>> out;
  const auto start = text.find("digital_pin_to_timer_PGM[]");
  if (start == std::string::npos) return out;
  const auto open = text.find('{', start);
  const auto close = text.find("};", open);
  std::string body = text.substr(open + 1, close - open - 1);
  // Line comments go first, because a comma inside one would split an entry and shift every later
  // pin number.
  body = std::regex_replace(body, std::regex(R"(//[^\n]*)"), "");
  std::istringstream entries(body);
  std::string entry;
  int pin = 0;
  static const std::regex timer(R"(\s*TIMER(\d)([A-C])?\s*)");
  while (std::getline(entries, entry, ',')) {
    // A trailing comma leaves a blank piece; it is skipped without counting as a pin.
    if (std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return std::isspace(c); })) {
      continue;
    }
    std::smatch m;
    if (std::regex_match(entry, m, timer)) {
      // A timer without a channel letter is filed under 'A'. TIMER1B as entry 12 would give
      // out[1]['B'] = "12".
      const char channel = m[2].matched ? m[2].str()[0] : 'A';
      out[std::stoi(m[1].str())][channel] = std::to_string(pin);
    }
    // Entries that name no timer advance the count too, since the position in the table is the pin
    // number.
    ++pin;
  }
  return out;
}

bool core_available() { return fs::exists(kMegaPins) && fs::exists(kMegaRegisters); }

TEST(ChecksPwmTimerTable, AgreesWithTheMegaPinMap) {
  if (!core_available()) GTEST_SKIP() << "official AVR core or avr-libc not installed";
  const auto core = core_timer_pins();
  ASSERT_FALSE(core.empty());
  const std::string registers = read_file(kMegaRegisters);
  const auto defined = [&](const std::string& name) {
    // The trailing \s demands the whole name, so a define of ICR1L does not count as ICR1.
    return std::regex_search(registers, std::regex("#define " + name + "\\s"));
  };
  std::set<int> sixteen_bit;
  for (int t = 0; t <= 9; ++t) {
    // Having an ICRn register is what marks a timer as 16-bit here.
    if (defined("ICR" + std::to_string(t))) sixteen_bit.insert(t);
  }
  EXPECT_EQ(sixteen_bit, (std::set<int>{1, 3, 4, 5}));
  for (const auto& [t, channels] : core) {
    SCOPED_TRACE("TIMER" + std::to_string(t));
    const auto pins = chip_pwm_timers("atmega2560", static_cast<std::uint8_t>(t));
    // Timers in the pin map without such a register must be refused, with a message that lists the
    // allowed ones.
    if (!sixteen_bit.contains(t)) {
      ASSERT_FALSE(pins.has_value());
      EXPECT_EQ(pins.error(), "TIMER" + std::to_string(t) +
                                  " is not a 16-bit PWM timer on atmega2560 (allowed: 1, 3, 4, 5)");
      continue;
    }
    std::vector<std::string> expected;
    for (const auto& [channel, pin] : channels) expected.push_back(pin);  // A, B, C in order
    ASSERT_TRUE(pins.has_value());
    EXPECT_EQ(std::vector<std::string>(pins->begin(), pins->end()), expected);
  }
  for (const int t : sixteen_bit) {
    // Catches a 16-bit timer absent from the pin map, which the loop above would never visit.
    EXPECT_TRUE(core.contains(t)) << t;
    for (const auto tmpl : kTimerRegisterTemplates) {
      const std::string name = expand_register_template(tmpl, static_cast<std::uint8_t>(t));
      EXPECT_TRUE(defined(name)) << name;
    }
  }
}

TEST(ChecksPwmTimerTable, ShippedBoardsUseTheirTimersPins) {
  if (!core_available()) GTEST_SKIP() << "official AVR core or avr-libc not installed";
  const fs::path dir = fs::path(VELKA_SOURCE_DIR) / "boards";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no shipped boards";
  const auto core = core_timer_pins();
  std::size_t entries = 0;
  for (const auto& file : fs::directory_iterator(dir)) {
    // The file order.toml is passed over and not loaded as a board.
    if (file.path().extension() != ".toml" || file.path().stem() == "order") continue;
    SCOPED_TRACE(file.path().filename().string());
    const auto board = load_board(file.path());
    ASSERT_TRUE(board.has_value()) << to_string(board.error());
    for (const PwmTimer& entry : board->pwm_timers) {
      ++entries;
      // The parsed map describes the mega variant only, so an entry on another chip could not be
      // judged by it.
      ASSERT_EQ(board->mcu.chip, "atmega2560") << "16-bit PWM timers on " << board->mcu.chip;
      // Must hold before core.at below, which throws for an unknown timer.
      ASSERT_TRUE(core.contains(entry.timer));
      std::set<std::string> on_timer;
      for (const auto& [channel, pin] : core.at(entry.timer)) on_timer.insert(pin);
      for (const std::string& pin : entry.pins) {
        // Membership is enough: a board may list fewer pins than the timer has.
        EXPECT_TRUE(on_timer.contains(pin)) << "TIMER" << int(entry.timer) << " pin " << pin;
      }
    }
  }
  // Without this the test would pass even if no board had a timer entry.
  EXPECT_GT(entries, 0u);
}

}  // namespace
}  // namespace velkac
