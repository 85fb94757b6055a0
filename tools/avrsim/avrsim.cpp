// avrsim: runs AVR firmware in simavr with its UARTs on pseudo-terminals.
//
//   avrsim [options] [firmware.elf]
//
// On start it prints one line per UART, "uart<n> <pty path>", then "ready".
// Control commands are read from standard input, one per line, and each is
// answered with exactly one line, "ok[ <value>]" or "error <text>":
//
//   set-pin <port><bit> <0|1>     drive an input pin (B7, E4 ...)
//   get-pin <port><bit>           "ok <level> <in|out>": the output latch for
//                                 an output, the pin level for an input
//   adc <channel> <millivolts>    analog input voltage
//   peek <symbol> <offset> <len>  "ok <hex bytes>" from data memory
//   poke <symbol> <offset> <hex>  write bytes into data memory (the firmware's
//                                 start-up code has run before "ready")
//   peek-ptr <symbol> <off> <len> like peek, at the address the symbol's
//                                 16-bit pointer holds (heap arrays)
//   poke-ptr <symbol> <off> <hex> like poke, through the pointer
//   resets                        "ok <n>": resets since the start (watchdog ...)
//   time                          "ok <simulated milliseconds>"
//   eeprom-save                   write the EEPROM file now
//   quit                          stop (the EEPROM file is written)
//
// The simulation stops on "quit", at the end of standard input, after
// --stop-after-ms of simulated time, or when the firmware stops; the last
// line is "stopped <reason> <simulated ms>".
//
// With --uart-rx-line the RXD pin of every UART on a terminal carries the
// frames fed into it (idle high, start bit low, 8 data bits, stop bit) at
// the baud rate the firmware set, so that a firmware reading that pin sees
// the traffic as a board does.
//
// With --bootloader FILE.hex the boot loader is flashed and every reset
// starts in the boot section (--boot-words, 4096 by default, as the Mega's
// fuses set it); the firmware, then optional, is the application below it.
// With --reset-on-open a client opening UART0's terminal resets the
// processor, as DTR does through a board's auto-reset circuit. The boot
// loader's wait for a programmer after a reset runs at the board's pace.
//
// With --uart0-stdio, UART0 takes standard input and output instead and there
// are no control commands; the end of standard input ends UART0's input only,
// so give --stop-after-ms. The start and stop lines go to standard output too.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

extern "C" {
#include <simavr/avr_adc.h>
#include <simavr/avr_eeprom.h>
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_irq.h>
}

