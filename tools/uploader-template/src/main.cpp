// The standalone uploader: a console program that finds the payload the
// studio appended to it, checks it, and programs the board on a serial
// port through its boot loader.
//
//   velka-uploader [--port PORT] [--payload FILE] [--timeout-ms N] [--attempts N] [--info]
//
// Without --port it asks for the port and waits for Enter before it ends,
// so that a double-clicked uploader keeps its window open. --payload reads
// the payload from another file (an exported uploader) instead of this
// program's own file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "payload.hpp"
#include "programmer.hpp"

namespace {

// Runs one upload from command line to exit code. The options choose the file that holds the
// payload, which falls back to the running executable. The whole file is read into memory and
// decoded into a job, whose details are printed. Unless only the details were asked for, the port
// is then opened at the job's speed and handed to the programmer for the job's protocol. Exit code
// 2 stands for bad usage or an unusable payload, 1 for a failure from the port prompt onwards.
std::filesystem::path own_path() {
#ifdef _WIN32
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // On failure n is 0, which gives an empty path that main reports as unreadable.
  return std::filesystem::path(std::wstring(buffer.data(), n));
#else
  std::error_code error;
  // The error_code overload does not throw on a failed lookup; it returns an empty path, which
  // main checks for.
  return std::filesystem::read_symlink("/proc/self/exe", error);
#endif
}

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Accepts whole decimal numbers from 1 to 600000 and leaves out untouched otherwise, so the
// default survives. "250" passes; "", "0" and "250ms" do not. A number too large for long comes
// back from strtol as its limit and fails the range check.
bool parse_int(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 600000) return false;
  out = static_cast<int>(value);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: velka-uploader [--port PORT] [--payload FILE] [--timeout-ms N] [--attempts N] [--info]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);  // project and board names are UTF-8
#endif
  std::string port_name;
  std::filesystem::path payload_file;
  bool info_only = false;
  uploader::ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches no branch that takes one and ends in
    // usage().
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      port_name = argv[++i];
    } else if (arg == "--payload" && has_value) {
      payload_file = argv[++i];
    } else if (arg == "--timeout-ms" && has_value) {
      if (!parse_int(argv[++i], options.reply_timeout_ms)) return usage();
    } else if (arg == "--attempts" && has_value) {
      if (!parse_int(argv[++i], options.sync_attempts)) return usage();
    } else if (arg == "--info") {
      info_only = true;
    } else {
      return usage();
    }
  }
  // Decided before the prompt fills port_name, so a port typed in by hand still leads to the
  // closing wait for Enter.
  const bool interactive = port_name.empty() && !info_only;
  auto finish = [interactive](int code) {
    if (interactive) {
      std::printf("Press Enter to close.\n");
      std::fflush(stdout);
      std::string line;
      std::getline(std::cin, line);
    }
    return code;
  };

  if (payload_file.empty()) payload_file = own_path();
  std::string file;
  if (payload_file.empty() || !read_file(payload_file, file)) {
    std::fprintf(stderr, "Error: cannot read %s\n", payload_file.string().c_str());
    return finish(2);
  }
  // The job holds its own copies of the image and texts, so nothing in it points into file.
  auto job = uploader::read_payload(file);
  if (!job) {
    std::fprintf(stderr, "Error: %s\n", job.error().c_str());
    return finish(2);
  }
  std::printf("Project:  %s\nBoard:    %s (%s)\nFQBN:     %s\nProgram:  %u bytes, image %zu bytes at 0x%05x\n"
              "Protocol: %s at %u baud, verify after write %s\n",
              job->project_name.c_str(), job->board_name.c_str(), job->board_id.c_str(), job->fqbn.c_str(),
              job->program_bytes, job->image.size(), job->base,
              job->protocol == uploader::Protocol::Stk500v2 ? "STK500v2" : "STK500v1", job->speed,
              job->verify ? "on" : "off");
  // Leaves before a port is asked for or opened, so the board is not reset.
  if (info_only) return 0;

  if (port_name.empty()) {
    std::printf("Serial port: ");
    std::fflush(stdout);
    // End of input leaves the name empty, which is handled like an empty line.
    std::getline(std::cin, port_name);
    while (!port_name.empty() && (port_name.back() == '\r' || port_name.back() == ' ')) port_name.pop_back();
    if (port_name.empty()) {
      std::fprintf(stderr, "Error: no serial port given\n");
      return finish(1);
    }
  }
  auto port = uploader::open_serial_port(port_name, job->speed);
  if (!port) {
    std::fprintf(stderr, "Error: %s\n", port.error().c_str());
    return finish(1);
  }
  auto progress = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed line by line so that progress shows at once even when stdout is a pipe.
    std::fflush(stdout);
  };
  const auto done = job->protocol == uploader::Protocol::Stk500v2
                        ? uploader::program_stk500v2(**port, *job, options, progress)
                        : uploader::program_stk500v1(**port, *job, options, progress);
  if (!done) {
    std::fprintf(stderr, "Error: %s\n", done.error().c_str());
    return finish(1);
  }
  std::printf("Done: %u program bytes written%s.\n", job->program_bytes, job->verify ? " and verified" : "");
  return finish(0);
}
