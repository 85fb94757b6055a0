// Runs the stand-in (or another program) for the tests, outputs captured.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velka::arduino_cli::test {

struct CliResult {
    int exit_code = -1;  // 128 + signal for a program ended by a signal
    std::string out;
    std::string err;
    std::string start_error;  // set when the program could not be started
};

// `env` is added to (or replaces in) the test's own environment.
CliResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// The stand-in built beside the tests.
CliResult run_cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Writes only when the text differs, so that a kept build folder stays
// up to date (arduino-builder then compiles nothing again).
void write_if_changed(const std::filesystem::path& path, const std::string& text);

// A fresh folder below the build tree for one test.
std::filesystem::path fresh_dir(const std::string& name);
// A folder below the build tree that stays from one run to the next.
std::filesystem::path kept_dir(const std::string& name);

// A program folder laid out as the studio's (the board package beside
// the program: hardware -> the repository's hardware/), and the studio's
// own arduino-cli.yaml naming it, written by the shell's writer.
struct StudioFolders {
    std::filesystem::path program;
    std::filesystem::path data;
    std::filesystem::path config_file;
};
std::expected<StudioFolders, std::string> studio_folders(const std::filesystem::path& root);

// The build cache shared by every test run (one compiled core per board
// configuration).
std::map<std::string, std::string> cache_env();

}  // namespace velka::arduino_cli::test