namespace {

struct Symbol {
    std::uint32_t address = 0;  // data-memory address
    std::uint32_t size = 0;
};

struct Options {
    std::string firmware;
    std::string mcu = "atmega2560";
    std::uint32_t frequency = 16000000;
    std::uint32_t vcc_mv = 5000;
    std::vector<std::pair<std::string, int>> pins;
    std::vector<std::pair<int, std::uint32_t>> adc;
    std::vector<std::string> pokes;
    std::string eeprom_file;
    std::optional<std::uint64_t> stop_after_ms;
    bool realtime = false;
    bool uart0_stdio = false;
    bool uart_rx_line = false;
    // Boot-loader mode: an Intel HEX file in flash, the reset vector at the
    // start of the boot section (as BOOTRST and BOOTSZ set it on a board).
    std::string bootloader;
    std::uint32_t boot_words = 4096;
    bool reset_on_open = false;
};

constexpr std::uint32_t kDataOffset = 0x800000;  // AVR ELF address of data memory

struct Uart {
    int index = 0;
    int master = -1;
    int slave = -1;  // held open so the terminal stays up between clients
    std::string path;
    bool xoff = false;
    std::string pending_out;
    avr_irq_t* input = nullptr;
    // --uart-rx-line: the RXD pin follows the frames fed in (start bit,
    // 8 data bits, stop bit, idle high), so the firmware can read the line.
    avr_irq_t* rx_pin = nullptr;
    avr_uart_t* port = nullptr;
    std::deque<int> line_bits;
    bool line_busy = false;
    // --reset-on-open: the terminal is not held open here, so its master
    // side reports a hang-up while no client has it open; the step from
    // hung up to open is a client opening the port (DTR asserted).
    bool watch_open = false;
    bool client_open = false;
};

avr_t* g_avr = nullptr;
std::vector<Uart> g_uarts;
std::map<std::string, Symbol, std::less<>> g_symbols;
std::optional<std::uint32_t> g_main_address;  // flash byte address of main()
std::map<std::pair<char, int>, int> g_pin_levels;  // input levels driven from outside
std::uint64_t g_resets = 0;                        // resets after the start

// Boot-loader mode: the boot loader's wait for a programmer after a reset
// runs at the board's pace. The programmer (avrdude) counts its own delays
// in real time: it sends its first byte some 0.35 s after opening the port
// (two 50 ms sleeps around DTR, a 250 ms drain), and a simulation that ran
// ahead of real time would let the boot loader give up and start the
// program before that byte came. The wait ends with the first byte fed
// into UART0, or when the program starts; what follows runs at the
// simulator's speed again.
struct ProgrammerWait {
    std::chrono::steady_clock::time_point real;
    avr_cycle_count_t cycle = 0;
};
std::optional<std::uint32_t> g_boot_start;  // flash byte address of the boot section
std::optional<ProgrammerWait> g_programmer_wait;

void await_programmer()
{
    if (g_boot_start) {
        g_programmer_wait = ProgrammerWait{std::chrono::steady_clock::now(), g_avr->cycle};
    }
}

void usage()
{
    std::fputs(
        "usage: avrsim [options] [firmware.elf]\n"
        "  --mcu NAME              processor (default atmega2560)\n"
        "  --freq HZ               clock (default 16000000)\n"
        "  --vcc MV                supply, AVCC and AREF in millivolts (default 5000)\n"
        "  --pin PB=LEVEL          input pin level at start, e.g. --pin E4=1 (repeatable)\n"
        "  --adc N=MV              analog input voltage at start (repeatable)\n"
        "  --poke SYM[+OFF]=HEX    write bytes into a data symbol before start (repeatable)\n"
        "  --eeprom FILE           restore EEPROM from FILE when it exists, save it at exit\n"
        "  --stop-after-ms N       stop after N ms of simulated time\n"
        "  --realtime              run no faster than real time\n"
        "  --uart0-stdio           connect UART0 to stdin/stdout (no control commands)\n"
        "  --uart-rx-line          drive each UART's RXD pin with the frames fed in\n"
        "  --bootloader FILE.hex   flash a boot loader; resets start in the boot section\n"
        "  --boot-words N          boot section size in words: 512, 1024, 2048, 4096 (default)\n"
        "  --reset-on-open         a client opening UART0's terminal resets the processor\n",
        stderr);
}

std::optional<std::uint64_t> parse_uint(std::string_view text, int base = 10)
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= base || value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text)
{
    if (text.size() % 2 != 0 || text.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto byte = parse_uint(text.substr(i, 2), 16);
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

std::string to_hex(const std::uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::vector<std::string> split_words(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            words.emplace_back(line.substr(start, i - start));
        }
    }
    return words;
}

// Data symbols (objects in data memory) of the firmware, by name.
std::expected<std::map<std::string, Symbol, std::less<>>, std::string> read_symbols(const std::string& path)
{
    std::map<std::string, Symbol, std::less<>> symbols;
    if (elf_version(EV_CURRENT) == EV_NONE) {
        return std::unexpected("libelf is too old");
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
    }
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (elf == nullptr) {
        close(fd);
        return std::unexpected("not an ELF file: " + path);
    }
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || header.sh_entsize == 0) {
            continue;
        }
        std::size_t count = header.sh_size / header.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                continue;
            }
            const char* name = elf_strptr(elf, header.sh_link, sym.st_name);
            if (name == nullptr || *name == '\0') {
                continue;
            }
            if (GELF_ST_TYPE(sym.st_info) == STT_FUNC && std::string_view(name) == "main") {
                g_main_address = static_cast<std::uint32_t>(sym.st_value);
                continue;
            }
            if (GELF_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_value < kDataOffset || sym.st_value >= 0x810000) {
                continue;
            }
            symbols[name] = Symbol{static_cast<std::uint32_t>(sym.st_value - kDataOffset), static_cast<std::uint32_t>(sym.st_size)};
        }
    }
    elf_end(elf);
    close(fd);
    return symbols;
}

std::expected<std::uint32_t, std::string> resolve(std::string_view name, std::uint64_t offset, std::uint64_t length)
{
    auto it = g_symbols.find(name);
    if (it == g_symbols.end()) {
        return std::unexpected("unknown symbol " + std::string(name));
    }
    if (offset + length > it->second.size) {
        return std::unexpected("range outside " + std::string(name) + " (" + std::to_string(it->second.size) + " bytes)");
    }
    std::uint64_t address = it->second.address + offset;
    if (address + length > static_cast<std::uint64_t>(g_avr->ramend) + 1) {
        return std::unexpected("range outside data memory");
    }
    return static_cast<std::uint32_t>(address);
}

std::expected<void, std::string> poke(std::string_view name, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    auto address = resolve(name, offset, bytes.size());
    if (!address) {
        return std::unexpected(address.error());
    }
    std::copy(bytes.begin(), bytes.end(), g_avr->data + *address);
    return {};
}

std::expected<std::pair<char, int>, std::string> parse_pin(std::string_view text)
{
    if (text.size() == 3 && (text[0] == 'P' || text[0] == 'p')) {
        text.remove_prefix(1);
    }
    if (text.size() != 2 || text[1] < '0' || text[1] > '7') {
        return std::unexpected("pin must be a port letter and a bit, e.g. B7");
    }
    char port = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (port < 'A' || port > 'L') {
        return std::unexpected("no port " + std::string(1, port));
    }
    avr_ioport_state_t state;
    if (avr_ioctl(g_avr, AVR_IOCTL_IOPORT_GETSTATE(port), &state) != 0) {
        return std::unexpected("no port " + std::string(1, port) + " on " + g_avr->mmcu);
    }
    return std::pair<char, int>{port, text[1] - '0'};
}

