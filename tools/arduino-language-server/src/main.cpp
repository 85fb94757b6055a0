// arduino-language-server: the stand-in the studio runs for its code tabs
// (README.md). It records the flags it was given, asks the Arduino tool for
// the board's build properties, and runs clangd with the board's compile
// flags, relaying standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/lsp/framing.hpp>
#include <velka/platform/folders.hpp>
#include <velka/platform/process.hpp>

namespace fs = std::filesystem;

namespace {

struct Flags {
  std::string clangd;
  std::string cli;
  std::string cli_config;
  std::string fqbn;
};

[[noreturn]] void usage_error(const std::string& text) {
  std::fprintf(stderr, "%s\nUsage: arduino-language-server -clangd PATH -cli PATH -cli-config FILE -fqbn FQBN\n",
               text.c_str());
  std::exit(2);
}

// Single or double dash, the value as the next argument or after "=".
Flags parse_flags(int argc, char** argv) {
  Flags flags;
  std::map<std::string, std::string*> known = {
      {"clangd", &flags.clangd}, {"cli", &flags.cli}, {"cli-config", &flags.cli_config}, {"fqbn", &flags.fqbn}};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with('-')) usage_error("unexpected argument: " + std::string(arg));
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    std::string name(arg.substr(0, arg.find('=')));
    auto it = known.find(name);
    if (it == known.end()) usage_error("flag provided but not defined: -" + name);
    if (arg.find('=') != std::string_view::npos) {
      *it->second = std::string(arg.substr(arg.find('=') + 1));
    } else {
      if (i + 1 >= argc) usage_error("flag needs an argument: -" + name);
      *it->second = argv[++i];
    }
  }
  for (const auto& [name, value] : known) {
    if (value->empty()) usage_error("missing flag: -" + name);
  }
  return flags;
}

// Runs a program and returns its standard output, or nothing when it could
// not run or failed.
std::optional<std::string> run_captured(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Splits a recipe into words: blanks separate, quotes group and are removed.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The values of the tool's configuration keys, one a line in the order
// asked; nothing when the tool cannot answer.
std::optional<std::vector<std::string>> config_values(const Flags& flags, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {flags.cli, "config", "get"};
  args.insert(args.end(), keys.begin(), keys.end());
  if (!flags.cli_config.empty()) {
    args.push_back("--config-file");
    args.push_back(flags.cli_config);
  }
  auto text = run_captured(args);
  if (!text) return std::nullopt;
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    values.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  if (values.size() != keys.size()) return std::nullopt;
  return values;
}

// The include folders of the libraries in one libraries folder, by folder
// name: a library's `src` folder (the 1.5 layout), else the library folder
// itself and its `utility` folder, as the Arduino build adds them. Hidden
// folders are not libraries. Folders listed before are not repeated.
void add_library_folders(const fs::path& libraries, std::vector<std::string>& flags, std::vector<fs::path>& seen) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(libraries, ec);
  if (ec || !is_folder(folder) || std::find(seen.begin(), seen.end(), folder) != seen.end()) return;
  seen.push_back(folder);
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with('.')) continue;
    if (std::error_code type_ec; it->is_directory(type_ec)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  for (const fs::path& library : found) {
    if (is_folder(library / "src")) {
      flags.push_back("-I" + (library / "src").string());
    } else {
      flags.push_back("-I" + library.string());
      if (is_folder(library / "utility")) flags.push_back("-I" + (library / "utility").string());
    }
  }
}

