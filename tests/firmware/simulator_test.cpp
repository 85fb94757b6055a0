// The serial bench firmware in the simulator: UARTs on pseudo-terminals,
// EEPROM across a reset, input and output pins, board inputs set from memory.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "firmware_bench/bench.hpp"

namespace bench = velka::firmware_bench;

namespace {

// Compiles one sketch and runs it on simulated boards, checking what the firmware answers over its
// UARTs and what it leaves in EEPROM, pins and memory. The fixture builds the sketch before each
// test and keeps the ELF path, from which the tests start simulators of their own. Most then open
// a UART, wait for the firmware's greeting and trade one-line commands for one-line replies, while
// changing the board's inputs from outside between commands. The greeting has to be consumed
// first, or it would be taken for the first reply.
struct SimBoard {
    std::string name;
    std::string fqbn;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SimBoard; failure messages then show the board's fqbn instead of raw bytes.
void PrintTo(const SimBoard& board, std::ostream* out)
{
    *out << board.fqbn;
}

class SerialBench : public ::testing::TestWithParam<SimBoard> {
protected:
    // Runs before each test, so each one gets its own build. A fatal failure here makes GoogleTest
    // skip the test body, which therefore may rely on elf_ being set.
    void SetUp() override
    {
        bench::BuildRequest request;
        request.sketch_dir = std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "firmware" / "sketches" / "serial_bench";
        request.fqbn = GetParam().fqbn;
        auto built = bench::build_sketch(request);
        ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
        elf_ = built->elf;
        // The name of a parameterized test holds a slash, so this path has two levels, such as
        // plc2560-StopsAfterSimulatedTime/plc2560-1234. The process id keeps parallel runs apart.
        scratch_ = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test"
            / (GetParam().name + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-"
               + std::to_string(::getpid()));
        std::filesystem::remove_all(scratch_);
        std::filesystem::create_directories(scratch_);
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when scratch_ may still be empty. The
        // error_code overload keeps a failed removal from throwing.
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }

    bench::Simulator start(const std::filesystem::path& eeprom = {})
    {
        bench::SimulatorOptions options;
        options.elf = elf_;
        options.mcu = bench::simulator_mcu(GetParam().fqbn);
        options.eeprom = eeprom;
        auto sim = bench::Simulator::start(options);
        if (!sim) {
            ADD_FAILURE() << sim.error();
            // ADD_FAILURE only records the failure, and without a simulator there is nothing to
            // return, so the run ends here.
            std::abort();
        }
        return std::move(*sim);
    }

    // UART n opened, after the firmware said "ready" on it.
    static bench::SerialPort open_ready(bench::Simulator& sim, int n)
    {
        auto port = bench::SerialPort::open(sim.uart_path(n));
        if (!port) {
            ADD_FAILURE() << port.error();
            std::abort();
        }
        // Reading through the line end takes the whole greeting off the port, so the next
        // read_line() gets the answer to a command.
        auto ready = port->read_until("ready\r\n");
        EXPECT_TRUE(ready.has_value()) << ready.error();
        return std::move(*port);
    }

    // Sends one command and reads exactly one line back, so a command answering with more would
    // shift later replies. A failed read is recorded and yields an empty string, as ASSERT cannot
    // be used in a function that returns a value.
    static std::string ask(bench::SerialPort& port, const std::string& line)
    {
        auto written = port.write(line + "\n");
        EXPECT_TRUE(written.has_value()) << written.error();
        auto reply = port.read_line();
        EXPECT_TRUE(reply.has_value()) << reply.error();
        return reply.value_or("");
    }

    std::filesystem::path elf_;
    std::filesystem::path scratch_;
};

TEST_P(SerialBench, Serial1EchoesThroughThePseudoTerminal)
{
    auto sim = start();
    ASSERT_FALSE(sim.uart_path(1).empty());
    auto port = open_ready(sim, 1);

    ASSERT_TRUE(port.write("hello, bench\n").has_value());
    auto echo = port.read_until("hello, bench\n");
    ASSERT_TRUE(echo.has_value()) << echo.error();
    EXPECT_EQ(*echo, "hello, bench\n");

    // every byte value passes unchanged (raw terminal, no line discipline)
    std::string all;
    // The counter is an int because 256, the value that ends the loop, does not fit in a byte.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    ASSERT_TRUE(port.write(all).has_value());
    // Byte 255 occurs once and last in the data, so reading up to it returns all 256 bytes.
    auto back = port.read_until(std::string(1, static_cast<char>(255)));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, all);