std::expected<void, std::string> set_pin(std::string_view pin, int level)
{
    auto parsed = parse_pin(pin);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    avr_irq_t* irq = avr_io_getirq(g_avr, AVR_IOCTL_IOPORT_GETIRQ(parsed->first), IOPORT_IRQ_PIN0 + parsed->second);
    if (irq == nullptr) {
        return std::unexpected("pin not available");
    }
    avr_raise_irq(irq, level ? 1 : 0);
    g_pin_levels[*parsed] = level ? 1 : 0;
    return {};
}

// A reset (watchdog, or a jump to the reset vector) clears the port
// registers; the levels driven from outside stay, as on a board.
void after_step()
{
    if (g_avr->pc != g_avr->reset_pc) {
        return;
    }
    ++g_resets;
    await_programmer();
    for (Uart& uart : g_uarts) {  // the reset dropped the cycle timers
        uart.line_bits.clear();
        uart.line_busy = false;
    }
    for (const auto& [pin, level] : g_pin_levels) {
        avr_irq_t* irq = avr_io_getirq(g_avr, AVR_IOCTL_IOPORT_GETIRQ(pin.first), IOPORT_IRQ_PIN0 + pin.second);
        if (irq != nullptr) {
            // simavr passes over a value equal to the last one raised
            avr_raise_irq(irq, level ? 0 : 1);
            avr_raise_irq(irq, level);
        }
    }
}

std::expected<void, std::string> set_adc(int channel, std::uint32_t millivolts)
{
    if (channel < 0 || channel > 15) {
        return std::unexpected("ADC channel must be 0..15");
    }
    avr_irq_t* irq = avr_io_getirq(g_avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + channel);
    if (irq == nullptr) {
        return std::unexpected("no ADC channel " + std::to_string(channel));
    }
    avr_raise_irq(irq, millivolts);
    return {};
}

constexpr std::uint32_t kEepromSize = 4096;

std::uint32_t eeprom_size()
{
    return std::min<std::uint32_t>(kEepromSize, static_cast<std::uint32_t>(g_avr->e2end) + 1);
}

// simavr's EEPROM memory. Its ioctls answer -1 even when they succeed; GET
// without a buffer hands out the memory itself.
std::uint8_t* eeprom_memory()
{
    avr_eeprom_desc_t desc{};
    desc.ee = nullptr;
    desc.offset = 0;
    desc.size = eeprom_size();
    avr_ioctl(g_avr, AVR_IOCTL_EEPROM_GET, &desc);
    return desc.ee;
}

std::expected<void, std::string> save_eeprom(const std::string& file)
{
    const std::uint8_t* memory = eeprom_memory();
    if (memory == nullptr) {
        return std::unexpected("cannot read the EEPROM");
    }
    std::string temp = file + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(memory), static_cast<std::streamsize>(eeprom_size()));
        out.flush();
        if (!out) {
            return std::unexpected("cannot write " + temp);
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        return std::unexpected("cannot rename " + temp + ": " + ec.message());
    }
    return {};
}

std::expected<void, std::string> restore_eeprom(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};  // nothing saved yet: the EEPROM starts erased
    }
    std::uint8_t* memory = eeprom_memory();
    if (memory == nullptr) {
        return std::unexpected("cannot write the EEPROM");
    }
    std::vector<std::uint8_t> buffer(eeprom_size(), 0xFF);
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    std::copy(buffer.begin(), buffer.end(), memory);
    return {};
}

void uart_output(avr_irq_t*, std::uint32_t value, void* param)
{
    auto* uart = static_cast<Uart*>(param);
    uart->pending_out.push_back(static_cast<char>(value & 0xFF));
}

void uart_xon(avr_irq_t*, std::uint32_t, void* param)
{
    static_cast<Uart*>(param)->xoff = false;
}

// simavr raises XOFF with 1 when the receive FIFO is full, and with 0 (then
// XON) when the firmware polls an empty one.
void uart_xoff(avr_irq_t*, std::uint32_t value, void* param)
{
    static_cast<Uart*>(param)->xoff = value != 0;
}

std::expected<void, std::string> open_uart(Uart& uart, bool stdio)
{
    char name = static_cast<char>('0' + uart.index);
    std::uint32_t flags = 0;
    if (avr_ioctl(g_avr, AVR_IOCTL_UART_GET_FLAGS(name), &flags) != 0) {
        return std::unexpected("no UART");
    }
    // no console echo, no host sleeps while the firmware polls
    flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(g_avr, AVR_IOCTL_UART_SET_FLAGS(name), &flags);

    if (stdio) {
        uart.master = STDIN_FILENO;
        uart.path = "stdio";
    } else {
        int master = -1;
        int slave = -1;
        char path[256] = {};
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
            return std::unexpected(std::string("openpty: ") + std::strerror(errno));
        }
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        uart.master = master;
        uart.slave = slave;
        uart.path = path;
    }
    uart.input = avr_io_getirq(g_avr, AVR_IOCTL_UART_GETIRQ(name), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(g_avr, AVR_IOCTL_UART_GETIRQ(name), UART_IRQ_OUTPUT), uart_output, &uart);
    avr_irq_register_notify(avr_io_getirq(g_avr, AVR_IOCTL_UART_GETIRQ(name), UART_IRQ_OUT_XON), uart_xon, &uart);
    avr_irq_register_notify(avr_io_getirq(g_avr, AVR_IOCTL_UART_GETIRQ(name), UART_IRQ_OUT_XOFF), uart_xoff, &uart);
    return {};
}

