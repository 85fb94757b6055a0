// A scripted stand-in of the Arduino tool for the export tests: `compile`
// copies a prepared HEX file into the build folder it is given; `board
// details` records its arguments and prints prepared properties. Named by
// VELKA_ARDUINO_CLI while a test runs.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velka::uploader::testing {

namespace fs = std::filesystem;

// Plays the Arduino tool with a shell script in a temporary folder, which answers from text files
// lying beside it. FakeToolRoot writes the script and default replies, then points the environment
// variable at it; a test changes the replies before the code under test starts the tool. The
// script reads those files on each run, so a change takes effect at the next run. The variable
// belongs to the whole process, so two of these objects must not live at the same time.
inline std::string read_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The stream is a temporary that closes at the end of the statement, so the text is on disk on
// return; earlier content is replaced.
inline void write_file_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline constexpr std::string_view kMegaProperties =
    "build.board=AVR_PLC2560\nbuild.mcu=atmega2560\nupload.protocol=wiring\nupload.speed=115200\n"
    "upload.maximum_size=253952\n";

class FakeToolRoot {
 public:
  explicit FakeToolRoot(const std::string& name) {
    // The process number keeps test programs running in parallel out of each other's folders.
    root = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "tool");
    tool = root / "tool" / "arduino-cli";
    // The script takes the word after --build-path as the build folder and the last argument as
    // the sketch: `compile --build-path /b /s/Pump` copies program.hex to /b/Pump.ino.hex. An
    // unknown subcommand exits with 9.
    write_file_text(tool,
                    "#!/bin/sh\n"
                    "d=$(dirname \"$0\")\n"
                    "case \"$1\" in\n"
                    "compile)\n"
                    "  prev=; build=; last=\n"
                    "  for a in \"$@\"; do [ \"$prev\" = --build-path ] && build=$a; prev=$a; last=$a; done\n"
                    "  if [ -f \"$d/program.hex\" ]; then mkdir -p \"$build\"; cp \"$d/program.hex\" \"$build/$(basename \"$last\").ino.hex\"; fi\n"
                    "  cat \"$d/compile_out.txt\"; cat \"$d/compile_err.txt\" >&2; exit \"$(cat \"$d/compile_exit.txt\")\" ;;\n"
                    "board)\n"
                    "  : > \"$d/details_args.txt\"\n"
                    "  for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/details_args.txt\"; done\n"
                    "  cat \"$d/details_out.txt\"; cat \"$d/details_err.txt\" >&2; exit \"$(cat \"$d/details_exit.txt\")\" ;;\n"
                    "esac\n"
                    "exit 9\n");
    fs::permissions(tool, fs::perms::owner_all);
    compile("Sketch uses 100 bytes.\n", "", 0);
    details(std::string(kMegaProperties), "", 0);
    ::setenv("VELKA_ARDUINO_CLI", tool.c_str(), 1);
  }
  ~FakeToolRoot() {
    ::unsetenv("VELKA_ARDUINO_CLI");
    fs::remove_all(root);
  }
  // The exit code is stored as text for the script's `exit`, so keep it within 0 to 255.
  void compile(std::string_view out, std::string_view err, int exit_code) const {
    write_file_text(root / "tool" / "compile_out.txt", out);
    write_file_text(root / "tool" / "compile_err.txt", err);
    write_file_text(root / "tool" / "compile_exit.txt", std::to_string(exit_code));
  }
  void details(std::string_view out, std::string_view err, int exit_code) const {
    write_file_text(root / "tool" / "details_out.txt", out);
    write_file_text(root / "tool" / "details_err.txt", err);
    write_file_text(root / "tool" / "details_exit.txt", std::to_string(exit_code));
  }
  // The HEX the next compile leaves; none when `text` is empty.
  void program(std::string_view text) const {
    if (text.empty()) {
      // Removing a file that is absent is no error, so clearing twice is fine.
      fs::remove(root / "tool" / "program.hex");
    } else {
      write_file_text(root / "tool" / "program.hex", text);
    }
  }

  fs::path root;
  fs::path tool;
};

}  // namespace velka::uploader::testing
