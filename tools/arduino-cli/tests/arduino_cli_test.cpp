// The stand-in's answers that need no compiler: the FQBN check, the
// configuration the studio writes, and the board properties the upload
// settings are read from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>

#include "cli_run.hpp"

namespace velka::arduino_cli::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a freshly emptied root with the studio's folder layout and a minimal sketch.
// Nothing here is shared between tests except the build cache, for the calls that pass
// cache_env().
class ArduinoCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto made = studio_folders(root);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use
        // folders without checking it again.
        ASSERT_TRUE(made) << made.error();
        folders = *made;
        sketch = root / "sketch";
        // The .ino file carries the name of its folder, as Arduino requires of a sketch's main
        // file. write_text creates the folder.
        write_text(sketch / "sketch.ino", "void setup() {}\nvoid loop() {}\n");
    }

    fs::path root;
    StudioFolders folders;
    fs::path sketch;
};

// What the studio parses: "Invalid FQBN: board <b> not found", "invalid
// option '<o>'", "invalid value '<v>' for option '<o>'", "platform not
// installed"; each before any build starts.
TEST_F(ArduinoCliTest, FqbnErrorsBeforeAnyBuild)
{
    // message is the part that compile and board details have in common; each command puts its own
    // prefix before it.
    struct Case {
        std::string fqbn;
        std::string message;
    };
    // Options belong to a board: xmod is known to dolmir2560s but not to plc2560, and rx1 to
    // plc2560 but not to plc128. In "xmod=x2,rx1=rx100" the first option is valid, so the check
    // must go on to the second. "menu" is tried because boards.txt titles its options with lines
    // that start with "menu.", which must not pass for a board. The last rows break the form
    // itself: too few fields, an empty option part, an option without "=", a repeated option, and
    // characters that a field may not hold.
    const std::vector<Case> cases = {
        {"velka:avr:plc9999", "Invalid FQBN: board velka:avr:plc9999 not found"},
        {"velka:avr:menu", "Invalid FQBN: board velka:avr:menu not found"},
        {"velka:avr:plc2560:xmod=x", "Invalid FQBN: invalid option 'xmod'"},
        {"velka:avr:dolmir2560s:xmod=x9", "Invalid FQBN: invalid value 'x9' for option 'xmod'"},
        {"velka:avr:dolmir2560s:xmod=x2,rx1=rx100", "Invalid FQBN: invalid value 'rx100' for option 'rx1'"},
        {"velka:avr:plc128:rx1=rx64", "Invalid FQBN: invalid option 'rx1'"},
        {"velka:sam:plc2560", "Platform 'velka:sam' not found: platform not installed"},
        {"acme:avr:uno", "Platform 'acme:avr' not found: platform not installed"},
        {"velka:avr", "Invalid FQBN: not an FQBN: velka:avr"},
        {"velka:avr:plc2560:", "Invalid FQBN: not an FQBN: velka:avr:plc2560:"},
        {"velka:avr:plc2560:rx1", "Invalid FQBN: invalid config option: rx1"},
        {"velka:avr:plc2560:rx1=rx64,rx1=rx128", "Invalid FQBN: duplicate config option: rx1"},
        {"velka:../..:plc2560", "Invalid FQBN: fqbn's field ../.. contains an invalid character"},
    };
    // One build folder serves all the cases, so a result left by any earlier case would also trip
    // the .elf check.
    const fs::path build = root / "build";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fqbn);
        const CliResult compile = run_cli({"compile", "--fqbn", c.fqbn, "--config-file", folders.config_file.string(),
                                     "--build-path", build.string(), sketch.string()},
                                    cache_env());
        EXPECT_EQ(compile.exit_code, 1);
        EXPECT_EQ(compile.err, "Error during build: " + c.message + "\n");
        EXPECT_EQ(compile.out, "");
        EXPECT_FALSE(fs::exists(build / "sketch.ino.elf"));

        // The same FQBN goes through the second command, which must refuse it with the same
        // message. The value has to be joined with "=": as a separate word, "expanded" is an
        // error, which BadConfigurationAndCallsFailWithTheirText checks.
        const CliResult details = run_cli({"board", "details", "-b", c.fqbn, "--show-properties=expanded", "--config-file",
                                     folders.config_file.string()},
                                    cache_env());
        EXPECT_EQ(details.exit_code, 1);
        EXPECT_EQ(details.err, "Error getting board details: " + c.message + "\n");
        EXPECT_EQ(details.out, "");
    }
}

