// Firmware bench: compiles sketches for the VELKA boards with the real Arduino
// tools and runs them in the simulator (tools/avrsim).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::firmware_bench {

// ---- Processes ----

struct ProcessResult {
    int exit_status = 0;  // exit code, or 128 + signal
    std::string output;   // standard output and standard error, interleaved
};

// Runs argv[0] (searched in PATH when it has no slash) with the arguments as
// given, no shell, standard input closed; collects the output.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const std::filesystem::path& working_dir = {});

// ---- Building ----

struct Paths {
    std::filesystem::path hardware;      // <repo>/hardware
    std::filesystem::path cache;         // cache of built sketches
    std::filesystem::path avrsim;        // the simulator program
    std::filesystem::path arduino_hardware = "/usr/share/arduino/hardware";
    std::filesystem::path builder_platform = "/usr/share/arduino-builder";  // ctags set-up
    std::string builder = "arduino-builder";
};

// The paths of this build tree (set by CMake).
Paths default_paths();

struct BuildRequest {
    std::filesystem::path sketch_dir;
    // main sketch file inside sketch_dir; empty: <dir name>.ino, or the only .ino
    std::string main_file;
    // full board identifier, e.g. velka:avr:dolmir2560s:xmod=x2,kmod=k
    std::string fqbn;
    // further -prefs key=value for arduino-builder
    std::vector<std::string> prefs;
    std::string warnings = "default";  // none, default, more, all
    bool use_cache = true;
    // folders of libraries (each holding library folders), as arduino-builder's -libraries
    std::vector<std::filesystem::path> libraries;
};

struct BuildOutput {
    std::filesystem::path elf;
    std::filesystem::path hex;
    std::filesystem::path build_dir;
    std::string messages;  // the tools' output of the build (also when cached)
    bool from_cache = false;
    // How long the arduino-builder compile ran (zero from the cache): the
    // build as such, without the bench's own preparation.
    std::chrono::duration<double> compile_time{0};
};

struct BuildFailure {
    std::string message;   // one line: what failed
    std::string messages;  // the tools' full output (compiler errors)
    int exit_status = -1;
};

// Compiles the sketch with arduino-builder, avr-gcc and the official core for
// the board. Results are cached by a hash of the sketch files, the board
// identifier, the preferences and the board support package.
std::expected<BuildOutput, BuildFailure> build_sketch(const BuildRequest& request, const Paths& paths = default_paths());

// Processor that the simulator runs for an FQBN (atmega128 for plc128,
// atmega2560 otherwise).
std::string simulator_mcu(std::string_view fqbn);

// ---- Simulator ----

struct SimulatorOptions {
    std::filesystem::path elf;  // none: a boot loader alone (--bootloader in extra_args)
    std::string mcu = "atmega2560";
    std::filesystem::path eeprom;  // restored at start when present, saved at exit
    std::optional<std::uint64_t> stop_after_ms;
    bool realtime = false;
    std::vector<std::string> extra_args;  // further avrsim options (--pin E4=1 ...)
};

// One avrsim process. Its UARTs are pseudo-terminals; its control commands
// go through command().
class Simulator {
public:
    static std::expected<Simulator, std::string> start(const SimulatorOptions& options,
                                                       const Paths& paths = default_paths());
    Simulator(Simulator&& other) noexcept;
    Simulator& operator=(Simulator&& other) noexcept;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator();

    // Pseudo-terminal of UART n, empty when the processor has no such UART.
    std::string uart_path(int n) const;

    // Sends one control command; the text after "ok" (without the blank), or
    // the error text.
    std::expected<std::string, std::string> command(std::string_view line);

    std::expected<void, std::string> set_pin(std::string_view pin, bool level);
    // level of a pin (output latch for an output)
    std::expected<bool, std::string> pin_level(std::string_view pin);
    // Returns once `ms` milliseconds of simulated time have passed.
    std::expected<void, std::string> let_time_pass(unsigned ms);
    std::expected<void, std::string> set_adc(int channel, unsigned millivolts);
    std::expected<std::vector<std::uint8_t>, std::string> peek(std::string_view symbol, std::size_t offset,
                                                              std::size_t length);
    std::expected<void, std::string> poke(std::string_view symbol, std::size_t offset,
                                          const std::vector<std::uint8_t>& bytes);
    std::expected<void, std::string> poke_i16(std::string_view symbol, std::size_t index, std::int16_t value);
    // The same through the 16-bit pointer a symbol holds (arrays on the
    // heap, such as M and D that a protocol object allocates in a sketch
    // without the generated runtime).
    std::expected<std::vector<std::uint8_t>, std::string> peek_ptr(std::string_view symbol, std::size_t offset,
                                                                  std::size_t length);
    std::expected<void, std::string> poke_ptr(std::string_view symbol, std::size_t offset,
                                              const std::vector<std::uint8_t>& bytes);

    // Asks the simulator to stop and waits for it; the final "stopped ..." line.
    std::expected<std::string, std::string> stop();
    // Waits for a simulator that stops on its own (--stop-after-ms).
    std::expected<std::string, std::string> wait();

private:
    Simulator() = default;
    std::expected<std::string, std::string> read_line();
    void kill_now();

    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
    std::vector<std::string> uarts_;
};

// ---- Serial terminals ----

// A pseudo-terminal (or serial device) in raw mode.
class SerialPort {
public:
    static std::expected<SerialPort, std::string> open(const std::string& path);
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    std::expected<void, std::string> write(std::string_view bytes);
    // Reads until `needle` has arrived; returns everything read up to and
    // including it (the rest stays buffered). `limit` only guards against a
    // firmware that never answers.
    std::expected<std::string, std::string> read_until(std::string_view needle,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    // One line without its "\r\n" or "\n".
    std::expected<std::string, std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // What has arrived: the buffered bytes, else whatever comes within
    // `wait` (possibly nothing).
    std::expected<std::string, std::string> read_some(std::chrono::milliseconds wait);

private:
    SerialPort() = default;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace velka::firmware_bench
