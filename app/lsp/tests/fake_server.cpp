// A scripted language server for the relay tests. The script comes from
// the environment variable LSP_FAKE_SCRIPT, one action a line:
//   out:<text>      writes the text to standard output (\r \n \\ \xHH escapes)
//   big:<n>         writes a frame announcing n bytes, then n bytes of 'x'
//   err:<text>      the same to standard error
//   sleep:<ms>      waits
//   copy:<path>     appends everything from standard input to the file, until
//                   it ends, then exits 0
//   stall           never reads again, runs until it is ended
//   exit:<code>     ends with the code
// After the last action it reads standard input to its end and exits 0.
// The command-line flags of a language server are accepted and ignored.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(3);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void drain_to(std::ostream* file) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (file != nullptr) {
      file->write(buffer, n);
      file->flush();
    }
  }
}

}  // namespace

int main() {
  const char* script = std::getenv("LSP_FAKE_SCRIPT");
  std::string_view rest = script != nullptr ? script : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t colon = line.find(':');
    const std::string_view action = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (action == "out") {
      write_all(1, unescape(value));
    } else if (action == "big") {
      const std::size_t n = std::stoull(std::string(value));
      write_all(1, "Content-Length: " + std::to_string(n) + "\r\n\r\n");
      const std::string block(65536, 'x');
      for (std::size_t left = n; left > 0;) {
        const std::size_t part = left < block.size() ? left : block.size();
        write_all(1, std::string_view(block).substr(0, part));
        left -= part;
      }
    } else if (action == "err") {
      write_all(2, unescape(value));
    } else if (action == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(std::string(value))));
    } else if (action == "copy") {
      std::ofstream file{std::string(value), std::ios::binary | std::ios::app};
      drain_to(&file);
      return 0;
    } else if (action == "stall") {
      for (;;) ::pause();
    } else if (action == "exit") {
      return std::stoi(std::string(value));
    }
  }
  drain_to(nullptr);
  return 0;
}