// The upload settings the standalone uploader reads (build.mcu,
// upload.protocol, upload.speed, upload.maximum_size) for every board file,
// through the FQBN the studio builds from it; they agree with the board
// file and carry no unexpanded placeholder.
TEST_F(ArduinoCliTest, BoardDetailsGiveTheUploadSettingsOfEveryBoard)
{
    // The chip and the flash limit are spelled out here instead of being taken from the board
    // file, so a wrong value in that file is noticed as well.
    struct Expected {
        std::string id;
        std::string mcu;
        std::string maximum_size;
    };
    const std::vector<Expected> boards = {
        {"plc2560", "atmega2560", "253952"},
        {"plc128", "atmega128", "126976"},
        {"dolmir2560s", "atmega2560", "253952"},
    };
    for (const auto& expected : boards) {
        SCOPED_TRACE(expected.id);
        auto board = velkac::load_board_file(fs::path(VELKA_SOURCE_DIR) / "boards", expected.id);
        ASSERT_TRUE(board);
        const std::string fqbn = velkac::build_board_fqbn(*board, nullptr, {});
        const CliResult run = run_cli({"board", "details", "-b", fqbn, "--show-properties=expanded", "--config-file",
                                 folders.config_file.string()},
                                cache_env());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::map<std::string, std::string> properties;
        // Cuts the output into lines. For "a=1\nb=2\n" the first newline is at 3, giving "a=1" and
        // start 4; the next is at 7, giving "b=2" and start 8, which is the size, so the loop
        // ends. A last line without a newline is taken whole, since substr stops at the end of the
        // text.
        std::size_t start = 0;
        while (start < run.out.size()) {
            std::size_t end = run.out.find('\n', start);
            const std::string line = run.out.substr(start, end - start);
            start = end == std::string::npos ? run.out.size() : end + 1;
            // Only the first "=" separates key and value, as a value may hold more of them, such
            // as an FQBN with options. A line without one, even a blank line, fails the test, so
            // nothing but properties may be printed.
            const auto eq = line.find('=');
            ASSERT_NE(eq, std::string::npos) << line;
            properties.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        // operator[] gives an empty text for a missing key, so a property that was not printed
        // shows up as a mismatch with "".
        EXPECT_EQ(properties["build.mcu"], expected.mcu);
        EXPECT_EQ(properties["upload.protocol"], board->upload.protocol);
        EXPECT_EQ(properties["upload.speed"], std::to_string(board->upload.speed));
        EXPECT_EQ(properties["upload.maximum_size"], expected.maximum_size);
        // A board file without a RAM size is expected to give "0".
        EXPECT_EQ(properties["upload.maximum_data_size"], std::to_string(board->mcu.ram_size.value_or(0)));
        EXPECT_EQ(properties["upload.mcu"], expected.mcu);  // {build.mcu} expanded
        // The FQBN must come back exactly as it was passed in.
        EXPECT_EQ(properties["build.fqbn"], fqbn);
    }
}

// The three calls on the file also vary where --config-file stands and how its value is attached:
// after the key, before the key, and joined with "=".
TEST_F(ArduinoCliTest, ConfigGetReadsTheStudiosConfigurationFile)
{
    const std::string file = folders.config_file.string();
    CliResult run = run_cli({"config", "get", "directories.user", "--config-file", file});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The program folder's path has a space and non-ASCII letters; it must be printed as plain
    // text, without the quoting or escapes a YAML file may need.
    EXPECT_EQ(run.out, folders.program.string() + "\n");

    run = run_cli({"config", "get", "--config-file", file, "directories.builtin.libraries"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, (folders.data / "arduino-user" / "libraries").string() + "\n");

    run = run_cli({"config", "get", "board_manager.additional_urls", "--config-file=" + file});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A known key with no entries prints nothing, not even a newline, and still succeeds. An
    // unknown key fails instead, as the next test shows.
    EXPECT_EQ(run.out, "");

    // The environment goes over the file, as with the real tool.
    run = run_cli({"config", "get", "directories.user", "--config-file", file},
                  {{"ARDUINO_DIRECTORIES_USER", "/opt/elsewhere"}});
    EXPECT_EQ(run.out, "/opt/elsewhere\n");
}

TEST_F(ArduinoCliTest, BadConfigurationAndCallsFailWithTheirText)
{
    // One call that must fail: the file to write first, the arguments, and the whole error text
    // expected.
    struct Case {
        std::string name;
        std::string yaml;  // empty: no file at all
        std::vector<std::string> args;
        std::string err;
    };
    const fs::path file = root / "broken.yaml";
    const std::vector<Case> cases = {
        {"missing file", "", {"config", "get", "directories.user"},
         "Error reading config file: open " + file.string() + ": no such file or directory\n"},
        {"unclosed quote", "directories:\n  user: \"/opt/x\n", {"config", "get", "directories.user"},
         "Error reading config file: " + file.string()
             + ": yaml: line 2: found unexpected end of stream while scanning a quoted scalar\n"},
        {"no colon", "directories\n", {"config", "get", "directories.user"},
         "Error reading config file: " + file.string() + ": yaml: line 1: could not find expected ':'\n"},
        {"tab indent", "directories:\n\tuser: /x\n", {"config", "get", "directories.user"},
         "Error reading config file: " + file.string()
             + ": yaml: line 2: found character that cannot start any token\n"},
        {"duplicate key", "directories:\n  user: /a\n  user: /b\n", {"config", "get", "directories.user"},
         "Error reading config file: " + file.string() + ": yaml: line 3: mapping key \"user\" already defined\n"},
        {"list as text", "directories:\n  user: [a]\n", {"config", "get", "directories.user"},
         "Error reading config file: " + file.string() + ": directories.user must be a text\n"},
        {"folder", "", {"config", "get", "directories.user", "--config-file", "/"},
         "Error reading config file: read /: is a directory\n"},
        {"unknown key", "directories:\n  user: /a\n", {"config", "get", "directories.nope"},
         "Cannot get the configuration key directories.nope: key not found in settings\n"},
        {"unknown command", "directories:\n  user: /a\n", {"core", "install", "x"},
         "Error: unknown command \"core\" for \"arduino-cli\"\n"},
        {"unknown flag", "directories:\n  user: /a\n", {"compile", "--fast"}, "Error: unknown flag: --fast\n"},
        {"flag without value", "directories:\n  user: /a\n", {"compile", "--fqbn"},
         "Error: flag needs an argument: --fqbn\n"},
        {"argument to board details", "directories:\n  user: /a\n",
         {"board", "details", "-b", "velka:avr:plc128", "--show-properties", "expanded"},
         "Error: unknown command \"expanded\" for \"arduino-cli board details\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, so that an empty yaml really means no file.
        // Removing a missing file is not an error.
        fs::remove(file);
        if (!c.yaml.empty()) {
            write_text(file, c.yaml);
        }
        std::vector<std::string> args = c.args;
        // Some cases must keep their arguments as they are: anything added after "compile --fqbn"
        // would follow the flag that has to lack its value, and "folder" already names "/" as its
        // configuration file.
        if (args.front() != "compile" && args.front() != "core" && c.name != "folder") {
            args.insert(args.end(), {"--config-file", file.string()});
        }
        const CliResult run = run_cli(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, c.err);
        // Error texts go to the error output only; a caller that reads the standard output gets
        // nothing.
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace velka::arduino_cli::test
