// The base board file of the loader and check tests, and helpers to write
// board folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velkac::test {

// A DOLMIR-family board on the atmega2560 that uses every section, every
// pin kind, both menu lists and a PWM timer, and passes every board check.
// Every line that a mutation replaces is unique in the text.
inline constexpr std::string_view kBaseBoard = R"toml([board]
id = "t1"
display_name = "Test board"
vendor = "VELKA"
category = "DOLMIR"
description = "시험 보드"
description_en = "Test board (en)"
description_ja = "テストボード"

[mcu]
chip = "atmega2560"
f_cpu = 16000000
adc_bits = 10
flash_size = 262144
ram_size = 8192

[arduino_cli]
fqbn = "velka:avr:dolmir2560s"
extra_flags = "-DX=1"
module_menus = [
  { module = "X", menu = "xmod", prefix = "x" },
  { module = "K", menu = "kmod", prefix = "k" },
]
serial_rx_menus = [
  { channel = 1, menu = "rx1", sizes = [64, 128, 256] },
  { channel = 2, menu = "rx2", sizes = [128, 64] },
]

[upload]
protocol = "wiring"
speed = 115200

[memory_defaults]
p_count = 64
d_count = 500

[communication]
serial_channels = [{ id = "serial1", name = "RS-485" }]

[[pins]]
ldindex = "P0"
name = "IN0"
arduino_pin = "22"
direction = "IN"
kind = "DIGITAL"
usepin = true

[[pins]]
ldindex = "P32"
name = "OUT0"
arduino_pin = "38"
direction = "OUTPUT"
kind = "Relay"
description = "릴레이 0"
description_en = "Relay 0"

[[pins]]
ldindex = "C80"
name = "AI0"
arduino_pin = "A0"
direction = "in"
kind = "ANALOG"
scale_max = 1023

[[pins]]
ldindex = "C84"
name = "TI0"
arduino_pin = "A4"
direction = "IN"
kind = "TEMPERATURE"
sensor = "NTC"
range_celsius = [-40, 120]

[[pins]]
ldindex = "C88"
name = "PO0"
arduino_pin = "5"
direction = "OUT"
kind = "pwm"
scale_max = 1999
pwm_max_freq = 1000

[[pwm_timers]]
timer = 3
top = 1999
prescaler = 8
pins = ["5"]
)toml";

// The base text with the one line `line` replaced by `replacement` (an
// empty replacement removes the line). Fails the test when the line is not
// there exactly once.
inline std::string mutate(std::string_view line, std::string_view replacement) {
  std::string text(kBaseBoard);
  const std::string needle = std::string(line) + "\n";
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << "no line: " << line;
  if (at == std::string::npos) return text;
  EXPECT_EQ(text.find(needle, at + 1), std::string::npos) << "line not unique: " << line;
  text.replace(at, needle.size(), replacement.empty() ? std::string() : std::string(replacement) + "\n");
  return text;
}

// A fresh, empty folder under the test's temporary folder.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("velka-board-") + std::to_string(::getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  void write(const std::filesystem::path& name, std::string_view content) const {
    const auto target = path_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << content;
  }

 private:
  std::filesystem::path path_;
};

// A minimal valid board with the given id and display name.
inline std::string minimal_board(std::string_view id, std::string_view display_name,
                                 std::string_view extra = {}) {
  std::string text = "[board]\nid = \"";
  text += id;
  text += "\"\ndisplay_name = \"";
  text += display_name;
  text +=
      "\"\nvendor = \"VELKA\"\n\n[mcu]\nchip = \"atmega2560\"\nf_cpu = 16000000\nadc_bits = 10\n\n"
      "[arduino_cli]\nfqbn = \"velka:avr:plc2560\"\n\n[upload]\nprotocol = \"wiring\"\nspeed = "
      "115200\n";
  text += extra;
  return text;
}

}  // namespace velkac::test

#include <ostream>
#include <velkac/project/errors.hpp>

namespace velkac {
inline void PrintTo(const ModelError& error, std::ostream* os) { *os << "\n" << to_string(error); }
}  // namespace velkac