void flush_uart(Uart& uart, bool stdio)
{
    if (uart.pending_out.empty()) {
        return;
    }
    int fd = stdio ? STDOUT_FILENO : uart.master;
    ssize_t written = write(fd, uart.pending_out.data(), uart.pending_out.size());
    if (written > 0) {
        uart.pending_out.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        uart.pending_out.clear();  // nobody listens
    }
    if (uart.pending_out.size() > 65536) {
        uart.pending_out.erase(0, uart.pending_out.size() - 65536);
    }
}

// One bit time of the UART as its registers set it, in cycles.
avr_cycle_count_t uart_bit_cycles(const Uart& uart)
{
    const std::uint32_t ubrr = avr_regbit_get(g_avr, uart.port->ubrrl) | (avr_regbit_get(g_avr, uart.port->ubrrh) << 8);
    return static_cast<avr_cycle_count_t>((avr_regbit_get(g_avr, uart.port->u2x) ? 8u : 16u) * (ubrr + 1u));
}

avr_cycle_count_t rx_line_step(avr_t*, avr_cycle_count_t when, void* param)
{
    auto* uart = static_cast<Uart*>(param);
    if (uart->line_bits.empty()) {
        avr_raise_irq(uart->rx_pin, 1);
        uart->line_busy = false;
        return 0;
    }
    avr_raise_irq(uart->rx_pin, static_cast<std::uint32_t>(uart->line_bits.front()));
    uart->line_bits.pop_front();
    return when + uart_bit_cycles(*uart);
}

void drive_rx_line(Uart& uart, std::uint8_t byte)
{
    if (uart.rx_pin == nullptr || uart.port == nullptr) {
        return;
    }
    uart.line_bits.push_back(0);
    for (int k = 0; k < 8; ++k) {
        uart.line_bits.push_back((byte >> k) & 1);
    }
    uart.line_bits.push_back(1);
    if (!uart.line_busy) {
        uart.line_busy = true;
        avr_cycle_timer_register(g_avr, 1, rx_line_step, &uart);
    }
}

// Bytes from the host waiting to go into the UART.
void feed_uart(Uart& uart, std::string& queue)
{
    while (!queue.empty() && !uart.xoff) {
        if (uart.index == 0) {
            g_programmer_wait.reset();
        }
        avr_raise_irq(uart.input, static_cast<std::uint8_t>(queue.front()));
        drive_rx_line(uart, static_cast<std::uint8_t>(queue.front()));
        queue.erase(0, 1);
    }
}

// The RXD pin of UART n: port letter and bit.
std::optional<std::pair<char, int>> rx_pin_of(int n)
{
    static const std::pair<char, int> mega[] = {{'E', 0}, {'D', 2}, {'H', 0}, {'J', 0}};
    if (n < 0 || n > 3 || (std::string_view(g_avr->mmcu) == "atmega128" && n > 1)) {
        return std::nullopt;
    }
    return mega[n];
}

void attach_rx_line(Uart& uart)
{
    for (avr_io_t* io = g_avr->io_port; io != nullptr; io = io->next) {
        if (io->kind != nullptr && std::string_view(io->kind) == "uart" &&
            reinterpret_cast<avr_uart_t*>(io)->name == static_cast<char>('0' + uart.index)) {
            uart.port = reinterpret_cast<avr_uart_t*>(io);
        }
    }
    auto pin = rx_pin_of(uart.index);
    if (uart.port == nullptr || !pin) {
        return;
    }
    uart.rx_pin = avr_io_getirq(g_avr, AVR_IOCTL_IOPORT_GETIRQ(pin->first), IOPORT_IRQ_PIN0 + pin->second);
    if (uart.rx_pin != nullptr) {
        avr_raise_irq(uart.rx_pin, 1);  // idle line
        g_pin_levels[*pin] = 1;
    }
}

// simavr's messages go to standard error: standard output carries the
// control protocol.
void log_to_stderr(avr_t*, const int level, const char* format, va_list args)
{
    if (level <= LOG_WARNING) {
        std::vfprintf(stderr, format, args);
    }
}