// The board's compile flags for clangd: the C++ recipe's target, defines,
// standard, forced includes and include folders, then the core, the
// variant, the libraries the Arduino build can resolve a sketch's
// includes from, and the AVR C library.
std::vector<std::string> board_compile_flags(const Flags& flags) {
  // clang has no attribute that places data in flash: every PROGMEM, PSTR
  // and F("...") of avr-libc's pgmspace.h and of the core would be an
  // unknown attribute. For clangd alone the attribute is defined away, so
  // that other unknown attributes are still reported as avr-gcc reports
  // them.
  std::vector<std::string> result = {"--target=avr", "-x", "c++", "-D__progmem__="};
  std::vector<std::string> args = {flags.cli, "board", "details", "-b", flags.fqbn, "--show-properties"};
  if (!flags.cli_config.empty()) {
    args.push_back("--config-file");
    args.push_back(flags.cli_config);
  }
  std::map<std::string, std::string> props;
  if (auto text = run_captured(args)) {
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      const std::string line = text->substr(start, end - start);
      start = end + 1;
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
    }
  } else {
    std::fprintf(stderr, "arduino-language-server: no build properties for %s; plain C++ flags only\n",
                 flags.fqbn.c_str());
  }

  const std::vector<std::string> recipe = split_words(props["recipe.cpp.o.pattern"]);
  bool has_std = false;
  for (std::size_t i = 0; i < recipe.size(); ++i) {
    const std::string& word = recipe[i];
    if (word.starts_with("-mmcu=") || word.starts_with("-D") || word.starts_with("-I")) {
      result.push_back(word);
    } else if (word.starts_with("-std=")) {
      result.push_back(word);
      has_std = true;
    } else if (word == "-include" && i + 1 < recipe.size()) {
      result.push_back(word);
      result.push_back(recipe[++i]);
    }
  }
  if (!has_std) result.push_back("-std=gnu++11");
  for (const char* key : {"build.core.path", "build.variant.path"}) {
    if (auto it = props.find(key); it != props.end() && is_folder(it->second)) result.push_back("-I" + it->second);
  }

  // The libraries folders of the build, the one it prefers first: the
  // user's (<directories.user>/libraries), the board package's, the
  // package of the core the board refers to (for a board of another
  // package that borrows the official core, its bundled EEPROM, Wire, SPI
  // ...), then the built-in folder (the studio's user library folder,
  // where the library manager installs and projects' own libraries go).
  std::vector<fs::path> folders;
  const auto settings = config_values(flags, {"directories.user", "directories.builtin.libraries"});
  if (settings) {
    folders.push_back(fs::path((*settings)[0]) / "libraries");
  } else {
    std::fprintf(stderr, "arduino-language-server: the tool names no library folders; the board's only\n");
  }
  if (auto it = props.find("runtime.platform.path"); it != props.end()) folders.push_back(fs::path(it->second) / "libraries");
  if (auto it = props.find("build.core.path"); it != props.end() && !it->second.empty()) {
    // <package>/<architecture>/cores/<core>
    folders.push_back(fs::path(it->second).parent_path().parent_path() / "libraries");
  }
  if (settings && !(*settings)[1].empty()) folders.push_back(fs::path((*settings)[1]));
  std::vector<fs::path> seen;
  for (const fs::path& folder : folders) add_library_folders(folder, result, seen);

  if (is_folder("/usr/lib/avr/include")) {
    result.push_back("-isystem");
    result.push_back("/usr/lib/avr/include");
  }
  // What the Arduino build puts in front of every sketch file.
  result.push_back("-include");
  result.push_back("Arduino.h");
  return result;
}

