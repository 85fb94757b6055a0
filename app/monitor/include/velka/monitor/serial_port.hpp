// One open serial port (termios): 8 data bits, no parity, one stop bit, no
// flow control, raw, with a read time-out. The port is opened for this
// process alone: TIOCEXCL keeps other openers out (the kernel lets only
// privileged ones past it) and an advisory lock on the device tells
// cooperating programs, privileged or not, that it is in use. Both are
// given back when the last handle of the port closes.
//
// Also the system's port list (libserialport).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velka::monitor {

// Why a port did not open. NotFound: the device does not exist (or went
// away); Busy: another holder has it; Other: anything else.
struct PortOpenFailure {
  enum class Kind { NotFound, Busy, Other };
  Kind kind = Kind::Other;
  std::string text;  // the operating system's description
};

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  static std::expected<SerialPort, PortOpenFailure> open(const std::string& name, std::uint32_t baud,
                                                          std::chrono::milliseconds read_timeout);

  // A second handle of the same open port.
  std::expected<SerialPort, std::string> try_clone() const;

  // Up to `into.size()` bytes; 0 when nothing came within the read
  // time-out. An error text when reading failed or the device hung up.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into);
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
  // Waits until the written bytes have left.
  std::expected<void, std::string> flush();

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  struct Hold;  // the exclusive hold, shared by all handles of one open
  SerialPort(int fd, std::shared_ptr<Hold> hold, std::chrono::milliseconds timeout)
      : fd_(fd), hold_(std::move(hold)), timeout_(timeout) {}
  int fd_ = -1;
  std::shared_ptr<Hold> hold_;
  std::chrono::milliseconds timeout_{100};
};

// One port of the system's list, as the operating system reports it.
struct PortInfo {
  enum class Transport { Native, Usb, Bluetooth, Pci, Other };
  std::string name;
  Transport transport = Transport::Other;
  std::optional<std::string> manufacturer;  // USB only
  std::optional<std::string> product;       // USB only
  std::uint16_t vendor_id = 0;              // USB only
  std::uint16_t product_id = 0;
};

struct PortListEntry {
  std::string name;
  std::string description;
};

// USB: manufacturer and product (each when present and not empty) joined by
// a space, else "USB vvvv:pppp" in lower-case hexadecimal; "PCI";
// "Bluetooth"; otherwise empty.
std::string describe_port(const PortInfo& port);

// The system's serial ports in the order it lists them; the library's
// error text when enumeration fails.
std::expected<std::vector<PortInfo>, std::string> enumerate_serial_ports();
std::expected<std::vector<PortListEntry>, std::string> list_serial_ports();

}  // namespace velka::monitor