// Reads an Intel HEX file into flash (data records, extended segment and
// linear addresses); every record's checksum is checked. Returns the
// number of bytes written.
std::expected<std::uint32_t, std::string> load_hex_into_flash(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        return std::unexpected("cannot open " + path);
    }
    std::uint32_t base = 0;
    std::uint32_t written = 0;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (line[0] != ':') {
            return std::unexpected(where + "a record starts with ':'");
        }
        auto bytes = parse_hex(std::string_view(line).substr(1));
        if (!bytes || bytes->size() < 5 || bytes->size() != static_cast<std::size_t>((*bytes)[0]) + 5) {
            return std::unexpected(where + "malformed record");
        }
        std::uint8_t sum = 0;
        for (std::uint8_t b : *bytes) {
            sum = static_cast<std::uint8_t>(sum + b);
        }
        if (sum != 0) {
            return std::unexpected(where + "checksum mismatch");
        }
        const std::uint32_t offset = (static_cast<std::uint32_t>((*bytes)[1]) << 8) | (*bytes)[2];
        const std::uint8_t type = (*bytes)[3];
        const std::uint8_t* data = bytes->data() + 4;
        const std::uint32_t length = (*bytes)[0];
        if (type == 0) {
            const std::uint32_t address = base + offset;
            if (address + length > g_avr->flashend + 1u) {
                return std::unexpected(where + "data beyond the end of flash");
            }
            std::copy(data, data + length, g_avr->flash + address);
            written += length;
        } else if (type == 1) {
            break;
        } else if (type == 2 && length == 2) {
            base = ((static_cast<std::uint32_t>(data[0]) << 8) | data[1]) << 4;
        } else if (type == 4 && length == 2) {
            base = ((static_cast<std::uint32_t>(data[0]) << 8) | data[1]) << 16;
        } else if (type != 3 && type != 5) {
            return std::unexpected(where + "unknown record type " + std::to_string(type));
        }
    }
    if (written == 0) {
        return std::unexpected(path + ": no data records");
    }
    return written;
}

// What elf_read_firmware allocated (simavr has no call for it).
void release_firmware(elf_firmware_t& firmware)
{
#if ELF_SYMBOLS
    for (std::uint32_t i = 0; i < firmware.symbolcount; ++i) {
        std::free(firmware.symbol[i]);
    }
    std::free(firmware.symbol);
    firmware.symbol = nullptr;
    firmware.symbolcount = 0;
#endif
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    std::free(firmware.fuse);
    std::free(firmware.lockbits);
    firmware.flash = firmware.eeprom = firmware.fuse = firmware.lockbits = nullptr;
}

double simulated_ms()
{
    return static_cast<double>(g_avr->cycle) * 1000.0 / static_cast<double>(g_avr->frequency);
}

struct Controller {
    Options options;
    bool quit = false;
    std::string line_buffer;

    void reply(const std::string& text)
    {
        std::string out = text + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

    void command(const std::string& line)
    {
        auto words = split_words(line);
        if (words.empty()) {
            return;
        }
        const std::string& verb = words[0];
        auto fail = [&](const std::string& why) { reply("error " + why); };
        if (verb == "set-pin" && words.size() == 3) {
            auto level = parse_uint(words[2]);
            if (!level || *level > 1) {
                return fail("level must be 0 or 1");
            }
            auto done = set_pin(words[1], static_cast<int>(*level));
            return done ? reply("ok") : fail(done.error());
        }
        if (verb == "get-pin" && words.size() == 2) {
            auto pin = parse_pin(words[1]);
            if (!pin) {
                return fail(pin.error());
            }
            avr_ioport_state_t state;
            avr_ioctl(g_avr, AVR_IOCTL_IOPORT_GETSTATE(pin->first), &state);
            bool output = (state.ddr >> pin->second) & 1;
            int level = output ? ((state.port >> pin->second) & 1) : ((state.pin >> pin->second) & 1);
            return reply("ok " + std::to_string(level) + (output ? " out" : " in"));
        }
        if (verb == "adc" && words.size() == 3) {
            auto channel = parse_uint(words[1]);
            auto mv = parse_uint(words[2]);
            if (!channel || !mv || *mv > 10000) {
                return fail("usage: adc <channel> <millivolts>");
            }
            auto done = set_adc(static_cast<int>(*channel), static_cast<std::uint32_t>(*mv));
            return done ? reply("ok") : fail(done.error());
        }
        if (verb == "peek" && words.size() == 4) {
            auto offset = parse_uint(words[2]);
            auto length = parse_uint(words[3]);
            if (!offset || !length) {
                return fail("usage: peek <symbol> <offset> <length>");
            }
            auto address = resolve(words[1], *offset, *length);
            if (!address) {
                return fail(address.error());
            }
            return reply("ok " + to_hex(g_avr->data + *address, *length));
        }
        if (verb == "poke" && words.size() == 4) {
            auto offset = parse_uint(words[2]);
            auto bytes = parse_hex(words[3]);
            if (!offset || !bytes) {
                return fail("usage: poke <symbol> <offset> <hex bytes>");
            }
            auto done = poke(words[1], *offset, *bytes);
            return done ? reply("ok") : fail(done.error());
        }
        if ((verb == "peek-ptr" || verb == "poke-ptr") && words.size() == 4) {
            // through a 16-bit pointer held by a data symbol (heap arrays)
            auto offset = parse_uint(words[2]);
            auto length = verb == "peek-ptr" ? parse_uint(words[3]) : std::nullopt;
            auto bytes = verb == "poke-ptr" ? parse_hex(words[3]) : std::nullopt;
            if (!offset || (verb == "peek-ptr" ? !length : !bytes)) {
                return fail("usage: " + verb + (verb == "peek-ptr" ? " <symbol> <offset> <length>" : " <symbol> <offset> <hex bytes>"));
            }
            auto holder = resolve(words[1], 0, 2);
            if (!holder) {
                return fail(holder.error());
            }
            const std::uint64_t target = g_avr->data[*holder] | (std::uint64_t{g_avr->data[*holder + 1]} << 8);
            const std::uint64_t size = length ? *length : bytes->size();
            if (target == 0) {
                return fail("null pointer in " + words[1]);
            }
            if (target + *offset + size > static_cast<std::uint64_t>(g_avr->ramend) + 1) {
                return fail("range outside data memory");
            }
            std::uint8_t* at = g_avr->data + target + *offset;
            if (length) {
                return reply("ok " + to_hex(at, size));
            }
            std::copy(bytes->begin(), bytes->end(), at);
            return reply("ok");
        }
        if (verb == "resets" && words.size() == 1) {
            return reply("ok " + std::to_string(g_resets));
        }
        if (verb == "time" && words.size() == 1) {
            return reply("ok " + std::to_string(static_cast<std::uint64_t>(simulated_ms())));
        }
        if (verb == "eeprom-save" && words.size() == 1) {
            if (options.eeprom_file.empty()) {
                return fail("no --eeprom file");
            }
            auto done = save_eeprom(options.eeprom_file);
            return done ? reply("ok") : fail(done.error());
        }
        if (verb == "quit" && words.size() == 1) {
            quit = true;
            return reply("ok");
        }
        fail("unknown command: " + line);
    }

    // Reads what standard input holds; false at its end.
    bool read_commands()
    {
        char buffer[4096];
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) {
            return false;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        line_buffer.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = line_buffer.find('\n')) != std::string::npos) {
            std::string line = line_buffer.substr(0, newline);
            line_buffer.erase(0, newline + 1);
            command(line);
            if (quit) {
                break;
            }
        }
        return true;
    }
};

