// One serial port opened raw 8N1 with a read time-out, held for this
// process by TIOCEXCL and an advisory lock.
#include <velka/monitor/serial_port.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <libserialport.h>

namespace velka::monitor {
namespace {

// Takes the error number as a value, so callers can save errno before another call overwrites it.
std::string errno_text(int error) { return std::system_category().message(error); }

// termios takes coded constants, not plain numbers, so a rate must match exactly: 9600 gives
// B9600, while 14400 gives nullopt and SerialPort::open refuses it.
std::optional<speed_t> speed_constant(std::uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return std::nullopt;
  }
}

}  // namespace

// A handle of its own on the port that keeps the advisory lock and the
// exclusive mode; when the last handle goes, exclusive mode is cleared (a
// pseudo-terminal keeps it past the last close otherwise) and the lock
// ends with the descriptor.
struct SerialPort::Hold {
  explicit Hold(int fd) : fd(fd) {}
  // A copy would close the same descriptor twice; handles share one Hold through a shared_ptr
  // instead.
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // The mode is cleared first because the ioctl needs the descriptor still open.
  ~Hold() {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
  int fd;
};

// The source is left with -1 and no hold, so its destructor closes nothing.
SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), hold_(std::move(other.hold_)), timeout_(other.timeout_) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  // Without this test a self-move would close the port and then keep -1.
  if (this != &other) {
    // The port held until now is let go before the new one is taken over.
    close();
    fd_ = std::exchange(other.fd_, -1);
    hold_ = std::move(other.hold_);
    timeout_ = other.timeout_;
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

// Can be called repeatedly: fd_ becomes -1 at the first call and the hold is empty afterwards.
void SerialPort::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // Gives up this handle's share only. While a clone lives, the lock and exclusive mode stay.
  hold_.reset();
}

std::expected<SerialPort, PortOpenFailure> SerialPort::open(const std::string& name, std::uint32_t baud,
                                                             std::chrono::milliseconds read_timeout) {
  using Kind = PortOpenFailure::Kind;
  // The rate is checked before the device is touched, so a bad one has no effect on the port.
  const auto speed = speed_constant(baud);
  if (!speed) return std::unexpected(PortOpenFailure{Kind::Other, fmt::format("unsupported baud rate {}", baud)});
  // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
  // becoming the controlling terminal, and O_CLOEXEC keeps it out of programs started later.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // EBUSY is what a terminal in exclusive mode answers to another open, so it maps to Busy. The
    // three codes before it mean that there is no such device.
    const Kind kind = (error == ENOENT || error == ENODEV || error == ENXIO) ? Kind::NotFound
                      : error == EBUSY                                       ? Kind::Busy
                                                                             : Kind::Other;
    return std::unexpected(PortOpenFailure{kind, errno_text(error)});
  }
  // The error number is passed by value, so the close inside cannot change the text that is
  // reported.
  auto fail = [fd](Kind kind, int error) {
    ::close(fd);
    return std::unexpected(PortOpenFailure{kind, errno_text(error)});
  };
  if (!::isatty(fd)) return fail(Kind::Other, ENOTTY);
  // The lock is tried before any setting changes, so an open that loses here leaves the holder's
  // line settings alone. LOCK_NB makes it fail at once instead of waiting, and EWOULDBLOCK is
  // reported with the text of EBUSY.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return fail(error == EWOULDBLOCK ? Kind::Busy : Kind::Other, error == EWOULDBLOCK ? EBUSY : error);
  }
  // The advisory lock belongs to this open file description; the hold's
  // duplicate keeps it (and exclusive mode) for as long as any handle lives.
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(Kind::Other, errno);
  termios tio{};
  // Starts from the current settings, so fields not changed below keep their values.
  if (::tcgetattr(fd, &tio) != 0) return fail(Kind::Other, errno);
  ::cfmakeraw(&tio);
  // CSIZE is a mask over all the size bits and must be cleared before CS8 is set. Clearing PARENB
  // and CSTOPB gives no parity and one stop bit; clearing CRTSCTS turns hardware flow control off.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // With software flow control on, bytes 0x11 and 0x13 inside binary data would be taken as start
  // and stop signals.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With VMIN and VTIME both 0, a read returns at once with whatever is there.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) return fail(Kind::Other, errno);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(Kind::Other, errno);
  // Reads wait in poll(); writes block until the bytes are taken.
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag belongs to the open file description, so the duplicates made here and in try_clone
  // block on writes as well.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(Kind::Other, errno);
  // A duplicate shares the open file description, which is why the lock outlives the closing of
  // fd_.
  const int hold_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (hold_fd < 0) return fail(Kind::Other, errno);
  return SerialPort(fd, std::make_shared<Hold>(hold_fd), read_timeout);
}

