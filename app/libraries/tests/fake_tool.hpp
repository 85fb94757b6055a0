// A recording stand-in for the Arduino tool: a shell script that writes its
// arguments (NUL-separated), the two environment variables the library
// runs care about, and answers with prepared output and exit code.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.hpp"

namespace velka::libraries::testing {

class FakeTool {
 public:
  // Installed where the studio's tool search finds a downloaded copy.
  explicit FakeTool(const std::filesystem::path& data_dir) : folder_(data_dir / "bin") {
    write(path(),
          "#!/bin/sh\n"
          "d=$(dirname \"$0\")\n"
          ": > \"$d/args\"\n"
          "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$d/args\"; done\n"
          "printf '%s' \"${ARDUINO_DIRECTORIES_USER-<unset>}\" > \"$d/user\"\n"
          "printf '%s' \"${ARDUINO_LOCALE-<unset>}\" > \"$d/locale\"\n"
          "[ -f \"$d/stdout\" ] && cat \"$d/stdout\"\n"
          "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
          "exit $(cat \"$d/exit\" 2>/dev/null || echo 0)\n");
    ::chmod(path().c_str(), 0755);
  }
  std::filesystem::path path() const { return folder_ / "arduino-cli"; }
  void answer(const std::string& out, const std::string& err = "", int exit_code = 0) const {
    write(folder_ / "stdout", out);
    write(folder_ / "stderr", err);
    write(folder_ / "exit", std::to_string(exit_code));
  }
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    const std::string raw = read(folder_ / "args");
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }
  std::string user() const { return read(folder_ / "user"); }
  std::string locale() const { return read(folder_ / "locale"); }

 private:
  std::filesystem::path folder_;
};

}  // namespace velka::libraries::testing