std::expected<Options, std::string> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::expected<std::string_view, std::string> {
            if (i + 1 >= argc) {
                return std::unexpected(std::string(arg) + " needs a value");
            }
            return std::string_view(argv[++i]);
        };
        auto split_at = [](std::string_view text, char sep) -> std::optional<std::pair<std::string_view, std::string_view>> {
            auto pos = text.find(sep);
            if (pos == std::string_view::npos) {
                return std::nullopt;
            }
            return std::pair{text.substr(0, pos), text.substr(pos + 1)};
        };
        if (arg == "--realtime") {
            options.realtime = true;
        } else if (arg == "--uart0-stdio") {
            options.uart0_stdio = true;
        } else if (arg == "--uart-rx-line") {
            options.uart_rx_line = true;
        } else if (arg == "--reset-on-open") {
            options.reset_on_open = true;
        } else if (arg == "--bootloader" || arg == "--boot-words") {
            auto v = value();
            if (!v) {
                return std::unexpected(v.error());
            }
            if (arg == "--bootloader") {
                options.bootloader = *v;
            } else {
                auto words = parse_uint(*v);
                if (!words || (*words != 512 && *words != 1024 && *words != 2048 && *words != 4096)) {
                    return std::unexpected("--boot-words takes 512, 1024, 2048 or 4096");
                }
                options.boot_words = static_cast<std::uint32_t>(*words);
            }
        } else if (arg == "--mcu" || arg == "--freq" || arg == "--vcc" || arg == "--pin" || arg == "--adc" || arg == "--poke"
                   || arg == "--eeprom" || arg == "--stop-after-ms") {
            auto v = value();
            if (!v) {
                return std::unexpected(v.error());
            }
            if (arg == "--mcu") {
                options.mcu = *v;
            } else if (arg == "--eeprom") {
                options.eeprom_file = *v;
            } else if (arg == "--poke") {
                options.pokes.emplace_back(*v);
            } else if (arg == "--pin" || arg == "--adc") {
                auto parts = split_at(*v, '=');
                auto number = parts ? parse_uint(parts->second) : std::nullopt;
                if (!number) {
                    return std::unexpected(std::string(arg) + " takes NAME=VALUE");
                }
                if (arg == "--pin") {
                    options.pins.emplace_back(std::string(parts->first), static_cast<int>(*number != 0));
                } else {
                    auto channel = parse_uint(parts->first);
                    if (!channel) {
                        return std::unexpected("--adc takes CHANNEL=MILLIVOLTS");
                    }
                    options.adc.emplace_back(static_cast<int>(*channel), static_cast<std::uint32_t>(*number));
                }
            } else {
                auto number = parse_uint(*v);
                if (!number || *number == 0 || *number > UINT32_MAX) {
                    return std::unexpected(std::string(arg) + " takes a positive number");
                }
                if (arg == "--freq") {
                    options.frequency = static_cast<std::uint32_t>(*number);
                } else if (arg == "--vcc") {
                    options.vcc_mv = static_cast<std::uint32_t>(*number);
                } else {
                    options.stop_after_ms = *number;
                }
            }
        } else if (arg == "--help" || arg == "-h") {
            usage();
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-') {
            return std::unexpected("unknown option " + std::string(arg));
        } else if (options.firmware.empty()) {
            options.firmware = arg;
        } else {
            return std::unexpected("only one firmware file");
        }
    }
    if (options.firmware.empty() && options.bootloader.empty()) {
        return std::unexpected("no firmware file");
    }
    return options;
}

