// The serial port as the programmer needs it: open at a speed (8N1, raw),
// write all, read with a time-out, pulse the reset lines, drop input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace uploader {

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual std::expected<void, std::string> write(const std::uint8_t* data, std::size_t size) = 0;
  // Up to `size` bytes; 0 when nothing came within `timeout_ms`.
  virtual std::expected<std::size_t, std::string> read(std::uint8_t* data, std::size_t size, int timeout_ms) = 0;
  // DTR and RTS low, then high: the boards' auto-reset. Ports without
  // modem lines (pseudo-terminals) ignore it.
  virtual void pulse_reset() = 0;
  virtual void drop_input() = 0;
};

std::expected<std::unique_ptr<SerialPort>, std::string> open_serial_port(const std::string& name, std::uint32_t speed);

}  // namespace uploader
