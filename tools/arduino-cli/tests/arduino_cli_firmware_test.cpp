// The stand-in compiling and uploading for real: arduino-builder with
// avr-gcc and the official core over our board package, avrdude.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>

#include "cli_run.hpp"

namespace velka::arduino_cli::test {
namespace {

namespace fs = std::filesystem;

// A sketch of three tabs with static data in .data and .bss.
void write_sample_sketch(const fs::path& folder)
{
    // The main tab must carry the name of its folder, so the name is taken from there and callers
    // choose it through the path.
    const std::string name = folder.filename().string();
    write_if_changed(folder / (name + ".ino"),
               "#include \"table.h\"\n"
               "int counts[40];\n"
               "const char greeting[] = \"hello\";\n"
               "void setup() { Serial.begin(9600); Serial.println(greeting); }\n"
               "void loop() { counts[millis() % 40] += table_value(analogRead(A0)); }\n");
    write_if_changed(folder / "table.h", "#pragma once\nint table_value(int index);\n");
    // The table has non-zero initial values, which puts its 16 two-byte ints, 32 bytes, in .data,
    // while counts in the main tab goes to .bss with 80. The mask keeps every index within 0 to
    // 15.
    write_if_changed(folder / "table.cpp",
               "#include \"table.h\"\n"
               "static int table[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};\n"
               "int table_value(int index) { return table[index & 15]; }\n");
}

// Gives each test a folder named after the test itself, so that tests do not share sketches or
// build output. A test writes a sketch below root, calls compile, and calls upload on the same
// sketch folder, since upload takes its input from the build folder that compile fills.
class ArduinoCliFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept between runs: arduino-builder then only links again.
        root = kept_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto made = studio_folders(root);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with empty
        // folders.
        ASSERT_TRUE(made) << made.error();
        folders = *made;
    }

    // Compiles into <sketch>/build, its earlier ELF and HEX removed first.
    CliResult compile(const std::string& fqbn, const fs::path& sketch, std::vector<std::string> extra = {})
    {
        const std::string name = sketch.filename().string();
        // The folders outlive a run, so without these removals an old ELF or HEX could satisfy a
        // test whose build wrote none. Removing a file that does not exist is no error, which
        // covers the first run.
        fs::remove(sketch / "build" / (name + ".ino.elf"));
        fs::remove(sketch / "build" / (name + ".ino.hex"));
        std::vector<std::string> args = {"compile", "--fqbn", fqbn, "--config-file", folders.config_file.string(),
                                         "--build-path", (sketch / "build").string()};
        // The extra flags go in before the sketch folder, which stays the last argument.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(sketch.string());
        return run_cli(args, cache_env());
    }

    // Builds nothing itself: --input-dir names the same <sketch>/build that compile writes to, so
    // a test that expects avrdude to start has to compile first.
    CliResult upload(const std::string& fqbn, const fs::path& sketch, std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"upload", "--fqbn", fqbn};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--config-file", folders.config_file.string(), "--input-dir",
                                 (sketch / "build").string(), sketch.string()});
        return run_cli(args, cache_env());
    }

    fs::path root;
    StudioFolders folders;
};

// avr-size -A of the ELF, summed the way the board package's size regexes
// sum them.
struct Sizes {
    unsigned long program = 0;  // .text + .data
    unsigned long data = 0;     // .data + .bss + .noinit
};

