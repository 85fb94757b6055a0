// A stand-in of the Arduino tool for the job tests: a shell script that
// answers each subcommand ($1) with prepared output files and exit code,
// pauses when asked, records its arguments, and appends its start and end
// times (nanoseconds) to runs.txt.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velka::build::peers {

inline std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void write_file_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ScriptedToolFiles {
 public:
  explicit ScriptedToolFiles(const std::filesystem::path& folder) : folder_(folder), tool(folder / "arduino-cli") {
    std::filesystem::create_directories(folder);
    write_file_text(tool,
                    "#!/bin/sh\n"
                    "d=$(dirname \"$0\"); c=$1\n"
                    "printf 'start %s %s\\n' \"$c\" \"$(date +%s%N)\" >> \"$d/runs.txt\"\n"
                    ": > \"$d/$c.args\"\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/$c.args\"; done\n"
                    "printf 'ARDUINO_LOCALE=%s\\n' \"$ARDUINO_LOCALE\" >> \"$d/$c.args\"\n"
                    "[ -f \"$d/$c.out\" ] && cat \"$d/$c.out\"\n"
                    "[ -f \"$d/$c.err\" ] && cat \"$d/$c.err\" >&2\n"
                    "if [ -f \"$d/$c.pause\" ]; then p=$(cat \"$d/$c.pause\"); "
                    "[ -f \"$d/$c.once\" ] && rm -f \"$d/$c.pause\"; sleep \"$p\"; fi\n"
                    "printf 'end %s %s\\n' \"$c\" \"$(date +%s%N)\" >> \"$d/runs.txt\"\n"
                    "exit \"$(cat \"$d/$c.exit\" 2>/dev/null || echo 0)\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  }

  void answer(const std::string& command, std::string_view out, std::string_view err, int exit_code) const {
    write_file_text(folder_ / (command + ".out"), out);
    write_file_text(folder_ / (command + ".err"), err);
    write_file_text(folder_ / (command + ".exit"), std::to_string(exit_code));
  }
  // The runs of the command pause; with `once` only the next one.
  void pause(const std::string& command, std::string_view seconds, bool once = false) const {
    write_file_text(folder_ / (command + ".pause"), seconds);
    if (once) write_file_text(folder_ / (command + ".once"), "");
  }
  [[nodiscard]] bool ran(const std::string& command) const {
    return std::filesystem::exists(folder_ / (command + ".args"));
  }
  [[nodiscard]] std::vector<std::string> arguments(const std::string& command) const {
    std::vector<std::string> lines;
    std::istringstream in(read_file_text(folder_ / (command + ".args")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // ("start compile", ns), ("end compile", ns), ... in the order written.
  [[nodiscard]] std::vector<std::pair<std::string, long long>> runs() const {
    std::vector<std::pair<std::string, long long>> out;
    std::istringstream in(read_file_text(folder_ / "runs.txt"));
    std::string what, command;
    long long when;
    while (in >> what >> command >> when) out.emplace_back(what + " " + command, when);
    return out;
  }
  void forget_runs() const { std::filesystem::remove(folder_ / "runs.txt"); }

 private:
  std::filesystem::path folder_;

 public:
  const std::filesystem::path tool;
};

}  // namespace velka::build::peers
