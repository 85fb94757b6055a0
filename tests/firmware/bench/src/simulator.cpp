// The avrsim process and raw serial terminals.
#include "firmware_bench/bench.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Starts avrsim as a child process and talks to it over two pipes, one text line per request and
// reply, and opens terminal devices in raw mode to exchange bytes with the firmware's serial
// ports. The pin, ADC and memory calls build a request line, pass it to command(), which writes it
// and reads replies through read_line(), and turn the answer into a value or an error text.
// start() must succeed first; it reads the child's output up to "ready" and keeps the serial paths
// announced on the way. Both classes own their descriptors, hand them over on a move and release
// them on destruction. Bytes read past the wanted text stay in buffer_ for the next call.
extern char** environ;

namespace velka::firmware_bench {

namespace {

using Clock = std::chrono::steady_clock;

// How long a control reply may take at most; a guard, not a timing check.
constexpr auto kReplyLimit = std::chrono::seconds(30);

// Takes the reason from errno as it stands, so it suits only calls that set errno; posix_spawn
// returns its error code instead.
std::string errno_text(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Clamped at zero because poll() takes a negative timeout as "wait for ever". Parts of a
// millisecond are cut off, so 0.9 ms left gives 0.
int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// High digit first, always two digits per byte: 0x3f gives "3f" and 0x05 gives "05".
std::string to_hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

// ---- Simulator ----

std::expected<Simulator, std::string> Simulator::start(const SimulatorOptions& options, const Paths& paths)
{
    // a simulator that dies must not take the test with it
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv = {paths.avrsim.string(), "--mcu", options.mcu};
    if (!options.eeprom.empty()) {
        argv.push_back("--eeprom");
        argv.push_back(options.eeprom.string());
    }
    if (options.stop_after_ms) {
        argv.push_back("--stop-after-ms");
        argv.push_back(std::to_string(*options.stop_after_ms));
    }
    if (options.realtime) {
        argv.push_back("--realtime");
    }
    // The extra arguments go in before the ELF path, which stays last on the command line.
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
    if (!options.elf.empty()) {
        argv.push_back(options.elf.string());
    }

    int in_pipe[2];
    int out_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of other processes the test starts; a stray copy of the
    // write end would hide the end of file from the reader.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(errno_text("pipe"));
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return std::unexpected(errno_text("pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps its standard
    // input and output while the original pipe ends close at exec. Standard error is left as
    // inherited.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // These pointers refer into the strings of argv, so argv must not change or go away before
        // posix_spawn has returned.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // The path is used as given, with no search through PATH. A failure comes back as the return
    // value, which is why the message below uses rc and not errno.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent then closes the child's two ends. If it kept the write end of out_pipe,
    // read_line() would never see end of file after the child had ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // From here sim owns the process and both pipe ends, so an early return below kills and reaps
    // the child through the destructor.
    Simulator sim;
    sim.pid_ = pid;
    sim.to_child_ = in_pipe[1];
    sim.from_child_ = out_pipe[0];
    std::string seen;
    for (;;) {
        auto line = sim.read_line();
        if (!line) {
            // The lines printed before the failure go into the message, since they may hold the
            // child's own reason.
            return std::unexpected("avrsim did not start: " + line.error() + (seen.empty() ? "" : "\n" + seen));
        }
        if (*line == "ready") {
            break;
        }
        seen += *line + "\n";
        // A line such as "uart1 /dev/pts/7" has its digit at index 4 and the path from index 6;
        // the size check ensures at least one character of path.
        if (line->starts_with("uart") && line->size() > 6 && line->at(5) == ' ') {
            // A character below '0' gives a negative difference, which becomes a huge size_t, so
            // the single test n < 4 rejects it as well.
            std::size_t n = static_cast<std::size_t>(line->at(4) - '0');
            if (n < 4) {
                // Ports may be announced in any order; numbers skipped by the resize hold an empty
                // path until their own line comes.
                if (sim.uarts_.size() <= n) {
                    sim.uarts_.resize(n + 1);
                }
                sim.uarts_[n] = line->substr(6);
            }
        }
    }
    return sim;
}

Simulator::Simulator(Simulator&& other) noexcept
    : pid_(other.pid_), to_child_(other.to_child_), from_child_(other.from_child_), buffer_(std::move(other.buffer_)),
      uarts_(std::move(other.uarts_))
{
    // With pid_ and both descriptors at -1 the destructor of the moved-from object finds nothing
    // to kill or close.
    other.pid_ = other.to_child_ = other.from_child_ = -1;
}

Simulator& Simulator::operator=(Simulator&& other) noexcept
{
    if (this != &other) {
        // The process this object already holds is ended first; overwriting pid_ and the
        // descriptors would leak them.
        kill_now();
        pid_ = other.pid_;
        to_child_ = other.to_child_;
        from_child_ = other.from_child_;
        buffer_ = std::move(other.buffer_);
        uarts_ = std::move(other.uarts_);
        other.pid_ = other.to_child_ = other.from_child_ = -1;
    }
    return *this;
}

Simulator::~Simulator()
{
    kill_now();
}

// Can be called repeatedly, since each field is set to -1 once its resource is released. waitpid()
// after SIGKILL collects the exit status, so no zombie stays behind.
void Simulator::kill_now()
{
    if (to_child_ >= 0) {
        ::close(to_child_);
        to_child_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (from_child_ >= 0) {
        ::close(from_child_);
        from_child_ = -1;
    }
}

// Gives an empty string for a port that is out of range or was not announced.
std::string Simulator::uart_path(int n) const
{
    if (n < 0 || static_cast<std::size_t>(n) >= uarts_.size()) {
        return {};
    }
    return uarts_[static_cast<std::size_t>(n)];
}

// Returns one line without its newline. A single read may bring several lines or a part of one:
// with "ok\nsto" in the buffer this returns "ok" and keeps "sto" for the next call. The time limit
// covers the whole line, not each read.
std::expected<std::string, std::string> Simulator::read_line()
{
    const auto deadline = Clock::now() + kReplyLimit;
    for (;;) {
        auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        pollfd fd{from_child_, POLLIN, 0};
        int ready = ::poll(&fd, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the time ran out, a negative value that poll() itself failed; both are
        // reported alike.
        if (ready <= 0) {
            return std::unexpected("no answer from avrsim");
        }
        char chunk[1024];
        ssize_t got = ::read(from_child_, chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return std::unexpected("avrsim ended");
        } else if (errno != EINTR) {
            return std::unexpected(errno_text("read"));
        }
    }
}

// Sends one request and waits for its reply. The text must hold no newline of its own, as avrsim
// reads a request per line and the replies would then fall out of step with the calls.
std::expected<std::string, std::string> Simulator::command(std::string_view line)
{
    if (to_child_ < 0) {
        return std::unexpected("simulator not running");
    }
    std::string text(line);
    text += '\n';
    std::size_t done = 0;
    // A pipe may take only part of the text, so done counts what went out and the loop sends the
    // rest.
    while (done < text.size()) {
        ssize_t put = ::write(to_child_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return std::unexpected(errno_text("write to avrsim"));
        }
        done += static_cast<std::size_t>(put);
    }
    // Lines of no known form are skipped. "ok 1" returns "1", a bare "ok" returns an empty string,
    // and "error text" becomes the error "text".
    for (;;) {
        auto reply = read_line();
        if (!reply) {
            return std::unexpected(reply.error());
        }
        if (*reply == "ok") {
            return std::string();
        }
        if (reply->starts_with("ok ")) {
            return reply->substr(3);
        }
        if (reply->starts_with("error ")) {
            return std::unexpected(reply->substr(6));
        }
        // The simulation ended before it answered, so waiting on would only run into the end of
        // the pipe or the time limit.
        if (reply->starts_with("stopped ")) {
            return std::unexpected("avrsim " + *reply);
        }
    }
}

std::expected<void, std::string> Simulator::set_pin(std::string_view pin, bool level)
{
    auto reply = command("set-pin " + std::string(pin) + (level ? " 1" : " 0"));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

// Waits on the simulator's clock, not the host's, by asking for the time again and again. With a
// first answer of 1200 and ms at 5 it returns once an answer reaches 1205, so the wait may run
// over but not short.
std::expected<void, std::string> Simulator::let_time_pass(unsigned ms)
{
  auto start = command("time");
  if (!start) return std::unexpected(start.error());
  const unsigned long until = std::stoul(*start) + ms;
  for (;;) {
    auto now = command("time");
    if (!now) return std::unexpected(now.error());
    if (std::stoul(*now) >= until) return {};
  }
}

std::expected<bool, std::string> Simulator::pin_level(std::string_view pin)
{
    auto reply = command("get-pin " + std::string(pin));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // The empty test comes first because the character tests read index 0. Only the first
    // character decides the level.
    if (reply->empty() || ((*reply)[0] != '0' && (*reply)[0] != '1')) {
        return std::unexpected("unexpected answer: " + *reply);
    }
    return (*reply)[0] == '1';
}

std::expected<void, std::string> Simulator::set_adc(int channel, unsigned millivolts)
{
    auto reply = command("adc " + std::to_string(channel) + " " + std::to_string(millivolts));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

namespace {

// The bytes of a "peek" or "peek-ptr" answer: two hexadecimal digits each.
std::expected<std::vector<std::uint8_t>, std::string> hex_bytes(const std::string& reply, std::size_t length)
{
    // The exact length is checked first so that each two-digit substr below stays inside the
    // reply. For length 2, "0a01" gives the bytes 10 and 1.
    if (reply.size() != 2 * length) {
        return std::unexpected("unexpected answer: " + reply);
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(reply.substr(2 * i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

// The offset and length count bytes; an answer of any other length is an error, so callers may
// index up to length - 1.
std::expected<std::vector<std::uint8_t>, std::string> Simulator::peek(std::string_view symbol, std::size_t offset,
                                                                      std::size_t length)
{
    auto reply = command("peek " + std::string(symbol) + " " + std::to_string(offset) + " " + std::to_string(length));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return hex_bytes(*reply, length);
}

std::expected<void, std::string> Simulator::poke(std::string_view symbol, std::size_t offset,
                                                 const std::vector<std::uint8_t>& bytes)
{
    auto reply = command("poke " + std::string(symbol) + " " + std::to_string(offset) + " " + to_hex(bytes));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

// The index counts 16-bit elements, so it is doubled to a byte offset, and the low byte goes first
// as AVR stores it. Index 3 with value -2 writes FE FF at offset 6.
std::expected<void, std::string> Simulator::poke_i16(std::string_view symbol, std::size_t index, std::int16_t value)
{
    auto raw = static_cast<std::uint16_t>(value);
    return poke(symbol, 2 * index, {static_cast<std::uint8_t>(raw & 0xFF), static_cast<std::uint8_t>(raw >> 8)});
}

std::expected<std::vector<std::uint8_t>, std::string> Simulator::peek_ptr(std::string_view symbol, std::size_t offset,
                                                                          std::size_t length)
{
    // The answer has the same form as that of "peek", so both share hex_bytes().
    auto reply =
        command("peek-ptr " + std::string(symbol) + " " + std::to_string(offset) + " " + std::to_string(length));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return hex_bytes(*reply, length);
}

std::expected<void, std::string> Simulator::poke_ptr(std::string_view symbol, std::size_t offset,
                                                     const std::vector<std::uint8_t>& bytes)
{
    auto reply = command("poke-ptr " + std::string(symbol) + " " + std::to_string(offset) + " " + to_hex(bytes));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

std::expected<std::string, std::string> Simulator::stop()
{
    if (pid_ < 0) {
        return std::unexpected("simulator not running");
    }
    // The reply to "quit" has to come before the "stopped" line, because command() would turn that
    // line into an error; wait() then picks it up.
    auto reply = command("quit");
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return wait();
}

// Reads until read_line() fails, normally at the child's end of file, and keeps the last "stopped"
// line as the result. Draining the output first keeps the child from blocking on a full pipe.
std::expected<std::string, std::string> Simulator::wait()
{
    std::string last;
    for (;;) {
        auto line = read_line();
        if (!line) {
            break;
        }
        if (line->starts_with("stopped ")) {
            last = *line;
        }
    }
    if (to_child_ >= 0) {
        ::close(to_child_);
        to_child_ = -1;
    }
    int status = 0;
    if (pid_ > 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // The pid may be reused by the system once it is reaped, so it is forgotten here;
        // otherwise the destructor could kill an unrelated process.
        pid_ = -1;
    }
    if (last.empty()) {
        return std::unexpected("avrsim ended without a stop line");
    }
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a child
    // ended by a signal counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected("avrsim failed: " + last);
    }
    return last;
}

// ---- SerialPort ----

std::expected<SerialPort, std::string> SerialPort::open(const std::string& path)
{
    // O_NOCTTY keeps the device from becoming the test's controlling terminal. O_NONBLOCK leaves
    // the waiting to poll(), where a deadline applies.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
    }
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) {
        ::close(fd);
        return std::unexpected(errno_text("tcgetattr"));
    }
    // Raw mode turns off echo, line editing and newline translation, so the firmware's "\r\n"
    // arrives unchanged and nothing it sends is echoed back.
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        ::close(fd);
        return std::unexpected(errno_text("tcsetattr"));
    }
    SerialPort port;
    port.fd_ = fd;
    return port;
}

SerialPort::SerialPort(SerialPort&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_))
{
    other.fd_ = -1;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed before it is overwritten, or it would leak.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

SerialPort::~SerialPort()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Sends everything or fails. One deadline covers the whole text, and a full terminal buffer
// (EAGAIN) leads to a wait in poll() until there is room.
std::expected<void, std::string> SerialPort::write(std::string_view bytes)
{
    std::size_t done = 0;
    const auto deadline = Clock::now() + kReplyLimit;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return std::unexpected(errno_text("serial write"));
        }
        pollfd fd{fd_, POLLOUT, 0};
        if (::poll(&fd, 1, remaining_ms(deadline)) == 0) {
            return std::unexpected("serial write blocked");
        }
    }
    return {};
}

// Returns everything up to and including the needle and keeps what follows. The search runs over
// the whole buffer after each read, so a needle split across two reads is still found. On failure
// the text stays in buffer_, and a later call can still match it.
std::expected<std::string, std::string> SerialPort::read_until(std::string_view needle, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto at = buffer_.find(needle);
        if (at != std::string::npos) {
            std::string out = buffer_.substr(0, at + needle.size());
            buffer_.erase(0, at + needle.size());
            return out;
        }
        pollfd fd{fd_, POLLIN, 0};
        int ready = ::poll(&fd, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::unexpected("no \"" + std::string(needle) + "\" on the serial port; got \"" + buffer_ + "\"");
        }
        char chunk[1024];
        ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            // EAGAIN and EINTR fall through both branches and lead back to poll().
            buffer_.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            return std::unexpected("serial port closed; got \"" + buffer_ + "\"");
        }
    }
}

std::expected<std::string, std::string> SerialPort::read_line(std::chrono::milliseconds limit)
{
    auto line = read_until("\n", limit);
    if (!line) {
        return line;
    }
    // read_until() returned the newline too, so pop_back() has a character to remove. One carriage
    // return before it goes as well: "ready\r\n" gives "ready".
    line->pop_back();
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return line;
}

// Buffered text is returned at once without looking at the port. Otherwise it waits for a single
// read, and an empty string means nothing came in time, which is not an error.
std::expected<std::string, std::string> SerialPort::read_some(std::chrono::milliseconds wait)
{
    if (buffer_.empty()) {
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) > 0) {
            char chunk[1024];
            ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                return std::unexpected(std::string("serial port closed"));
            }
        }
    }
    return std::exchange(buffer_, std::string());
}

}  // namespace velka::firmware_bench
