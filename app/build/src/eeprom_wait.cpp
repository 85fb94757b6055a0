// The EEPROM-erase wait on the serial port (termios).
#include <velka/build/eeprom_wait.hpp>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <support/numbers.hpp>
#include <support/text.hpp>
#include <velka/build/port_node.hpp>
#include <velka/build/reset_sketch.hpp>
#include <velka/build/upload_control.hpp>

namespace velka::build {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 34816000 divided by 1000000 gives 35. `b` must not be zero, and the result has to
// fit 32 bits.
std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>((a + b - 1) / b); }

// Owns the descriptor and closes it on each way out of the wait. Copying is deleted because two
// owners would close the same number twice.
class Port {
 public:
  explicit Port(int fd) : fd_(fd) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control; a read
// returns after at most 100 ms.
std::optional<std::string> open_serial(const std::string& path, int& fd_out) {
  // The result is the error text, so an empty optional means success, and only then is `fd_out`
  // set. O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
  // becoming the controlling terminal, and O_CLOEXEC keeps it out of child programs.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  termios tty{};
  if (::tcgetattr(fd, &tty) != 0) {
    // Read before close, which may change errno.
    std::string error = std::strerror(errno);
    ::close(fd);
    return error;
  }
  ::cfmakeraw(&tty);
  tty.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tty.c_cflag |= CS8 | CLOCAL | CREAD;
  tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // A read with no data then returns 0 after a tenth of a second. This timing works only on a
  // blocking descriptor, hence O_NONBLOCK is cleared before the descriptor is handed out.
  tty.c_cc[VMIN] = 0;
  tty.c_cc[VTIME] = 1;  // tenths of a second
  ::cfsetispeed(&tty, B115200);
  ::cfsetospeed(&tty, B115200);
  if (::tcsetattr(fd, TCSANOW, &tty) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return error;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_out = fd;
  return std::nullopt;
}

// Errors of the control lines are ignored (a pseudo-terminal has none).
void set_lines(int fd, bool high) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, high ? TIOCMBIS : TIOCMBIC, &bits);
}

bool cancelled(shell::UploadControl* control) { return control != nullptr && is_upload_cancelled(*control); }

// The first completion line among the complete lines of `pending`.
std::optional<std::uint32_t> scan_lines(std::string_view pending) {
  // Text after the last line break is left for a later pass, since a number cut off in the middle
  // would be read as a smaller one.
  const std::size_t last = pending.rfind('\n');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view rest = pending.substr(0, last + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto count = parse_eeprom_erased_line(line)) return count;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The last 256 bytes, from the first character boundary at or after the
// cut.
void keep_tail(std::string& pending) {
  // Needs at least 256 bytes, or the subtraction wraps; the caller trims only above 4096. From
  // 5000 bytes the cut starts at 4744 and moves on past UTF-8 continuation bytes.
  std::size_t cut = pending.size() - 256;
  while (cut < pending.size() && (static_cast<unsigned char>(pending[cut]) & 0xC0) == 0x80) ++cut;
  pending.erase(0, cut);
}

}  // namespace

// For the two mega chips 13516800 us round up to 14 s, shown as 20 s and waited for 31 s. Other
// chips need 34816000 us, so 35 s, shown as 40 s and waited for 63 s.
EepromEraseTiming eeprom_erase_timing(std::string_view chip) {
  const bool mega = chip == "atmega2560" || chip == "atmega2560s";
  EepromEraseTiming t;
  t.erase_us = 4096ull * (mega ? 3300ull : 8500ull);
  t.erase_secs = ceil_div(t.erase_us, 1'000'000);
  t.shown_secs = ceil_div(t.erase_secs + 5, 5) * 5;
  t.wait_secs = ceil_div(static_cast<std::uint64_t>(t.erase_secs) * 3, 2) + 10;
  return t;
}

std::optional<std::uint32_t> parse_eeprom_erased_line(std::string_view line) {
  const std::size_t at = line.find(kEepromErasedPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kEepromErasedPrefix.size());
  // If the prefix occurs twice in a line, only the text between the two is parsed, so the first
  // count is the one returned.
  if (const std::size_t again = rest.find(kEepromErasedPrefix); again != std::string_view::npos) {
    rest = rest.substr(0, again);
  }
  auto count = support::parse_u32(support::trim(rest));
  if (!count) return std::nullopt;
  return *count;
}

EepromWaitOutcome wait_eeprom_erased(const std::string& port, std::chrono::milliseconds wait,
                                     shell::UploadControl* control, const EepromWaitTiming& timing) {
  // Both limits start now, so time spent opening the port is taken from the wait as well.
  const Clock::time_point deadline = Clock::now() + wait;
  const Clock::time_point open_limit = Clock::now() + timing.open_limit;

  int fd = -1;
  for (;;) {
    auto error = open_serial(port, fd);
    // The port is tried at least once, even with a limit of zero; cancel and limit are looked at
    // only after a failed attempt.
    if (!error) break;
    if (cancelled(control)) return {EepromWaitOutcome::Kind::Cancelled, 0, {}};
    if (Clock::now() >= open_limit) return {EepromWaitOutcome::Kind::PortUnavailable, 0, std::move(*error)};
    std::this_thread::sleep_for(timing.open_retry);
  }
  const Port serial(fd);
  // A hung-up terminal reads as a quiet one; its node tells that it is gone.
  const std::optional<PortNode> node = PortNode::of(port);

  // Lowering and then raising DTR and RTS restarts boards that reset on these lines. Input is
  // flushed in between, so text received before the restart cannot pass for the completion line.
  set_lines(serial.fd(), false);
  std::this_thread::sleep_for(timing.line_pulse);
  (void)::tcflush(serial.fd(), TCIFLUSH);
  set_lines(serial.fd(), true);

  std::string pending;
  for (;;) {
    if (cancelled(control)) return {EepromWaitOutcome::Kind::Cancelled, 0, {}};
    if (node && !node->still_there()) return {EepromWaitOutcome::Kind::Disconnected, 0, {}};
    if (Clock::now() >= deadline) return {EepromWaitOutcome::Kind::TimedOut, 0, {}};
    char buffer[256];
    const ssize_t got = ::read(serial.fd(), buffer, sizeof buffer);
    if (got < 0) {
      // No read error ends the wait by itself. Temporary ones are retried at once and others after
      // a pause, until the checks at the top of the loop decide.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ETIMEDOUT) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    if (got == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pending += support::utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (pending.find('\n') != std::string::npos) {
      if (auto count = scan_lines(pending)) return {EepromWaitOutcome::Kind::Erased, *count, {}};
    }
    // Keeps the buffer bounded when a sketch prints without end, while the tail preserves the
    // start of a short unfinished line.
    if (pending.size() > 4096) keep_tail(pending);
  }
}

}  // namespace velka::build
