// Child processes of the stand-in (arduino-builder, avrdude), started with
// posix_spawn: no shell, the stand-in's environment, its process group (so
// that a cancel of the group ends them too).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::arduino_cli {

struct Captured {
    int exit_code = 0;  // 128 + signal number for a child ended by a signal
    std::string out;
    std::string err;
};

// Runs to the end with both outputs collected.
std::expected<Captured, std::string> run_captured(const std::vector<std::string>& argv);

// Runs with both outputs passed on to the stand-in's own as they come
// (avrdude's progress bars grow without line feeds). When the error output
// says `fatal_text`, the child has failed; one that then keeps running past
// `grace` is ended and counts as exit code 1.
std::expected<int, std::string> run_streamed(const std::vector<std::string>& argv, std::string_view fatal_text,
                                             std::chrono::milliseconds grace);

// Runs with both outputs read line by line; every complete line (with its
// line feed) goes to `on_line` (false: standard output, true: error output)
// as soon as it is read; a last line without a line feed comes at the end.
std::expected<int, std::string> run_lines(const std::vector<std::string>& argv,
                                          const std::function<void(bool is_err, std::string_view line)>& on_line);

}  // namespace velka::arduino_cli