    auto stopped = sim.stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
}

TEST_P(SerialBench, EepromSurvivesASimulatedReset)
{
    // The file lives in the scratch folder and outlasts each simulator, which is how the second
    // one finds what the first wrote.
    const auto eeprom = scratch_ / "eeprom.bin";
    {
        auto sim = start(eeprom);
        auto port = open_ready(sim, 0);
        EXPECT_EQ(ask(port, "r 10"), "v 255");  // erased
        EXPECT_EQ(ask(port, "w 10 77"), "ok");
        // 4095 is the last address of the 4096-byte EEPROM.
        EXPECT_EQ(ask(port, "w 4095 3"), "ok");
        EXPECT_EQ(ask(port, "r 10"), "v 77");
        auto stopped = sim.stop();
        ASSERT_TRUE(stopped.has_value()) << stopped.error();
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(eeprom));
    EXPECT_EQ(std::filesystem::file_size(eeprom), 4096u);
    {
        std::ifstream in(eeprom, std::ios::binary);
        std::vector<char> bytes(4096);
        in.read(bytes.data(), 4096);
        // The file is a plain image: EEPROM address 10 is byte 10 of the file.
        EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 77);
        EXPECT_EQ(static_cast<unsigned char>(bytes[4095]), 3);
    }
    {
        auto sim = start(eeprom);
        auto port = open_ready(sim, 0);
        EXPECT_EQ(ask(port, "r 10"), "v 77");
        EXPECT_EQ(ask(port, "r 4095"), "v 3");
        EXPECT_EQ(ask(port, "r 11"), "v 255");
        auto stopped = sim.stop();
        ASSERT_TRUE(stopped.has_value()) << stopped.error();
    }
    {
        // without the file the board starts erased again
        auto sim = start();
        auto port = open_ready(sim, 0);
        EXPECT_EQ(ask(port, "r 10"), "v 255");
    }
}

TEST_P(SerialBench, InputPinIsSeenAndOutputPinIsReadBack)
{
    auto sim = start();
    auto port = open_ready(sim, 0);
    EXPECT_EQ(ask(port, "i"), "in 0");
    ASSERT_TRUE(sim.set_pin("A0", true).has_value());
    EXPECT_EQ(ask(port, "i"), "in 1");
    ASSERT_TRUE(sim.set_pin("A0", false).has_value());
    EXPECT_EQ(ask(port, "i"), "in 0");

    EXPECT_EQ(ask(port, "o 1"), "ok");
    auto level = sim.pin_level("A1");
    ASSERT_TRUE(level.has_value()) << level.error();
    EXPECT_TRUE(*level);
    EXPECT_EQ(ask(port, "o 0"), "ok");
    level = sim.pin_level("A1");
    ASSERT_TRUE(level.has_value()) << level.error();
    EXPECT_FALSE(*level);

    // An unknown pin name must come back as an error, not be ignored.
    EXPECT_FALSE(sim.set_pin("Z9", true).has_value());
}

TEST_P(SerialBench, BoardCallsReadTheSimulatorsInputs)
{
    auto sim = start();
    auto port = open_ready(sim, 0);
    EXPECT_EQ(ask(port, "n"), "ntc 0");
    ASSERT_TRUE(sim.poke_i16("velka_sim_ntc", 0, 296).has_value());
    EXPECT_EQ(ask(port, "n"), "ntc 296");
    // A negative value shows that the sign survives the 16-bit write and the firmware's printing.
    ASSERT_TRUE(sim.poke_i16("velka_sim_ntc", 0, -125).has_value());
    EXPECT_EQ(ask(port, "n"), "ntc -125");

    // X channel 2 answers the request that follows it
    ASSERT_TRUE(sim.poke_i16("velka_sim_ain", 2, 12345).has_value());
    EXPECT_EQ(ask(port, "x"), "ain 12345");
    auto requested = sim.peek("velka_sim_ain_requested", 0, 1);
    ASSERT_TRUE(requested.has_value()) << requested.error();
    EXPECT_EQ((*requested)[0], 3);

    // the official analogRead sees the simulator's ADC input: 2.5 V of 5 V
    ASSERT_TRUE(sim.set_adc(1, 2500).has_value());
    EXPECT_EQ(ask(port, "a"), "adc 511");

    EXPECT_FALSE(sim.poke("velka_sim_ntc", 32, {1}).has_value());  // past the end
    EXPECT_FALSE(sim.peek("no_such_symbol", 0, 1).has_value());
}

TEST_P(SerialBench, InputsGivenAtStartHoldFromTheFirstScan)
{
    bench::SimulatorOptions options;
    options.elf = elf_;
    options.mcu = bench::simulator_mcu(GetParam().fqbn);
    // Poked bytes are hex in memory order, low byte first: 2801 is 0x0128, or 296. The +2 is a
    // byte offset, so 0a00 sets the second 16-bit element to 10.
    options.extra_args = {"--pin", "A0=1", "--adc", "1=1000", "--poke", "velka_sim_ntc+2=0a00", "--poke", "velka_sim_ntc=2801"};
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    auto port = open_ready(*sim, 0);
    EXPECT_EQ(ask(port, "i"), "in 1");
    EXPECT_EQ(ask(port, "n"), "ntc 296");
    EXPECT_EQ(ask(port, "a"), "adc 204");  // 1.0 V of 5 V
    auto ntc = sim->peek("velka_sim_ntc", 0, 4);
    ASSERT_TRUE(ntc.has_value()) << ntc.error();
    EXPECT_EQ(*ntc, (std::vector<std::uint8_t>{0x28, 0x01, 0x0a, 0x00}));
}

