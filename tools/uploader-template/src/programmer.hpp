// Programs the flash image of a payload through a board's boot loader:
// STK500v2 (the ATmega2560 boot loader) or STK500v1 (the ATmega128 boot
// loader). Checks the device signature first and reads every page back
// when the payload asks for verification.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "payload.hpp"
#include "serial_port.hpp"

namespace uploader {

struct ProgramOptions {
  int reply_timeout_ms = 1000;  // per answer of the boot loader
  int sync_attempts = 10;       // sign-on tries after the reset
};

using Progress = std::function<void(const std::string& line)>;

std::expected<void, std::string> program_stk500v2(SerialPort& port, const Job& job, const ProgramOptions& options,
                                                  const Progress& progress);
std::expected<void, std::string> program_stk500v1(SerialPort& port, const Job& job, const ProgramOptions& options,
                                                  const Progress& progress);

}  // namespace uploader
