// The application's folders (boards, libraries, language-server resources)
// and the Arduino tool's configuration file written for them.
#include <velka/startup/folders.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/platform/folders.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/shell/log.hpp>
#include <velkac/board/board.hpp>

namespace velka::startup {

// The start-up layer builds on the shell: the application, its log and
// the commands.
using namespace shell;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velka_studio_lib::paths";

// Text of a path for a YAML double-quoted scalar: the path as UTF-8 (bytes
// that are not UTF-8 become U+FFFD), with the escapes YAML defines.
std::string yaml_quoted(const fs::path& path) {
  // The path is made valid UTF-8 before it is escaped, so the loop below can copy every byte from
  // 0x80 up as it stands and still produce valid text.
  const std::string text = support::utf8_lossy(path.native());
  std::string out = "\"";
  // The bytes are read as unsigned: with a signed char, the bytes of a Korean folder name would be
  // negative, pass the test for c < 0x20 and be escaped one by one.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The remaining control characters take the two-digit form, so byte 0x1B becomes \x1B.
        // Printable ASCII and multi-byte characters go through unchanged.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02X}", unsigned(c));
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

FolderSource xdg_folder_source() {
  // The source holds two functions, not two paths: a folder is looked up when one of them is
  // called, and a failure reaches that caller.
  return FolderSource{[] { return platform::config_dir(kAppIdentifier); },
                      [] { return platform::data_dir(kAppIdentifier); }};
}

std::expected<fs::path, std::string> exe_dir() { return platform::exe_dir(); }

fs::path boards_dir() { return velkac::boards_dir(); }

fs::path lsp_resources_dev_dir() {
#ifdef VELKA_SOURCE_ROOT
  return fs::path(VELKA_SOURCE_ROOT) / "tools" / "arduino-language-server";
#else
  return fs::path("tools") / "arduino-language-server";
#endif
}

fs::path user_library_dir(const fs::path& config_dir, const fs::path& base) {
  return settings::user_library_dir(config_dir, base);
}

std::string arduino_cli_config_text(const fs::path& program_dir, const fs::path& library_dir) {
  // Both paths are quoted, so a colon, a # or a backslash in a folder name cannot change the
  // structure of the YAML. The program's folder goes in as the user directory, and the user's
  // library folder as the built-in libraries.
  return "board_manager:\n"
         "  additional_urls: []\n"
         "directories:\n"
         "  user: " + yaml_quoted(program_dir) + "\n"
         "  builtin:\n"
         "    libraries: " + yaml_quoted(library_dir) + "\n";
}

std::expected<fs::path, std::string> write_arduino_cli_config(const fs::path& config_dir, const fs::path& data_dir) {
  // Passes the result of exe_dir() on unchecked; the overload below reports its error. That
  // overload also lets a caller name another program folder.
  return write_arduino_cli_config(config_dir, data_dir, exe_dir());
}

std::expected<fs::path, std::string> write_arduino_cli_config(const fs::path& config_dir, const fs::path& data_dir,
                                                              const std::expected<fs::path, std::string>& program_dir) {
  const fs::path path = data_dir / "arduino-cli.yaml";
  // An unknown program folder ends the call here, before a folder is created or a file is touched.
  if (!program_dir) return std::unexpected(program_dir.error());
  const fs::path library = user_library_dir(config_dir, data_dir);
  std::error_code ec;
  // Creates missing parent folders too. A folder that is already there is no error, so this can
  // run at every call.
  fs::create_directories(library, ec);
  if (ec) return std::unexpected("라이브러리 폴더 생성 실패: " + ec.message());
  const std::string text = arduino_cli_config_text(*program_dir, library);
  // A file that already holds exactly this text is left alone, which keeps its modification time.
  // A file that is missing, unreadable or different is written anew.
  if (auto existing = support::read_file(path); existing && *existing == text) return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream buffers its output, so a full disk may show only when the buffer is written.
  // Flushing here brings such an error into the stream's state before the test below.
  out.flush();
  if (!out) return std::unexpected(fmt::format("cli-config 쓰기 실패: {}", std::error_code(errno, std::generic_category()).message()));
  return path;
}

// Always yields a string and reports no error to the caller: a missing or blank id gives the
// default silently, while a board that cannot be loaded or has no FQBN gives it with a warning in
// the log.
std::string lsp_board_fqbn(const std::optional<std::string>& board_id, const fs::path& boards_folder) {
  if (!board_id) return kDefaultFqbn;
  const std::string id(support::trim(*board_id));
  if (id.empty()) return kDefaultFqbn;
  auto board = velkac::load_board_file(boards_folder, id);
  if (!board) {
    const auto& error = board.error();
    // Stays empty when the error is none of the three kinds tested below; the warning then shows
    // empty parentheses.
    std::string reason;
    if (const auto* io = error.get_if<velkac::ModelError::Io>()) {
      reason = "I/O error: " + io->message;
    } else if (const auto* parse = error.get_if<velkac::ModelError::TomlParse>()) {
      reason = "TOML parse: " + parse->message;
    } else if (const auto* validation = error.get_if<velkac::ModelError::Validation>()) {
      reason = "validation: " + validation->message;
    }
    log::warn(kTarget, "board {} fqbn 해석 실패({}) — DEFAULT_FQBN 폴백", id, reason);
    return kDefaultFqbn;
  }
  if (support::trim(board->arduino_cli.fqbn).empty()) {
    log::warn(kTarget, "board {}: fqbn 이 비어 있음 — DEFAULT_FQBN 폴백", id);
    return kDefaultFqbn;
  }
  return board->arduino_cli.fqbn;
}

}  // namespace velka::startup