TEST_P(SerialBench, ScaleFunctionsInterpolateAndClamp)
{
    auto sim = start();
    auto port = open_ready(sim, 0);
    // The second number is the result in thousandths: 512 * 100 / 1023 is 50.0489, cut to 50 and
    // 50048.
    EXPECT_EQ(ask(port, "s 512 0 1023 0 100"), "scale 50 50048");
    EXPECT_EQ(ask(port, "s 2000 0 1023 0 100"), "scale 100 100000");  // clamped
    EXPECT_EQ(ask(port, "s -5 0 1023 0 100"), "scale 0 0");
    EXPECT_EQ(ask(port, "s 7 3 3 10 20"), "scale 10 10000");           // empty input range
    EXPECT_EQ(ask(port, "s 25 0 100 100 0"), "scale 75 75000");        // falling output range
    // The output limit exceeds a signed 16-bit integer, and 65535000 needs 32 bits.
    EXPECT_EQ(ask(port, "s 32767 0 32767 0 65535"), "scale 65535 65535000");
}

TEST_P(SerialBench, MillisFollowsSimulatedTime)
{
    auto sim = start();
    auto port = open_ready(sim, 0);
    auto sim_ms = [&] {
        auto reply = sim.command("time");
        EXPECT_TRUE(reply.has_value()) << reply.error();
        // stol stops at the first character that is not a digit, so a fraction of a millisecond is
        // dropped.
        return std::stol(reply.value_or("0"));
    };
    // let some time pass on the board, then bracket a millis() reading
    for (int i = 0; i < 3; ++i) {
        // Waits on the simulator's clock, not the host's, so the host's speed does not matter.
        while (sim_ms() < 100 * (i + 1)) {
        }
        long before = sim_ms();
        std::string reply = ask(port, "m");
        long after = sim_ms();
        ASSERT_TRUE(reply.starts_with("ms ")) << reply;
        long millis = std::stol(reply.substr(3));
        // The reading is taken between the two clock queries, so it must lie between them, give or
        // take rounding: with 100 before and 103 after, 98 to 104 passes.
        EXPECT_GE(millis, before - 2) << reply;
        EXPECT_LE(millis, after + 1) << reply;
    }
}

TEST_P(SerialBench, StopsAfterSimulatedTime)
{
    bench::SimulatorOptions options;
    options.elf = elf_;
    options.mcu = bench::simulator_mcu(GetParam().fqbn);
    options.stop_after_ms = 20;
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    // The simulator ends by itself at the time limit, so the test waits for it instead of calling
    // stop().
    auto stopped = sim->wait();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_EQ(*stopped, "stopped time 20");
}

TEST_P(SerialBench, RealTimeRunIsNeverAheadOfTheClock)
{
    bench::SimulatorOptions options;
    options.elf = elf_;
    options.mcu = bench::simulator_mcu(GetParam().fqbn);
    options.stop_after_ms = 150;
    options.realtime = true;
    // Taken before the start, so start-up time can only lengthen the measured span and the lower
    // bound still holds.
    const auto started = std::chrono::steady_clock::now();
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    auto stopped = sim->wait();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_EQ(*stopped, "stopped time 150");
    // a lower bound only: simulated time may not run ahead of real time
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}

TEST_P(SerialBench, Uart0OnStandardInputAndOutput)
{
    auto paths = bench::default_paths();
    // Runs the simulator program directly, because its combined output is what is checked here.
    auto run = bench::run_process({paths.avrsim.string(), "--mcu", bench::simulator_mcu(GetParam().fqbn), "--uart0-stdio",
                                   "--stop-after-ms", "30", elf_.string()});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_status, 0) << run->output;
    EXPECT_NE(run->output.find("ready\r\n"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("stopped time 30"), std::string::npos) << run->output;
    // UART 0 is on standard output, so no terminal path may be announced for it, while UART 1
    // still gets one.
    EXPECT_EQ(run->output.find("uart0 "), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("uart1 /dev/"), std::string::npos) << run->output;
}

// Runs each test once per board. The suffix comes from name because GoogleTest accepts only
// letters, digits and underscores there, and an fqbn has colons.
INSTANTIATE_TEST_SUITE_P(Boards, SerialBench,
                         ::testing::Values(SimBoard{"plc2560", "velka:avr:plc2560"}, SimBoard{"plc128", "velka:avr:plc128"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
