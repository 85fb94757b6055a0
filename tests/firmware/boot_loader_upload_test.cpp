// Uploads through the official Mega boot loader in the simulator, with
// avrdude as the studio runs it: one simulator takes upload after upload.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "firmware_bench/bench.hpp"

namespace bench = velka::firmware_bench;

namespace {

constexpr const char* kMegaBootLoader =
    "/usr/share/arduino/hardware/arduino/avr/bootloaders/stk500v2/stk500boot_v2_mega2560.hex";

// The sketch's Intel HEX with four bytes of `mark` at flash address 0xF000,
// far above the program, before the end record.
std::string with_mark(const std::string& hex, const std::string& mark)
{
    std::string record = ":04F00000";
    unsigned sum = 0x04 + 0xF0;
    char byte[3];
    for (const char c : mark) {
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        record += byte;
        sum += static_cast<unsigned char>(c);
    }
    std::snprintf(byte, sizeof byte, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    record += byte;
    const std::size_t end = hex.find(":00000001FF");
    if (end == std::string::npos) {
        return {};
    }
    // The record's address counts from zero whatever came before it.
    return hex.substr(0, end) + ":020000040000FA\n" + record + "\n" + hex.substr(end);
}

// Three uploads into one simulator, each with a mark of its own that
// avrdude writes and verifies (so each verify reads back what that upload
// wrote, not what was there), and after each the program runs: the port's
// next opening resets the board, the boot loader's wait ends and the sketch
// says "ready".
TEST(BootLoaderUploads, OneSimulatorTakesEveryUpload)
{
    bench::BuildRequest request;
    request.sketch_dir = std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "firmware" / "sketches" / "serial_bench";
    request.fqbn = "velka:avr:plc2560";
    auto built = bench::build_sketch(request);
    ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
    std::ifstream in(built->hex);
    std::stringstream text;
    text << in.rdbuf();

    const auto scratch = std::filesystem::path(VELKA_BINARY_DIR) / ("boot-loader-uploads-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    bench::SimulatorOptions options;
    options.extra_args = {"--bootloader", kMegaBootLoader, "--reset-on-open"};
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();

    for (int upload = 1; upload <= 3; ++upload) {
        SCOPED_TRACE("upload " + std::to_string(upload));
        const auto hex = scratch / ("sketch-" + std::to_string(upload) + ".hex");
        const std::string marked = with_mark(text.str(), "up" + std::to_string(upload) + "!");
        ASSERT_FALSE(marked.empty());
        std::ofstream(hex) << marked;
        auto run = bench::run_process({"avrdude", "-C/etc/avrdude.conf", "-patmega2560", "-cwiring",
                                       "-P" + sim->uart_path(0), "-b115200", "-D", "-Uflash:w:" + hex.string() + ":i"});
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_EQ(run->exit_status, 0) << run->output;
        EXPECT_NE(run->output.find("bytes of flash verified"), std::string::npos) << run->output;

        auto port = bench::SerialPort::open(sim->uart_path(0));
        ASSERT_TRUE(port.has_value()) << port.error();
        auto ready = port->read_until("ready\r\n", std::chrono::seconds(20));
        EXPECT_TRUE(ready.has_value()) << ready.error();
    }
    EXPECT_TRUE(sim->stop().has_value());
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

}  // namespace
