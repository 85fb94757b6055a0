// Every board call compiles for every board, with and without menu options,
// and the menus reach the compile as the flags the board files promise.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_bench/bench.hpp"

namespace bench = velka::firmware_bench;

namespace {

struct BoardCase {
    std::string name;
    std::string fqbn;
    std::vector<int> config;  // expected bench_config bytes (see maker_calls.ino)
    std::string mcu;
    // module outputs the sketch writes on boards with modules: Y channel 0
    // (velka_sim_aout) and K channel 0 (velka_sim_pulse), or -1 when not fitted
    int y0 = -1;
    int k0 = -1;
};

std::filesystem::path sketch(const std::string& name)
{
    return std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "firmware" / "sketches" / name;
}

std::vector<BoardCase> board_cases()
{
    return {
        {"plc2560", "velka:avr:plc2560", {0, 0, 0, 0, 4, 4, 4, 4, 1, 1}, "atmega2560"},
        {"plc2560_rx", "velka:avr:plc2560:rx1=rx512,rx2=rx128,rx3=rx256", {0, 0, 0, 0, 32, 8, 16, 32, 1, 1}, "atmega2560"},
        {"plc128", "velka:avr:plc128", {0, 0, 0, 0, 4, 4, 4, 4, 2, 1}, "atmega128"},
        {"dolmir2560s", "velka:avr:dolmir2560s", {0, 0, 0, 0, 4, 4, 4, 4, 3, 2}, "atmega2560"},
        {"dolmir2560s_modules",
         "velka:avr:dolmir2560s:xmod=x2,ymod=y,fmod=f,kmod=k2,rx1=rx64,rx2=rx512,rx3=rx128",
         {2, 1, 1, 2, 4, 32, 8, 32, 3, 2},
         "atmega2560", 4321, 1234},
    };
}

void PrintTo(const BoardCase& board, std::ostream* out)
{
    *out << board.fqbn;
}

class BoardCompile : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardCompile, MakerCallsCompileAndMenusReachTheBuild)
{
    const BoardCase& board = GetParam();
    bench::BuildRequest request;
    request.sketch_dir = sketch("maker_calls");
    request.fqbn = board.fqbn;
    request.warnings = "all";
    auto built = bench::build_sketch(request);
    ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
    EXPECT_TRUE(std::filesystem::is_regular_file(built->elf));
    EXPECT_TRUE(std::filesystem::is_regular_file(built->hex));

    // The board library and the overlay compile without warnings under -Wall -Wextra.
    std::istringstream lines(built->messages);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("warning") != std::string::npos) {
            EXPECT_EQ(line.find("/hardware/velka/"), std::string::npos) << line;
            EXPECT_EQ(line.find("maker_calls"), std::string::npos) << line;
        }
    }

    // The compile's view of the board, read from the running firmware.
    bench::SimulatorOptions options;
    options.elf = built->elf;
    options.mcu = board.mcu;
    EXPECT_EQ(bench::simulator_mcu(board.fqbn), board.mcu);
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    auto config = sim->peek("bench_config", 0, board.config.size());
    ASSERT_TRUE(config.has_value()) << config.error();
    // .data is copied to RAM by the start-up code; wait until it ran.
    for (int i = 0; i < 1000 && (*config)[8] == 0; ++i) {
        config = sim->peek("bench_config", 0, board.config.size());
        ASSERT_TRUE(config.has_value()) << config.error();
    }
    std::vector<int> seen(config->begin(), config->end());
    EXPECT_EQ(seen, board.config);

    // analogWrite on a module channel's number reaches the module output
    auto read_u16 = [&](const char* symbol, int expected) {
        int value = -1;
        for (int i = 0; i < 2000 && value != expected; ++i) {
            auto bytes = sim->peek(symbol, 0, 2);
            ASSERT_TRUE(bytes.has_value()) << bytes.error();
            value = (*bytes)[0] | ((*bytes)[1] << 8);
        }
        EXPECT_EQ(value, expected) << symbol;
    };
    if (board.y0 >= 0) {
        read_u16("velka_sim_aout", board.y0);
    }
    if (board.k0 >= 0) {
        read_u16("velka_sim_pulse", board.k0);
    }
    auto stopped = sim->stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_TRUE(stopped->starts_with("stopped quit")) << *stopped;
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardCompile, ::testing::ValuesIn(board_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(BoardCompileFailure, CompilerErrorsComeBackWithTheFailure)
{
    auto dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "broken";
    std::filesystem::create_directories(dir);
    {
        std::ofstream ino(dir / "broken.ino");
        ino << "void setup() { ntcRead(); }\nvoid loop() {}\n";
    }
    bench::BuildRequest request;
    request.sketch_dir = dir;
    request.fqbn = "velka:avr:plc2560";
    auto built = bench::build_sketch(request);
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().exit_status, 0);
    EXPECT_NE(built.error().message.find("velka:avr:plc2560"), std::string::npos) << built.error().message;
    EXPECT_NE(built.error().messages.find("ntcRead"), std::string::npos) << built.error().messages;
}

