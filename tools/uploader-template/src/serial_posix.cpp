// The uploader's serial port on POSIX systems: termios raw 8N1, timed
// reads with poll, and the DTR/RTS reset pulse.
#include "serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace uploader {

namespace {

// Opens a terminal device without blocking, switches it to raw mode and wraps the descriptor in a
// SerialPort. Waiting is done in poll, and the calls on the descriptor itself return at once. The
// descriptor belongs to open_serial_port until the port object takes it over and closes it in its
// destructor. Error texts are built from errno, so they must be made before another system call
// can change it.
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

speed_t speed_constant(std::uint32_t speed) {
  switch (speed) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    // B0 marks a speed without a constant; open_serial_port refuses it before touching the device.
    default: return B0;
  }
}

class PosixPort final : public SerialPort {
 public:
  explicit PosixPort(int fd) : fd_(fd) {}
  ~PosixPort() override { ::close(fd_); }

  std::expected<void, std::string> write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The output queue is full: wait up to a second for room instead of spinning.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      if (n <= 0) return std::unexpected(os_error("write to the serial port failed"));
      // A write may take only part of the data, so the loop goes on with the rest.
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  std::expected<std::size_t, std::string> read(std::uint8_t* data, std::size_t size, int timeout_ms) override {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, timeout_ms);
      // An interrupted wait starts again with the full time-out.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(os_error("waiting on the serial port failed"));
      if (ready == 0) return 0;
      const ssize_t n = ::read(fd_, data, size);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return std::unexpected(os_error("read from the serial port failed"));
      // poll reported the descriptor ready, so zero bytes is taken as a closed port and not as a
      // time-out, which returns 0 above.
      if (n == 0) return std::unexpected(std::string("the serial port was closed"));
      return static_cast<std::size_t>(n);
    }
  }

  void pulse_reset() override {
    int lines = 0;
    // Without modem lines this fails and the pulse is skipped, both pauses included.
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return;
    // Only these two bits change; the other lines are written back as they were read.
    lines &= ~(TIOCM_DTR | TIOCM_RTS);
    ::ioctl(fd_, TIOCMSET, &lines);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    lines |= TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMSET, &lines);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void drop_input() override { ::tcflush(fd_, TCIFLUSH); }

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<SerialPort>, std::string> open_serial_port(const std::string& name, std::uint32_t speed) {
  const speed_t constant = speed_constant(speed);
  if (constant == B0) return std::unexpected("speed " + std::to_string(speed) + " baud is not supported here");
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps open
  // from waiting for a carrier.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("cannot open " + name));
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    // The text is made before close, which may overwrite errno.
    auto error = os_error(name + " is not a serial port");
    ::close(fd);
    return std::unexpected(error);
  }
  ::cfmakeraw(&tio);
  // CLOCAL ignores the carrier line, which a board need not drive; CREAD turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  // With both at zero a read never waits for bytes, which leaves the time-out to poll.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, constant);
  ::cfsetospeed(&tio, constant);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    auto error = os_error("cannot set up " + name);
    ::close(fd);
    return std::unexpected(error);
  }
  return std::unique_ptr<SerialPort>(new PosixPort(fd));
}

}  // namespace uploader
