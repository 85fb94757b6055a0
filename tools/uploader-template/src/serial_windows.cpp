// The uploader's serial port on Windows: a COM handle set to 8N1 with
// time-outs, and the DTR/RTS reset pulse.
#include "serial_port.hpp"

#include <windows.h>

namespace uploader {

namespace {

// Opens a COM device for synchronous use, sets its line parameters and wraps the handle in a
// SerialPort. Reads get their time-out from the driver, set anew before each one. The handle
// belongs to open_serial_port until the port object takes it over and closes it. Error texts come
// from GetLastError, so they must be made before another API call replaces the code.
std::string win_error(const std::string& what) {
  const DWORD code = GetLastError();
  char text[512] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                 nullptr);
  std::string message = text;
  // System messages end in a line break, which would split the combined text.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return what + ": " + message + " (os error " + std::to_string(code) + ")";
}

class WindowsPort final : public SerialPort {
 public:
  explicit WindowsPort(HANDLE handle) : handle_(handle) {}
  ~WindowsPort() override { CloseHandle(handle_); }

  std::expected<void, std::string> write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      DWORD written = 0;
      if (!WriteFile(handle_, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
        return std::unexpected(win_error("write to the serial port failed"));
      }
      // Goes on with the rest after a partial write.
      data += written;
      size -= written;
    }
    return {};
  }

  std::expected<std::size_t, std::string> read(std::uint8_t* data, std::size_t size, int timeout_ms) override {
    COMMTIMEOUTS timeouts{};
    // With interval and multiplier both at MAXDWORD, ReadFile returns at once with whatever has
    // arrived, or else waits up to the constant for a first byte. That matches the contract of
    // read: some bytes early, or 0 after the time-out.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    // This mode needs a constant above zero, so 0 or less becomes 1 ms.
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeout_ms > 0 ? timeout_ms : 1);
    timeouts.WriteTotalTimeoutConstant = 5000;
    SetCommTimeouts(handle_, &timeouts);
    DWORD got = 0;
    if (!ReadFile(handle_, data, static_cast<DWORD>(size), &got, nullptr)) {
      return std::unexpected(win_error("read from the serial port failed"));
    }
    // A time-out is a successful ReadFile with got at 0.
    return static_cast<std::size_t>(got);
  }

  void pulse_reset() override {
    EscapeCommFunction(handle_, CLRDTR);
    EscapeCommFunction(handle_, CLRRTS);
    Sleep(250);
    EscapeCommFunction(handle_, SETDTR);
    EscapeCommFunction(handle_, SETRTS);
    Sleep(50);
  }

  void drop_input() override { PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT); }

 private:
  HANDLE handle_;
};

}  // namespace

std::expected<std::unique_ptr<SerialPort>, std::string> open_serial_port(const std::string& name, std::uint32_t speed) {
  // COM10 and above open only with the device prefix, so COM10 becomes \\.\COM10; a name that
  // already has it is kept.
  const std::string device = name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
  // A share mode of 0 makes the open fail while another program holds the port.
  HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win_error("cannot open " + name));
  DCB dcb{};
  // GetCommState requires the length to be filled in beforehand.
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    // Made before CloseHandle, which could replace the last error.
    auto error = win_error(name + " is not a serial port");
    CloseHandle(handle);
    return std::unexpected(error);
  }
  dcb.BaudRate = speed;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  // Both lines are held high from here on, the state that pulse_reset interrupts and then
  // restores.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  if (!SetCommState(handle, &dcb)) {
    auto error = win_error("cannot set up " + name);
    CloseHandle(handle);
    return std::unexpected(error);
  }
  return std::unique_ptr<SerialPort>(new WindowsPort(handle));
}

}  // namespace uploader