TEST(BoardCompileMemory, ASketchsOwnMemoryAreasTakeThePlaceOfTheLibrarys)
{
    // The library's M, D and R are weak stand-ins: a sketch that defines them
    // (as the generated runtime does) links with a protocol object, which
    // then serves the sketch's areas; left null, its init allocates them.
    auto dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "double_memory";
    std::filesystem::create_directories(dir);
    {
        std::ofstream ino(dir / "double_memory.ino");
        ino << "bool* M;\nint16_t* D;\nfloat* R;\n"
               "void setup() { KmodbusRTUInit(Serial1, 9600, 1); D[0] = 1; D[1] = (int16_t)KmodbusRTU.dCount(); }\n"
               "void loop() { KmodbusRTUPoll(); }\n";
    }
    bench::BuildRequest request;
    request.sketch_dir = dir;
    request.fqbn = "velka:avr:plc2560";
    auto built = bench::build_sketch(request);
    ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
    bench::SimulatorOptions options;
    options.elf = built->elf;
    options.mcu = bench::simulator_mcu(request.fqbn);
    auto sim = bench::Simulator::start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error();
    std::vector<std::uint8_t> d;
    for (int i = 0; i < 200 && !(d.size() == 4 && d[0] == 1); ++i) {
        ASSERT_TRUE(sim->let_time_pass(5).has_value());
        if (auto bytes = sim->peek_ptr("D", 0, 4)) d = *bytes;
    }
    EXPECT_EQ(d, (std::vector<std::uint8_t>{1, 0, 0, 1}));  // D[1] = 256, the default count
}

TEST(BoardCompileMemory, SketchOwnsTheMemoryAreasWithoutAProtocolObject)
{
    // Without a protocol object the sketch (the generated runtime) defines
    // M, D and R against the declarations of Arduino.h, next to board calls.
    auto dir = std::filesystem::path(VELKA_BINARY_DIR) / "firmware-test" / "own_memory";
    std::filesystem::create_directories(dir);
    {
        std::ofstream cpp(dir / "runtime.cpp");
        cpp << "#include <Arduino.h>\nbool*     M;\nint16_t*  D;\nfloat*    R;\n"
               "void runtime_begin() { M = new bool[8](); D = new int16_t[8](); R = new float[8](); }\n";
        std::ofstream ino(dir / "own_memory.ino");
        ino << "void runtime_begin();\nvoid setup() { runtime_begin(); }\n"
               "void loop() { D[0] = (int16_t)ntcRead(A0); M[0] = D[0] > 0; R[0] = D[0] / 10.0f; }\n";
    }
    bench::BuildRequest request;
    request.sketch_dir = dir;
    request.fqbn = "velka:avr:plc2560";
    auto built = bench::build_sketch(request);
    ASSERT_TRUE(built.has_value()) << built.error().message << "\n" << built.error().messages;
    auto symbols = bench::run_process({"avr-nm", built->elf.string()});
    ASSERT_TRUE(symbols.has_value()) << symbols.error();
    EXPECT_NE(symbols->output.find(" velka_sim_ntc"), std::string::npos);
    EXPECT_EQ(symbols->output.find("KmodbusRTU"), std::string::npos);  // no protocol object linked
}

TEST(BoardCompileFailure, UnknownBoardIsRefused)
{
    bench::BuildRequest request;
    request.sketch_dir = sketch("maker_calls");
    request.fqbn = "velka:avr:plc9999";
    auto built = bench::build_sketch(request);
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().exit_status, 0);
}

}  // namespace
