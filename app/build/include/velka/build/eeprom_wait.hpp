// The wait after an EEPROM-erase upload: how long the erase may take on a
// processor, and the listening on the board's serial port for the erase
// sketch's completion line until it comes, a deadline passes or the user
// cancels.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <velka/shell/states.hpp>

namespace velka::build {

struct EepromEraseTiming {
  std::uint64_t erase_us = 0;   // 4096 bytes at the chip's write time
  std::uint32_t erase_secs = 0; // rounded up
  std::uint32_t shown_secs = 0; // N: erase + 5, up to a multiple of 5
  std::uint32_t wait_secs = 0;  // W: erase * 1.5 rounded up, + 10
  bool operator==(const EepromEraseTiming&) const = default;
};

// "atmega2560" and "atmega2560s" (exactly) write a byte in 3.3 ms, every
// other chip is given 8.5 ms.
EepromEraseTiming eeprom_erase_timing(std::string_view chip);

// The byte count of a completion line: the prefix anywhere in the line,
// then (up to a second prefix) an unsigned 32-bit decimal, white space
// around it and a leading "+" allowed.
std::optional<std::uint32_t> parse_eeprom_erased_line(std::string_view line);

struct EepromWaitOutcome {
  // Disconnected: the port's node went away while the wait read it (the
  // board was unplugged).
  enum class Kind { Erased, TimedOut, Cancelled, PortUnavailable, Disconnected };
  Kind kind = Kind::TimedOut;
  std::uint32_t erased = 0;  // Erased: the count the board reported
  std::string port_error;    // PortUnavailable: the last open's error
};

// The wait's pacing; the defaults are the studio's.
struct EepromWaitTiming {
  std::chrono::milliseconds open_limit{5000};
  std::chrono::milliseconds open_retry{250};
  std::chrono::milliseconds line_pulse{250};
};

// Opens the port at 115200 8N1 (retrying for the open limit), pulses DTR
// and RTS low, discards what arrived, raises them, then reads until the
// completion line, the deadline `wait` after the start, a cancel or the
// port's node gone (both looked at every pass, so within about 100 ms).
EepromWaitOutcome wait_eeprom_erased(const std::string& port, std::chrono::milliseconds wait,
                                     shell::UploadControl* control, const EepromWaitTiming& timing = {});

}  // namespace velka::build