// The stand-in's own compilation database for clangd: compile_flags.txt,
// the board's flags one a line, in <per-user folder>/velka-studio/
// language-server/<pid>. Started with --compile-commands-dir naming that
// folder, clangd gives these flags to every file it opens and looks for no
// database in the folders above the file, where a developer's
// compile_commands.json would otherwise win over the fallback flags. The
// folder has to exist when clangd starts: clangd ignores a
// --compile-commands-dir that does not. The studio ends the stand-in with
// SIGKILL, so a start also removes the folders of stand-ins that no longer
// run.
std::expected<fs::path, std::string> write_flags_database(const std::vector<std::string>& compile_flags) {
  // clangd reads one flag a line, blanks around it trimmed, and expands a
  // word that starts with '@' as a response file.
  std::string text;
  for (const std::string& flag : compile_flags) {
    const bool fits = !flag.empty() && flag.find_first_of("\n\r") == std::string::npos && !flag.starts_with('@') &&
                      !std::isspace(static_cast<unsigned char>(flag.front())) &&
                      !std::isspace(static_cast<unsigned char>(flag.back()));
    if (!fits) return std::unexpected("a flag that compile_flags.txt cannot hold: " + nlohmann::json(flag).dump());
    text += flag;
    text += '\n';
  }
  auto runtime = velka::platform::runtime_dir_for_user();
  if (!runtime) return std::unexpected(runtime.error());
  const fs::path base = *runtime / "velka-studio" / "language-server";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected("cannot create " + base.string() + ": " + ec.message());
  const std::string self = std::to_string(::getpid());
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code status_error;
    // Only real folders named by a process id: a link is never followed.
    if (it->symlink_status(status_error).type() != fs::file_type::directory || status_error) continue;
    std::uint32_t pid = 0;
    const auto [last, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (name.empty() || error != std::errc() || last != name.data() + name.size() || name.front() == '+') continue;
    if (name == self || velka::platform::process_exists(pid)) continue;
    std::error_code remove_error;
    fs::remove_all(it->path(), remove_error);
  }
  const fs::path folder = base / self;
  fs::remove_all(folder, ec);  // one of an earlier process with this id
  if (!fs::create_directory(folder, ec) || ec) {
    return std::unexpected("cannot create " + folder.string() + ": " + (ec ? ec.message() : "it exists"));
  }
  std::ofstream out(folder / "compile_flags.txt", std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    fs::remove_all(folder, ec);
    return std::unexpected("cannot write " + (folder / "compile_flags.txt").string());
  }
  // clangd's configuration (it is started with this folder as its
  // XDG_CONFIG_HOME, so no configuration of the user's applies): clang
  // refuses two things that avr-gcc builds, so the editor would show
  // errors the build never has. An "I" constant checked in a branch that
  // avr-libc's wdt.h leaves out for the board's processor, and plain
  // statements in a naked function (the generated retention code's
  // watchdog switch-off in .init3).
  fs::create_directory(folder / "clangd", ec);
  std::ofstream config(folder / "clangd" / "config.yaml", std::ios::binary | std::ios::trunc);
  // Nor does the editor show what no build says: clangd's own checks
  // (clang-tidy, unused includes) stay off, whatever a .clang-tidy above
  // the sketch asks for.
  config << "Diagnostics:\n  Suppress: [invalid_asm_value_for_constraint, non_asm_stmt_in_naked_function]\n"
            "  ClangTidy:\n    Remove: ['*']\n  UnusedIncludes: None\n";
  config.close();
  if (ec || !config) {
    fs::remove_all(folder, ec);
    return std::unexpected("cannot write " + (folder / "clangd" / "config.yaml").string());
  }
  return folder;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The initialize request with the board's flags as clangd's fallback
// flags (used for every file without a compilation database).
std::string with_fallback_flags(std::string_view body, const std::vector<std::string>& compile_flags) {
  nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object() || message.value("method", "") != "initialize") {
    return std::string(body);
  }
  nlohmann::json& params = message["params"];
  if (!params.is_object()) params = nlohmann::json::object();
  nlohmann::json& options = params["initializationOptions"];
  if (!options.is_object()) options = nlohmann::json::object();
  options["fallbackFlags"] = compile_flags;
  return message.dump();
}

// Whether a message only tells clangd of a header document (its opening,
// change or closing). clangd reads the headers a file includes from disk,
// where the studio writes them before it tells of them; a header document
// would only be one more file that clangd parses and keeps whole, beside
// the code tabs, with diagnostics the studio shows nowhere.
bool tells_of_header(std::string_view body) {
  if (body.find("\"textDocument/did") == std::string_view::npos) return false;
  const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object() || message.contains("id")) return false;
  const std::string method = message.value("method", "");
  if (method != "textDocument/didOpen" && method != "textDocument/didChange" && method != "textDocument/didClose") {
    return false;
  }
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return false;
  const auto document = params->find("textDocument");
  if (document == params->end() || !document->is_object()) return false;
  const auto uri = document->find("uri");
  if (uri == document->end() || !uri->is_string()) return false;
  const std::string& text = uri->get_ref<const std::string&>();
  std::string_view path(text);
  path = path.substr(0, path.find_first_of("?#"));
  return path.ends_with(".h") || path.ends_with(".hpp") || path.ends_with(".hh");
}

// ---- The build's prototypes inside the tab that holds them ----------------
//
// The build puts the prototypes it generates before the joined sketch's
// first function definition: inside a tab's text, after the tab's own
// includes and types that they may name. The studio's bridge writes which
// tab, where and which prototypes (.ino_prototypes.json beside the tabs);
// that tab's document goes to clangd with them inserted there, on one line
// with its neighbour so that no line of the tab moves: at the end of the
// line before the definition, or, where that line ends inside a comment, a
// directive or a splice, at the start of the definition's line. Positions
// on that line are moved across the insertion both ways.

struct Prototype {
  std::string text;
  std::string file;       // the ino tab of its function, when known
  std::int64_t line = 0;  // 1-based line of its function there
};

struct Insertion {
  std::int64_t line = 0;       // 0-based line of the document
  std::int64_t character = 0;  // UTF-16 units from the line's start
  std::string text;
  std::int64_t length = 0;     // its UTF-16 units
  // Where each prototype's text ends, in UTF-16 units from the insertion's start.
  std::vector<std::int64_t> ends;
};