// Adds up the section sizes by name. With .text 1500, .data 40 and .bss 200 the result is program
// 1540 and data 240. The run is checked with EXPECT because the ASSERT macros need a function
// returning void; if avr-size fails, the figures come from whatever it printed.
Sizes avr_size(const fs::path& elf)
{
    const CliResult run = run_program({"avr-size", "-A", elf.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Sizes sizes;
    // Takes a section name, its size and its address. The heading, blank lines and the Total line
    // do not start with a dot and so fall through; other sections such as .comment match but are
    // added to neither sum.
    const std::regex line(R"(^(\.\w+)\s+(\d+)\s+\d+\s*$)");
    std::size_t start = 0;
    while (start < run.out.size()) {
        const std::size_t end = run.out.find('\n', start);
        const std::string text = run.out.substr(start, end - start);
        // Without the npos case, end + 1 would wrap to 0 and a last line without a newline would
        // start the loop over.
        start = end == std::string::npos ? run.out.size() : end + 1;
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            continue;
        }
        const unsigned long size = std::stoul(m[2]);
        // .data is counted in both sums: its initial values are stored in flash and copied to RAM
        // at start-up.
        if (m[1] == ".text" || m[1] == ".data") {
            sizes.program += size;
        }
        if (m[1] == ".data" || m[1] == ".bss" || m[1] == ".noinit") {
            sizes.data += size;
        }
    }
    return sizes;
}

std::vector<std::string> board_ids()
{
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator(fs::path(VELKA_SOURCE_DIR) / "boards")) {
        // order.toml lies in the same folder but is not taken as a board.
        if (entry.is_regular_file() && entry.path().extension() == ".toml" && entry.path().stem() != "order") {
            ids.push_back(entry.path().stem().string());
        }
    }
    // The directory iterator gives no fixed order; sorting makes each run visit the boards in the
    // same sequence.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Every board of boards/, through the FQBN the studio builds from the board
// file: ELF and HEX in the build folder, and the summary lines (which the
// studio's SRAM figures are checked against) equal to avr-size's figures.
TEST_F(ArduinoCliFirmwareTest, CompilesForEveryBoardWithTheSizeSummary)
{
    const auto ids = board_ids();
    // An empty or wrong folder would otherwise let the loop below pass without checking anything.
    ASSERT_GE(ids.size(), 3u);
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        auto board = velkac::load_board_file(fs::path(VELKA_SOURCE_DIR) / "boards", id);
        ASSERT_TRUE(board);
        const std::string fqbn = velkac::build_board_fqbn(*board, nullptr, {});
        // The sketch is called main for every board, which fixes the output names as main.ino.*;
        // the id above it keeps the boards' build folders apart.
        const fs::path sketch = root / id / "main";
        write_sample_sketch(sketch);
        const CliResult run = compile(fqbn, sketch);
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        const fs::path elf = sketch / "build" / "main.ino.elf";
        ASSERT_TRUE(fs::is_regular_file(elf));
        EXPECT_TRUE(fs::is_regular_file(sketch / "build" / "main.ino.hex"));

        const Sizes sizes = avr_size(elf);
        // An int has two bytes on AVR, so counts alone takes 80; the sample's other data must push
        // the sum above that.
        EXPECT_GT(sizes.data, 80u);  // counts[40] at least
        const std::regex program(R"(Sketch uses (\d+) bytes \(\d+%\) of program storage space\. Maximum is (\d+) bytes\.)");
        const std::regex data(R"(Global variables use (\d+) bytes \(\d+%\) of dynamic memory, leaving (\d+) bytes for local variables\. Maximum is (\d+) bytes\.)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, program)) << run.out;
        EXPECT_EQ(std::stoul(m[1]), sizes.program);
        // The second search overwrites m, so the program figure has to be compared before it.
        ASSERT_TRUE(std::regex_search(run.out, m, data)) << run.out;
        EXPECT_EQ(std::stoul(m[1]), sizes.data);
        // ram_size is optional and is dereferenced below, so a board file without it has to stop
        // the test here.
        ASSERT_TRUE(board->mcu.ram_size);
        EXPECT_EQ(std::stoul(m[3]), *board->mcu.ram_size);
        // Used and left must add up to the whole RAM: of 8192 bytes with 232 used, the line has to
        // say 7960 are left.
        EXPECT_EQ(std::stoul(m[2]) + sizes.data, *board->mcu.ram_size);
        // The sample must compile without a single message on the error stream, warnings included.
        EXPECT_EQ(run.err, "");
    }
}

// A compile error names the sketch's own file and line, and the tool ends
// with its closing line and exit code 1; no summary.
TEST_F(ArduinoCliFirmwareTest, CompileErrorNamesTheTabAndLine)
{
    const fs::path sketch = root / "broken";
    write_if_changed(sketch / "broken.ino", "void setup() {}\nvoid loop() {}\n");
    write_if_changed(sketch / "helper.cpp", "int helper() {\n  return undeclared_name;\n}\n");
    const CliResult run = compile("velka:avr:plc2560", sketch);
    EXPECT_EQ(run.exit_code, 1);
    // (gcc's quotes depend on the locale)
    const std::string at = (sketch / "helper.cpp").string() + ":2:10: error: ";
    const auto found = run.err.find(at);
    ASSERT_NE(found, std::string::npos) << run.err;
    // The search starts behind the location, so the name has to come from the message that follows
    // it and not from earlier text.
    EXPECT_NE(run.err.find("undeclared_name", found + at.size()), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("\nError during build: exit status 1\n")) << run.err;
    // The status may appear only as part of the closing line, not also on a line of its own.
    EXPECT_EQ(run.err.find("\nexit status 1\n"), std::string::npos);
    EXPECT_EQ(run.out.find("Sketch uses"), std::string::npos);
}

// Builds the same kind of sketch without a level and with all, and expects the compiler's warning
// only in the second. The flag is given once as --warnings=all and once as two arguments, so both
// spellings are covered.
TEST_F(ArduinoCliFirmwareTest, WarningsLevelReachesTheCompiler)
{
    struct Case {
        std::string folder;
        std::vector<std::string> flags;
        bool warned;
    };
    // One folder per level: arduino-builder compiles anew when the level changes.
    for (const Case& c : {Case{"silent", {}, false}, Case{"loud", {"--warnings=all"}, true}}) {
        SCOPED_TRACE(c.folder);
        const fs::path sketch = root / c.folder;
        write_if_changed(sketch / (c.folder + ".ino"), "void setup() { int unused_value = 3; }\nvoid loop() {}\n");
        const CliResult run = compile("velka:avr:plc128", sketch, c.flags);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Comparing with c.warned checks both directions: the warning must be there for loud and
        // must be missing for silent.
        EXPECT_EQ(run.err.find("-Wunused-variable") != std::string::npos, c.warned) << run.err;
    }
    const fs::path sketch = root / "silent";
    const CliResult bad = compile("velka:avr:plc128", sketch, {"--warnings", "loud"});
    EXPECT_EQ(bad.exit_code, 1);
    // The whole error stream is compared, so a refused level must print this line and nothing
    // else.
    EXPECT_EQ(bad.err, "Error during build: invalid value for --warnings: loud (valid values: none, default, more, all)\n");
}

// --build-property reaches the recipes, placeholders expanded; a C++ flag
// given there keeps the core's own; a failed link leaves what it wrote (its
// map) in the build path, and a later build that stops before the link does
// not bring that map back.
TEST_F(ArduinoCliFirmwareTest, BuildPropertiesReachTheRecipes)
{
    const fs::path sketch = root / "props";
    // The sketch is compiled as C++ and needs both macros, which come from the C++ property alone.
    // part.c asks only for VELKA_PROP_C, which reaches it through the C property.
    const std::string check = "#if !defined(VELKA_PROP_CPP) || !defined(VELKA_PROP_C)\n#error properties missing\n#endif\n";
    write_if_changed(sketch / "props.ino", check + "char big[VELKA_BIG];\nvoid setup() { big[1] = 2; }\nvoid loop() { big[2] = big[1]; }\n");
    // Also puts back the working text after an earlier run, which left part.c broken in the kept
    // folder.
    write_if_changed(sketch / "part.c", "#ifndef VELKA_PROP_C\n#error C property missing\n#endif\nint part;\n");
    // The argument becomes the length of the array big, so 100 links and 9000 overflows the data
    // region. The quotes around -Map keep the path one linker argument even if it holds blanks.
    const auto props = [](const std::string& big) {
        return std::vector<std::string>{
            "--build-property", "compiler.cpp.extra_flags=-DVELKA_PROP_CPP=1 -DVELKA_PROP_C=1 -DVELKA_BIG=" + big,
            "--build-property", "compiler.c.extra_flags=-DVELKA_PROP_C=1",
            "--build-property", "compiler.c.elf.extra_flags=-Xlinker \"-Map={build.path}/{build.project_name}.map\""};
    };
    // The name follows from the property above: {build.path} is the build folder and
    // {build.project_name} is props.ino.
    const fs::path map = sketch / "build" / "props.ino.map";
    const CliResult fits = compile("velka:avr:plc2560", sketch, props("100"));
    ASSERT_EQ(fits.exit_code, 0) << fits.err;
    EXPECT_TRUE(fs::is_regular_file(map));

    const CliResult over = compile("velka:avr:plc2560", sketch, props("9000"));
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_NE(over.err.find("section `.bss' is not within region `data'"), std::string::npos) << over.err;
    const std::string text = read_text(map);
    EXPECT_NE(text.find("\n.bss "), std::string::npos) << text;

    // With the map gone and part.c no longer compiling, the next build stops before the link, so a
    // map found afterwards could only have been restored from somewhere else.
    fs::remove(map);
    write_if_changed(sketch / "part.c", "int part = undeclared;\n");
    const CliResult broken = compile("velka:avr:plc2560", sketch, props("100"));
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_FALSE(fs::exists(map));

    // A property without '=' has no key to set and is refused with its text repeated.
    const CliResult bad = compile("velka:avr:plc2560", sketch, {"--build-property", "no-equals-sign"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "Error during build: invalid build property: no-equals-sign\n");
}

// The studio's --libraries folder and the configuration's built-in one.
TEST_F(ArduinoCliFirmwareTest, LibrariesFolderIsSearched)
{
    // The blank in the folder name also tests that the path stays one argument on its way to the
    // compiler.
    const fs::path libraries = root / "user libraries";
    write_if_changed(libraries / "Doubler" / "src" / "Doubler.h", "#pragma once\nint doubled(int v);\n");
    write_if_changed(libraries / "Doubler" / "src" / "Doubler.cpp",
                     "#include \"Doubler.h\"\nint doubled(int v) { return 2 * v; }\n");
    // A library with its sources under src is recognised by this file; architectures=* makes it
    // fit any board.
    write_if_changed(libraries / "Doubler" / "library.properties",
                     "name=Doubler\nversion=1.0.0\nauthor=VELKA\nmaintainer=VELKA\nsentence=Doubles.\n"
                     "paragraph=Doubles.\ncategory=Other\nurl=http://127.0.0.1/\narchitectures=*\n");
    // Two folders, each built the same way every run.
    for (const std::string name : {"without", "with"}) {
        SCOPED_TRACE(name);
        const fs::path sketch = root / name;
        write_if_changed(sketch / (name + ".ino"),
                         "#include <Doubler.h>\nvolatile int v;\nvoid setup() { v = doubled(v); }\nvoid loop() {}\n");
        // Both sketches are the same but for the flag. Without it Doubler.h is not found and the
        // build must fail, which shows that the library does not come from another folder.
        const CliResult run = name == "with" ? compile("velka:avr:plc128", sketch, {"--libraries", libraries.string()})
                                             : compile("velka:avr:plc128", sketch);
        EXPECT_EQ(run.exit_code, name == "with" ? 0 : 1) << run.err;
    }
}

// A port that does not exist: avrdude's own text reaches the caller and
// the tool ends with exit code 1, quickly, also for the wiring programmer
// (whose avrdude 7.1 would keep reading the port it could not open).
TEST_F(ArduinoCliFirmwareTest, UploadToAMissingPortRelaysAvrdude)
{
    const std::string port = "/dev/ttyVELKA-NONE";
    for (const std::string board : {"plc2560", "plc128"}) {
        SCOPED_TRACE(board);
        const std::string fqbn = "velka:avr:" + board;
        const fs::path sketch = root / board / "up";
        write_sample_sketch(sketch);
        // The upload needs a HEX to get as far as starting avrdude, so a failed build ends the
        // test here.
        ASSERT_EQ(compile(fqbn, sketch).exit_code, 0);
        // Started after the compile, so the limit of 20 seconds covers the upload alone.
        const auto started = std::chrono::steady_clock::now();
        const CliResult run = upload(fqbn, sketch, {"--port", port});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find("cannot open port " + port + ": No such file or directory"), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("Failed uploading: uploading error: exit status 1\n")) << run.err;
    }
}

// --verbose shows the avrdude command: verify unless -V, the board's
// protocol and speed, the port, the HEX of the input folder; a programmer
// brings its own protocol.
TEST_F(ArduinoCliFirmwareTest, UploadCommandFollowsTheArguments)
{
    const fs::path sketch = root / "cmd";
    write_sample_sketch(sketch);
    ASSERT_EQ(compile("velka:avr:plc128", sketch).exit_code, 0);
    const std::string port = "/dev/ttyVELKA-NONE";
    const std::string hex = (sketch / "build" / "cmd.ino.hex").string();
    struct Case {
        std::vector<std::string> flags;
        std::string command;
    };
    // With --verify the place of -V stays empty, which leaves the two blanks after -v in the first
    // command. The programmer's command differs from the board's in its protocol, has neither -b
    // nor -D, and has no quotes around the port.
    const std::vector<Case> cases = {
        {{"--verbose", "--verify"},
         "\"/usr/bin/avrdude\" \"-C/etc/avrdude.conf\" -v  -patmega128 -carduino \"-P" + port + "\" -b115200 -D \"-Uflash:w:" + hex + ":i\"\n"},
        {{"--verbose"},
         "\"/usr/bin/avrdude\" \"-C/etc/avrdude.conf\" -v -V -patmega128 -carduino \"-P" + port + "\" -b115200 -D \"-Uflash:w:" + hex + ":i\"\n"},
        {{"--verbose", "--programmer", "avrisp"},
         "\"/usr/bin/avrdude\" \"-C/etc/avrdude.conf\" -v -V -patmega128 -cstk500v1 -P" + port + " \"-Uflash:w:" + hex + ":i\"\n"},
    };
    for (const auto& c : cases) {
        // The last flag differs from case to case (--verify, --verbose, avrisp) and so names the
        // one that failed. The port is added later and would hide it.
        SCOPED_TRACE(c.flags.back());
        std::vector<std::string> flags = c.flags;
        flags.insert(flags.end(), {"--port", port});
        const CliResult run = upload("velka:avr:plc128", sketch, flags);
        // The port does not exist, so each upload fails; what counts is that the command was
        // printed first, as the start of the output.
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(run.out.starts_with(c.command)) << run.out;
        EXPECT_NE(run.err.find("cannot open port " + port), std::string::npos) << run.err;
    }
}

// Each refusal must give exactly its own message and exit code 1. The cases without a port or with
// an unknown programmer run with a HEX in place, so a missing HEX cannot be the reason for them.
TEST_F(ArduinoCliFirmwareTest, UploadRefusals)
{
    const fs::path sketch = root / "never";
    write_sample_sketch(sketch);  // never compiled
    struct Case {
        std::vector<std::string> flags;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--port", "/dev/ttyVELKA-NONE"}, "Error during Upload: the build folder " + (sketch / "build").string()
                                                + " holds no never.ino.hex (compile the sketch first)\n"},
        {{}, "Error during Upload: Missing port\n"},
        {{"--port", "/dev/ttyVELKA-NONE", "--programmer", "nope"}, "Error during Upload: Programmer 'nope' not found\n"},
    };
    // Nothing was compiled, so the build folder has to be made before a file can be put in it.
    fs::create_directories(sketch / "build");
    write_text(sketch / "build" / "never.ino.hex", ":00000001FF\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // The case for the missing HEX is picked by its expected text; changing that message means
        // changing this test too.
        if (c.err.find("holds no") != std::string::npos) {
            fs::remove(sketch / "build" / "never.ino.hex");
        }
        const CliResult run = upload("velka:avr:plc128", sketch, c.flags);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, c.err);
        // Puts the HEX back for the next case, since the first one has removed it.
        write_text(sketch / "build" / "never.ino.hex", ":00000001FF\n");
    }
}

}  // namespace
}  // namespace velka::arduino_cli::test