// The clone has its own descriptor but shares line settings, lock and hold, so one thread can read
// while another writes, and each handle can be closed on its own.
std::expected<SerialPort, std::string> SerialPort::try_clone() const {
  if (fd_ < 0) return std::unexpected(errno_text(EBADF));
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  return SerialPort(fd, hold_, timeout_);
}

// Waits for at most the read time-out. A result of 0 means that nothing came this time and the
// caller may try again; a lost port is an error.
std::expected<std::size_t, std::string> SerialPort::read(std::span<std::uint8_t> into) {
  if (fd_ < 0) return std::unexpected(errno_text(EBADF));
  if (into.empty()) return 0;
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (ready < 0) {
    // A signal cuts the wait short and looks like a time-out, so the callers' loops get to test
    // their stop flag or deadline.
    if (errno == EINTR) return 0;
    return std::unexpected(errno_text(errno));
  }
  if (ready == 0) return 0;
  if ((p.revents & POLLNVAL) != 0) return std::unexpected(errno_text(EBADF));
  const ssize_t got = ::read(fd_, into.data(), into.size());
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return 0;
    return std::unexpected(errno_text(errno));
  }
  // Readable with nothing to read: the other end hung up.
  if (got == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return std::unexpected(errno_text(EIO));
  // A count of 0 without a hang-up is passed on like a time-out.
  return static_cast<std::size_t>(got);
}

std::expected<void, std::string> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(errno_text(EBADF));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The system may take only part of the bytes: if 5 of 12 go, the next round offers the
    // remaining 7 from offset 5.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted before anything was taken, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> SerialPort::flush() {
  if (fd_ < 0) return std::unexpected(errno_text(EBADF));
  // tcdrain returns once the output has been transmitted; after a signal the wait starts again.
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
  return {};
}

std::string describe_port(const PortInfo& port) {
  switch (port.transport) {
    case PortInfo::Transport::Usb: {
      std::string text;
      for (const auto& part : {port.manufacturer, port.product}) {
        // Absent and empty parts are skipped alike, so no stray space appears.
        if (!part || part->empty()) continue;
        if (!text.empty()) text += ' ';
        text += *part;
      }
      // Without any name the ids are shown as four hex digits each: 0x12 and 0xab give "USB
      // 0012:00ab".
      if (text.empty()) text = fmt::format("USB {:04x}:{:04x}", port.vendor_id, port.product_id);
      return text;
    }
    case PortInfo::Transport::Pci: return "PCI";
    case PortInfo::Transport::Bluetooth: return "Bluetooth";
    default: return "";
  }
}

std::expected<std::vector<PortInfo>, std::string> enumerate_serial_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "enumeration failed";
    // The library allocated the message, so it is freed here, after its text has been copied.
    sp_free_error_message(message);
    return std::unexpected(std::move(text));
  }
  std::vector<PortInfo> out;
  // The list ends with a null pointer, and it must stay allocated until the loop is done with its
  // ports.
  for (sp_port** at = ports; *at != nullptr; ++at) {
    PortInfo info;
    const char* name = sp_get_port_name(*at);
    // A null name becomes empty, since a std::string cannot be built from a null pointer.
    info.name = name != nullptr ? name : "";
    switch (sp_get_port_transport(*at)) {
      case SP_TRANSPORT_USB: {
        info.transport = PortInfo::Transport::Usb;
        if (const char* m = sp_get_port_usb_manufacturer(*at)) info.manufacturer = m;
        if (const char* p = sp_get_port_usb_product(*at)) info.product = p;
        int vid = 0, pid = 0;
        // The ids are taken over only when the library knows them; otherwise the fields keep their
        // initial values.
        if (sp_get_port_usb_vid_pid(*at, &vid, &pid) == SP_OK) {
          info.vendor_id = static_cast<std::uint16_t>(vid);
          info.product_id = static_cast<std::uint16_t>(pid);
        }
        break;
      }
      case SP_TRANSPORT_BLUETOOTH: info.transport = PortInfo::Transport::Bluetooth; break;
      case SP_TRANSPORT_NATIVE: info.transport = PortInfo::Transport::Native; break;
      default: info.transport = PortInfo::Transport::Other; break;
    }
    out.push_back(std::move(info));
  }
  sp_free_port_list(ports);
  return out;
}

std::expected<std::vector<PortListEntry>, std::string> list_serial_ports() {
  auto ports = enumerate_serial_ports();
  if (!ports) return std::unexpected(std::move(ports.error()));
  std::vector<PortListEntry> out;
  out.reserve(ports->size());
  for (const PortInfo& port : *ports) out.push_back({port.name, describe_port(port)});
  return out;
}

}  // namespace velka::monitor