struct PrototypeSpec {
  std::int64_t line = 0;  // 1-based
  std::string anchor;
  std::vector<Prototype> prototypes;
};

struct HeldDocument {
  std::string text;  // as the client has it
  PrototypeSpec spec;
  Insertion at;
};

std::int64_t utf16_length(std::string_view text) {
  std::int64_t n = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The byte offset of a line's UTF-16 position, clamped to the line.
std::size_t offset_of(std::string_view text, std::int64_t line, std::int64_t character) {
  std::size_t at = 0;
  for (std::int64_t l = 0; l < line; ++l) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  std::int64_t units = 0;
  while (at < text.size() && text[at] != '\n' && units < character) {
    const auto b = static_cast<unsigned char>(text[at]);
    const std::size_t width = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    units += b >= 0xF0 ? 2 : 1;
    at = std::min(at + width, text.size());
  }
  return at;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The prototypes the bridge wrote for the document, when it is the tab
// that holds them.
std::optional<PrototypeSpec> prototype_spec(std::string_view uri) {
  if (!uri.starts_with("file://")) return std::nullopt;
  const fs::path path = percent_decoded(uri.substr(7));
  if (path.extension() != ".ino") return std::nullopt;
  std::ifstream in(path.parent_path() / ".ino_prototypes.json", std::ios::binary);
  if (!in) return std::nullopt;
  const nlohmann::json spec = nlohmann::json::parse(in, nullptr, false);
  if (!spec.is_object() || spec.value("file", "") != path.filename().string()) return std::nullopt;
  PrototypeSpec out;
  if (!spec.contains("line") || !spec["line"].is_number_integer() || !spec.contains("prototypes") ||
      !spec["prototypes"].is_array()) {
    return std::nullopt;
  }
  out.line = spec["line"].get<std::int64_t>();
  out.anchor = spec.value("anchor", "");
  for (const auto& p : spec["prototypes"]) {
    if (!p.is_object() || !p.contains("text") || !p["text"].is_string()) continue;
    Prototype prototype{p["text"].get<std::string>(), p.value("file", ""), 0};
    if (p.contains("line") && p["line"].is_number_integer()) prototype.line = p["line"].get<std::int64_t>();
    out.prototypes.push_back(std::move(prototype));
  }
  if (out.prototypes.empty()) return std::nullopt;
  return out;
}

// Whether the text before `end` (the end of a line) leaves the compiler
// reading code there: no comment, literal or directive open, no splice.
bool ends_in_code(std::string_view text, std::size_t end) {
  bool line_start = true;
  bool directive = false;
  std::size_t i = 0;
  while (i < end) {
    const char c = text[i];
    if (c == '\\' && (text.substr(i + 1, 1) == "\n" || text.substr(i + 1, 2) == "\r\n")) {
      i += text[i + 1] == '\r' ? 3 : 2;
      continue;
    }
    if (c == '\n') {
      directive = false;
      line_start = true;
      ++i;
      continue;
    }
    if (text.substr(i, 2) == "/*") {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos || close + 2 > end) return false;
      i = close + 2;
      continue;
    }
    if (text.substr(i, 2) == "//") {
      const std::size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos || nl >= end) return false;
      i = nl;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t k = i + 1;
      while (k < end && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      if (k >= end) return false;
      i = text[k] == '\n' ? k : k + 1;
      line_start = false;
      continue;
    }
    if (c == '#' && line_start) directive = true;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') line_start = false;
    ++i;
  }
  std::size_t last = end;
  while (last > 0 && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) --last;
  return !directive && !(last > 0 && text[last - 1] == '\\');
}

// Where the prototypes go in the client's text: before the line that the
// bridge named (found again by its text when lines were added or taken
// away above it since).
Insertion insertion_for(std::string_view text, const PrototypeSpec& spec) {
  std::vector<std::string_view> lines;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0;;) {
    starts.push_back(at);
    const std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  const auto count = static_cast<std::int64_t>(lines.size());
  std::int64_t line = std::clamp<std::int64_t>(spec.line - 1, 0, count - 1);
  if (lines[static_cast<std::size_t>(line)] != spec.anchor) {
    for (std::int64_t d = 1; d < count; ++d) {
      if (line - d >= 0 && lines[static_cast<std::size_t>(line - d)] == spec.anchor) {
        line -= d;
        break;
      }
      if (line + d < count && lines[static_cast<std::size_t>(line + d)] == spec.anchor) {
        line += d;
        break;
      }
    }
  }
  Insertion at;
  const std::size_t before = static_cast<std::size_t>(std::max<std::int64_t>(line - 1, 0));
  const bool after_line = line > 0 && ends_in_code(text, starts[before] + lines[before].size());
  if (after_line) {
    // At the end of the line before, after a blank.
    at.line = line - 1;
    at.character = utf16_length(lines[before]);
    at.text = " ";
  } else {
    at.line = line;
  }
  for (const Prototype& p : spec.prototypes) {
    if (!at.text.empty() && at.text.back() != ' ') at.text += ' ';
    at.text += p.text;
    at.ends.push_back(utf16_length(at.text));
  }
  if (!after_line) at.text += ' ';
  at.length = utf16_length(at.text);
  return at;
}

std::string with_insertion(const HeldDocument& doc) {
  std::string out = doc.text;
  out.insert(offset_of(out, doc.at.line, doc.at.character), doc.at.text);
  return out;
}

// The client's text changes, range by range (or whole).
void apply_changes(std::string& text, const nlohmann::json& changes) {
  if (!changes.is_array()) return;
  for (const auto& change : changes) {
    if (!change.is_object() || !change.contains("text") || !change["text"].is_string()) continue;
    const std::string& replacement = change["text"].get_ref<const std::string&>();
    const auto range = change.find("range");
    if (range == change.end() || !range->is_object()) {
      text = replacement;
      continue;
    }
    const auto pos = [&](const char* key) {
      const auto& p = (*range)[key];
      return offset_of(text, p.value("line", std::int64_t{0}), p.value("character", std::int64_t{0}));
    };
    const std::size_t from = pos("start");
    const std::size_t to = std::max(from, pos("end"));
    text.replace(from, to - from, replacement);
  }
}

// Moves every {line, character} of the document `uri` in a message part
// across the insertion: to clangd's text (`to_server`) or back to the
// client's. A part with its own "uri" or "targetUri" names its document.
void map_positions(nlohmann::json& part, bool to_server, const std::string& uri, const Insertion& at, bool in_doc) {
  if (part.is_array()) {
    for (auto& item : part) map_positions(item, to_server, uri, at, in_doc);
    return;
  }
  if (!part.is_object()) return;
  for (const char* key : {"uri", "targetUri"}) {
    if (part.contains(key) && part[key].is_string()) in_doc = part[key].get_ref<const std::string&>() == uri;
  }
  if (in_doc && part.contains("line") && part.contains("character") && part["line"].is_number_integer() &&
      part["character"].is_number_integer() && part["line"].get<std::int64_t>() == at.line) {
    std::int64_t c = part["character"].get<std::int64_t>();
    if (to_server) {
      if (c >= at.character) c += at.length;
    } else if (c >= at.character + at.length) {
      c -= at.length;
    } else if (c > at.character) {
      c = at.character;  // inside the prototypes: where they stand
    }
    part["character"] = c;
  }
  for (auto& [key, value] : part.items()) {
    if (value.is_structured()) map_positions(value, to_server, uri, at, in_doc);
  }
}

// A message as text; a text that is no UTF-8 keeps a U+FFFD in its place.
std::string text_of(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class PrototypeDocuments {
 public:
  // The client's message as clangd gets it.
  std::string to_server(const std::string& body) {
    if (body.find(".ino") == std::string::npos) return body;
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return body;
    const std::string method = message.value("method", "");
    auto params = message.find("params");
    if (params == message.end() || !params->is_object() || !params->contains("textDocument") ||
        !(*params)["textDocument"].is_object()) {
      return body;
    }
    auto& document = (*params)["textDocument"];
    const std::string uri = document.value("uri", "");
    std::lock_guard lock(mutex_);
    if (method == "textDocument/didOpen") {
      docs_.erase(uri);
      auto spec = prototype_spec(uri);
      if (!spec || !document.contains("text") || !document["text"].is_string()) return body;
      HeldDocument held{document["text"].get<std::string>(), std::move(*spec), {}};
      held.at = insertion_for(held.text, held.spec);
      document["text"] = with_insertion(held);
      docs_.emplace(uri, std::move(held));
      return text_of(message);
    }
    auto found = docs_.find(uri);
    if (found == docs_.end()) return body;
    if (method == "textDocument/didClose") {
      docs_.erase(found);
      return body;
    }
    if (method == "textDocument/didChange") {
      HeldDocument& held = found->second;
      apply_changes(held.text, (*params)["contentChanges"]);
      held.at = insertion_for(held.text, held.spec);
      (*params)["contentChanges"] = nlohmann::json::array({{{"text", with_insertion(held)}}});
      return text_of(message);
    }
    map_positions(*params, true, uri, found->second.at, true);
    if (message.contains("id")) asked_[message["id"].dump()] = uri;
    return text_of(message);
  }

  // clangd's message as the client gets it, and the diagnostics of other
  // tabs that it changes: an error inside the prototypes is the build's
  // error of the function's own line, in the tab of that function.
  std::vector<std::string> to_client(const std::string& body) {
    std::lock_guard lock(mutex_);
    if (docs_.empty() && asked_.empty() && carried_.empty()) return {body};
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return {body};
    if (message.contains("id") && !message.contains("method")) {
      const auto asked = asked_.find(message["id"].dump());
      const std::string uri = asked != asked_.end() ? asked->second : std::string();
      if (asked != asked_.end()) asked_.erase(asked);
      if (docs_.empty() || !message.contains("result")) return {body};
      for (const auto& [doc_uri, held] : docs_) map_positions(message["result"], false, doc_uri, held.at, doc_uri == uri);
      return {text_of(message)};
    }
    if (message.value("method", "") != "textDocument/publishDiagnostics" || !message.contains("params") ||
        !message["params"].is_object() || !message["params"].contains("diagnostics") ||
        !message["params"]["diagnostics"].is_array()) {
      return {body};
    }
    nlohmann::json& params = message["params"];
    const std::string uri = params.value("uri", "");
    published_[uri] = params;
    std::vector<std::string> out;
    const auto held = docs_.find(uri);
    if (held != docs_.end()) {
      // The prototypes' errors out of the list, each to its function's place.
      std::map<std::string, nlohmann::json> moved;
      nlohmann::json kept = nlohmann::json::array();
      for (auto& d : params["diagnostics"]) {
        if (auto place = prototype_place(uri, held->second.at, held->second.spec, d)) {
          nlohmann::json relocated = d;
          relocated["range"] = {{"start", {{"line", place->second}, {"character", 0}}},
                                {"end", {{"line", place->second}, {"character", 0}}}};
          if (place->first == uri) {
            kept.push_back(std::move(relocated));
          } else {
            moved[place->first].push_back(std::move(relocated));
          }
        } else {
          kept.push_back(std::move(d));
        }
      }
      params["diagnostics"] = std::move(kept);
      for (const auto& [doc_uri, h] : docs_) map_positions(params, false, doc_uri, h.at, doc_uri == uri);
      out.push_back(text_of(message));
      // Every tab whose carried errors changed is told again.
      std::set<std::string> told;
      for (const auto& [target, list] : moved) told.insert(target);
      for (const auto& [target, list] : carried_[uri]) told.insert(target);
      carried_[uri] = std::move(moved);
      for (const std::string& target : told) out.push_back(publication(target));
      return out;
    }
    bool carries = false;
    for (const auto& [from, targets] : carried_) carries = carries || targets.contains(uri);
    if (!carries) {
      if (docs_.empty()) return {body};
      for (const auto& [doc_uri, h] : docs_) map_positions(params, false, doc_uri, h.at, doc_uri == uri);
      return {text_of(message)};
    }
    return {publication(uri)};
  }

  // The document and 0-based line whose function a diagnostic inside the
  // prototypes declares: the tab named beside the prototype, in the
  // folder of `uri`.
  static std::optional<std::pair<std::string, std::int64_t>> prototype_place(const std::string& uri,
                                                                             const Insertion& at,
                                                                             const PrototypeSpec& spec,
                                                                             const nlohmann::json& d) {
    if (!d.is_object() || !d.contains("range") || !d["range"].is_object()) return std::nullopt;
    const auto& start = d["range"]["start"];
    if (!start.is_object() || start.value("line", std::int64_t{-1}) != at.line) return std::nullopt;
    const std::int64_t offset = start.value("character", std::int64_t{-1}) - at.character;
    if (offset < 0 || offset >= at.length) return std::nullopt;
    std::size_t k = 0;
    while (k < at.ends.size() && at.ends[k] <= offset) ++k;
    if (k >= spec.prototypes.size() || spec.prototypes[k].file.empty() || spec.prototypes[k].line < 1) {
      return std::nullopt;
    }
    return std::pair{uri.substr(0, uri.rfind('/') + 1) + spec.prototypes[k].file, spec.prototypes[k].line - 1};
  }

  // The diagnostics of a document as clangd last published them, with the
  // prototypes' errors carried there from the tab that holds them.
  std::string publication(const std::string& uri) {
    nlohmann::json params = {{"uri", uri}, {"diagnostics", nlohmann::json::array()}};
    if (auto last = published_.find(uri); last != published_.end()) params = last->second;
    for (const auto& [from, targets] : carried_) {
      if (auto list = targets.find(uri); list != targets.end()) {
        for (const auto& d : list->second) params["diagnostics"].push_back(d);
      }
    }
    for (const auto& [doc_uri, h] : docs_) {
      if (doc_uri == uri) map_positions(params["diagnostics"], false, doc_uri, h.at, true);
    }
    return text_of({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", params}});
  }

 private:
  std::mutex mutex_;
  std::map<std::string, HeldDocument> docs_;
  std::map<std::string, std::string> asked_;  // request id -> the document it asks about
  std::map<std::string, nlohmann::json> published_;  // uri -> clangd's last publication (its params)
  // uri of the tab holding the prototypes -> uri of another tab -> the errors carried there
  std::map<std::string, std::map<std::string, nlohmann::json>> carried_;
};

PrototypeDocuments prototype_documents;

// Copies the client's messages to clangd, frame by frame: the first gets
// the fallback flags when it is initialize, those that only tell of a
// header document are kept back, everything else goes through. A frame
// that cannot be read is dropped and told; reading goes on with the next
// one, so that one bad frame costs only itself.
void relay_input(int to_clangd, const std::vector<std::string>& compile_flags) {
  velka::lsp::FrameDecoder decoder;
  bool first_done = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const std::size_t refused = decoder.refused();
    const std::size_t dropped = decoder.dropped();
    const std::vector<std::string> messages = decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (decoder.refused() != refused) {
      std::fprintf(stderr, "arduino-language-server: a message announced more than the %llu bytes a message may have; "
                           "dropped\n", static_cast<unsigned long long>(velka::lsp::kMaxMessageBytes));
    }
    if (decoder.dropped() != dropped) {
      std::fprintf(stderr, "arduino-language-server: a message header without a readable Content-Length; dropped\n");
    }
    for (const std::string& given : messages) {
      if (!first_done) {
        if (!write_all(to_clangd, velka::lsp::encode_frame(with_fallback_flags(given, compile_flags)))) return;
        first_done = true;
      } else if (!tells_of_header(given)) {
        if (!write_all(to_clangd, velka::lsp::encode_frame(prototype_documents.to_server(given)))) return;
      }
    }
  }
}

std::string json_line(const Flags& flags, pid_t clangd_pid, const std::vector<std::string>& compile_flags) {
  nlohmann::json record = {{"pid", ::getpid()},
                           {"clangd_pid", clangd_pid},
                           {"clangd", flags.clangd},
                           {"cli", flags.cli},
                           {"cli_config", flags.cli_config},
                           {"fqbn", flags.fqbn},
                           {"compile_flags", compile_flags}};
  return record.dump() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Flags flags = parse_flags(argc, argv);
  std::fprintf(stderr, "arduino-language-server: -clangd %s -cli %s -cli-config %s -fqbn %s\n", flags.clangd.c_str(),
               flags.cli.c_str(), flags.cli_config.c_str(), flags.fqbn.c_str());
  const std::vector<std::string> compile_flags = board_compile_flags(flags);
  std::optional<fs::path> database;
  if (auto written = write_flags_database(compile_flags)) {
    database = *written;
  } else {
    std::fprintf(stderr, "arduino-language-server: no compilation database of its own (%s); clangd may take another's\n",
                 written.error().c_str());
  }
  // The database goes with the stand-in whenever it ends by itself.
  const auto remove_database = [database] {
    std::error_code ec;
    if (database) fs::remove_all(*database, ec);
  };

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    std::perror("arduino-language-server: pipe");
    remove_database();
    return 1;
  }
  const pid_t self = ::getpid();
  const pid_t clangd = ::fork();
  if (clangd < 0) {
    std::perror("arduino-language-server: fork");
    remove_database();
    return 1;
  }
  if (clangd == 0) {
    // clangd does not outlive the stand-in.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) _exit(1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // clangd's allocator: each of its worker threads would take a malloc
    // arena of its own, and the blocks of a parsed file that it frees stay
    // there. With one arena (each thread still keeps a cache of small
    // blocks), large blocks in mappings of their own (given back when
    // freed) and free memory at the top of the heap returned early, and
    // with few workers instead of one a core, clangd held about a third of
    // the memory for the sketch and its generated headers (then each a
    // document of its own). A setting made in the environment stands.
    for (const auto& [name, value] : {std::pair{"MALLOC_ARENA_MAX", "1"}, std::pair{"MALLOC_MMAP_THRESHOLD_", "65536"},
                                      std::pair{"MALLOC_TRIM_THRESHOLD_", "131072"}}) {
      ::setenv(name, value, 0);
    }
    // clangd logs only its errors, unless a test that needs its account of
    // each document's builds asks for more (error, info or verbose).
    std::string log = "error";
    if (const char* level = std::getenv("VELKA_ALS_CLANGD_LOG"); level != nullptr) {
      const std::string_view wanted(level);
      if (wanted == "info" || wanted == "verbose") log = wanted;
    }
    // No clang-tidy: the editor tells what the build's compiler says, no more.
    // One worker: each tab is parsed after the one before, not two at once.
    // Two builds side by side interleave their blocks in the one heap, and
    // what the first frees stays behind, cut up by the second's: with 28
    // tabs of 12 KiB (each tab's preamble holding the tabs before it)
    // clangd kept 53 MiB with two workers and 46 MiB with one. The cost is
    // a few tens of milliseconds for an answer asked while its tab is
    // parsed (go-to-definition and diagnostics after a change some 20 ms
    // later, completion no later), and the tabs not shown get their first
    // diagnostics over a longer time after the project opens.
    std::vector<std::string> args = {flags.clangd, "--background-index=false", "--clang-tidy=false",
                                     "--log=" + log, "-j=1"};
    if (database) {
      args.push_back("--compile-commands-dir=" + database->string());
      ::setenv("XDG_CONFIG_HOME", database->c_str(), 1);
      // clangd keeps each file's preamble in the temporary folder and
      // removes it only when it ends by itself; ended with SIGKILL, it would
      // leave them in the user's temporary folder for good. In the stand-in's
      // own folder they go with it, or with the next start's sweep.
      ::setenv("TMPDIR", database->c_str(), 1);
    }
    std::vector<char*> child_argv;
    for (std::string& a : args) child_argv.push_back(a.data());
    child_argv.push_back(nullptr);
    ::execvp(child_argv[0], child_argv.data());
    std::fprintf(stderr, "arduino-language-server: cannot start %s: %s\n", flags.clangd.c_str(), std::strerror(errno));
    _exit(127);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::close(in[0]);
  ::close(out[1]);
  if (const char* record = std::getenv("VELKA_ALS_RECORD"); record != nullptr && *record != '\0') {
    std::ofstream(record, std::ios::app) << json_line(flags, clangd, compile_flags);
  }

  // clangd's output goes out message by message, the positions of a tab
  // that holds the prototypes moved back to the client's text; when it
  // ends, so does the stand-in, with clangd's exit status.
  std::thread([from = out[0], clangd, remove_database] {
    char buffer[8192];
    velka::lsp::FrameDecoder decoder;
    for (;;) {
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bool written = true;
      for (const std::string& message : decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        for (const std::string& sent : prototype_documents.to_client(message)) {
          written = written && write_all(1, velka::lsp::encode_frame(sent));
        }
      }
      if (!written) break;
    }
    // The end of its output is seen as clangd closes its files on the way
    // out, before it has ended: a kill then would be its status instead of
    // the one it exits with. It is ended only if it keeps running.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 40 && ended == 0; ++i) {
      ended = ::waitpid(clangd, &status, WNOHANG);
      if (ended < 0 && errno == EINTR) ended = 0;
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (ended == 0) {
      ::kill(clangd, SIGKILL);
      while (::waitpid(clangd, &status, 0) < 0 && errno == EINTR) {
      }
    }
    remove_database();
    std::fflush(stderr);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }).detach();

  relay_input(in[1], compile_flags);
  // The client is gone: clangd gets the end of its input and a moment to
  // finish, then is ended.
  ::close(in[1]);
  for (int i = 0; i < 60; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(clangd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == clangd) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(clangd, SIGKILL);
  for (;;) ::pause();
}