int run(Options options)
{
    avr_global_logger_set(log_to_stderr);
    elf_firmware_t firmware{};
    if (!options.firmware.empty()) {
        auto symbols = read_symbols(options.firmware);
        if (!symbols) {
            std::fprintf(stderr, "avrsim: %s\n", symbols.error().c_str());
            return 2;
        }
        g_symbols = std::move(*symbols);
        if (elf_read_firmware(options.firmware.c_str(), &firmware) != 0) {
            std::fprintf(stderr, "avrsim: cannot load %s\n", options.firmware.c_str());
            return 2;
        }
    }
    g_avr = avr_make_mcu_by_name(options.mcu.c_str());
    if (g_avr == nullptr) {
        std::fprintf(stderr, "avrsim: unknown processor %s\n", options.mcu.c_str());
        return 2;
    }
    avr_init(g_avr);
    g_avr->log = LOG_WARNING;
    if (!options.firmware.empty()) {
        firmware.frequency = options.frequency;
        firmware.vcc = firmware.avcc = firmware.aref = options.vcc_mv;
        avr_load_firmware(g_avr, &firmware);
    }
    g_avr->frequency = options.frequency;
    g_avr->vcc = g_avr->avcc = g_avr->aref = options.vcc_mv;
    if (!options.bootloader.empty()) {
        // Flash the boot loader over the application, and start where the
        // boot reset fuse starts a board: at the boot section.
        auto loaded = load_hex_into_flash(options.bootloader);
        if (!loaded) {
            std::fprintf(stderr, "avrsim: %s\n", loaded.error().c_str());
            return 2;
        }
        const std::uint32_t boot_bytes = options.boot_words * 2;
        if (boot_bytes > g_avr->flashend + 1u) {
            std::fprintf(stderr, "avrsim: a boot section of %u words does not fit %s\n", options.boot_words, g_avr->mmcu);
            return 2;
        }
        g_avr->reset_pc = g_avr->flashend + 1u - boot_bytes;
        g_avr->pc = g_avr->reset_pc;
        g_boot_start = g_avr->reset_pc;
        g_avr->codeend = g_avr->flashend;
        g_main_address.reset();  // the boot loader runs first, not the application's start-up
    }

    if (!options.eeprom_file.empty()) {
        if (auto done = restore_eeprom(options.eeprom_file); !done) {
            std::fprintf(stderr, "avrsim: %s\n", done.error().c_str());
            return 2;
        }
    }
    for (const auto& [pin, level] : options.pins) {
        if (auto done = set_pin(pin, level); !done) {
            std::fprintf(stderr, "avrsim: --pin %s: %s\n", pin.c_str(), done.error().c_str());
            return 2;
        }
    }
    for (const auto& [channel, mv] : options.adc) {
        if (auto done = set_adc(channel, mv); !done) {
            std::fprintf(stderr, "avrsim: --adc: %s\n", done.error().c_str());
            return 2;
        }
    }
    // Run the start-up code (data copy, zeroing, constructors) up to main(),
    // so that pokes, here and by command, are not overwritten by it.
    if (g_main_address) {
        const std::uint64_t limit = static_cast<std::uint64_t>(options.frequency);  // one simulated second
        while (g_avr->pc != *g_main_address && static_cast<std::uint64_t>(g_avr->cycle) < limit) {
            int state = avr_run(g_avr);
            if (state == cpu_Done || state == cpu_Crashed) {
                break;
            }
        }
    }
    for (const auto& spec : options.pokes) {
        auto eq = spec.find('=');
        std::string target = spec.substr(0, eq);
        std::uint64_t offset = 0;
        if (auto plus = target.find('+'); plus != std::string::npos) {
            auto parsed = parse_uint(std::string_view(target).substr(plus + 1));
            if (!parsed) {
                std::fprintf(stderr, "avrsim: --poke %s: bad offset\n", spec.c_str());
                return 2;
            }
            offset = *parsed;
            target.resize(plus);
        }
        auto bytes = eq == std::string::npos ? std::nullopt : parse_hex(std::string_view(spec).substr(eq + 1));
        if (!bytes) {
            std::fprintf(stderr, "avrsim: --poke takes SYMBOL[+OFFSET]=HEX\n");
            return 2;
        }
        if (auto done = poke(target, offset, *bytes); !done) {
            std::fprintf(stderr, "avrsim: --poke %s: %s\n", spec.c_str(), done.error().c_str());
            return 2;
        }
    }

    // UARTs: as many as the processor has, up to four.
    g_uarts.reserve(4);
    for (int i = 0; i < 4; ++i) {
        std::uint32_t flags = 0;
        if (avr_ioctl(g_avr, AVR_IOCTL_UART_GET_FLAGS(static_cast<char>('0' + i)), &flags) != 0) {
            break;
        }
        g_uarts.push_back(Uart{});
        g_uarts.back().index = i;
        bool stdio = i == 0 && options.uart0_stdio;
        if (auto done = open_uart(g_uarts.back(), stdio); !done) {
            std::fprintf(stderr, "avrsim: uart%d: %s\n", i, done.error().c_str());
            return 2;
        }
        if (options.reset_on_open && i == 0 && !stdio) {
            close(g_uarts.back().slave);
            g_uarts.back().slave = -1;
            g_uarts.back().watch_open = true;
        }
        if (options.uart_rx_line && !stdio) {
            attach_rx_line(g_uarts.back());
        }
        if (!stdio) {
            std::printf("uart%d %s\n", i, g_uarts.back().path.c_str());
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    Controller controller;
    controller.options = options;
    std::vector<std::string> host_in(g_uarts.size());
    bool stdin_open = true;
    bool uart0_input_open = true;
    const auto started = std::chrono::steady_clock::now();
    await_programmer();
    const std::uint64_t stop_cycle = options.stop_after_ms
        ? *options.stop_after_ms * static_cast<std::uint64_t>(options.frequency) / 1000u
        : UINT64_MAX;
    // host I/O every 0.1 ms of simulated time
    const std::uint64_t slice = std::max<std::uint64_t>(options.frequency / 10000u, 100u);
    std::string reason = "quit";

    for (;;) {
        std::uint64_t slice_end = static_cast<std::uint64_t>(g_avr->cycle) + slice;
        int state = cpu_Running;
        while (static_cast<std::uint64_t>(g_avr->cycle) < slice_end) {
            state = avr_run(g_avr);
            after_step();
            if (state == cpu_Done || state == cpu_Crashed) {
                break;
            }
        }
        if (state == cpu_Done || state == cpu_Crashed) {
            reason = state == cpu_Done ? "done" : "crashed";
            break;
        }
        if (static_cast<std::uint64_t>(g_avr->cycle) >= stop_cycle) {
            reason = "time";
            break;
        }

        std::vector<pollfd> fds;
        if (stdin_open && !options.uart0_stdio) {
            fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
        }
        for (std::size_t u = 0; u < g_uarts.size(); ++u) {
            // poll() passes over negative descriptors
            bool closed = u == 0 && options.uart0_stdio && !uart0_input_open;
            fds.push_back(pollfd{closed ? -1 : g_uarts[u].master, POLLIN, 0});
        }
        // poll() sets revents of every entry, zero when nothing happened.
        const int ready = poll(fds.data(), fds.size(), 0);
        if (ready >= 0) {
            std::size_t k = stdin_open && !options.uart0_stdio ? 1 : 0;
            for (std::size_t u = 0; u < g_uarts.size(); ++u, ++k) {
                Uart& uart = g_uarts[u];
                if (!uart.watch_open) {
                    continue;
                }
                const bool open_now = (fds[k].revents & POLLHUP) == 0;
                if (open_now && !uart.client_open) {
                    // A board resets when its port is opened: DTR pulls the
                    // reset line through the auto-reset capacitor.
                    host_in[u].clear();
                    uart.pending_out.clear();
                    avr_reset(g_avr);
                    after_step();
                }
                uart.client_open = open_now;
            }
        }
        if (ready > 0) {
            std::size_t k = 0;
            if (stdin_open && !options.uart0_stdio) {
                if (fds[k].revents & (POLLIN | POLLHUP)) {
                    stdin_open = controller.read_commands();
                    if (!stdin_open) {
                        reason = "eof";
                    }
                }
                ++k;
            }
            for (std::size_t u = 0; u < g_uarts.size(); ++u, ++k) {
                if (!(fds[k].revents & POLLIN) || host_in[u].size() > 4096) {
                    continue;
                }
                char buffer[512];
                ssize_t got = read(g_uarts[u].master, buffer, sizeof buffer);
                if (got > 0) {
                    host_in[u].append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 && options.uart0_stdio && u == 0) {
                    uart0_input_open = false;  // the firmware runs on without input
                }
            }
        }
        if (controller.quit || (!stdin_open && reason == "eof")) {
            break;
        }
        for (std::size_t u = 0; u < g_uarts.size(); ++u) {
            feed_uart(g_uarts[u], host_in[u]);
            flush_uart(g_uarts[u], options.uart0_stdio && u == 0);
        }
        if (g_programmer_wait && g_avr->pc < *g_boot_start) {
            g_programmer_wait.reset();  // the boot loader has started the program
        }
        if (options.realtime || g_programmer_wait) {
            const auto since = options.realtime ? started : g_programmer_wait->real;
            const avr_cycle_count_t from = options.realtime ? 0 : g_programmer_wait->cycle;
            const auto due = since + std::chrono::microseconds(static_cast<std::int64_t>(
                                         static_cast<double>(g_avr->cycle - from) * 1e6 / options.frequency));
            if (due > std::chrono::steady_clock::now() + std::chrono::milliseconds(1)) {
                std::this_thread::sleep_until(due);
            }
        }
    }
    for (std::size_t u = 0; u < g_uarts.size(); ++u) {
        flush_uart(g_uarts[u], options.uart0_stdio && u == 0);
    }
    int status = 0;
    if (!options.eeprom_file.empty()) {
        if (auto done = save_eeprom(options.eeprom_file); !done) {
            std::fprintf(stderr, "avrsim: %s\n", done.error().c_str());
            status = 1;
        }
    }
    release_firmware(firmware);
    std::printf("stopped %s %llu\n", reason.c_str(), static_cast<unsigned long long>(simulated_ms()));
    std::fflush(stdout);
    if (reason == "crashed") {
        status = 3;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "avrsim: %s\n", options.error().c_str());
        usage();
        return 2;
    }
    return run(std::move(*options));
}
