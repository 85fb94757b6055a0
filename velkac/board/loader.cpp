// Loading one board definition file.
#include <system_error>

#include <support/record.hpp>
#include <support/text.hpp>
#include <support/toml.hpp>
#include <velkac/board/board.hpp>
#include <velkac/board/checks.hpp>

#include "file_read.hpp"
#include "reader.hpp"

namespace velkac {

namespace {

// Only ASCII letters, digits, '-' and '_' pass, whatever the locale. With '.' and '/' outside the
// set, an accepted id adds exactly one path component once ".toml" is appended.
bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// An empty id fails through the initial value of ok, as the loop would never run for it.
std::expected<void, std::string> validate_board_id(std::string_view id) {
  bool ok = !id.empty();
  for (char c : id) ok = ok && is_id_char(c);
  if (!ok) return std::unexpected("유효하지 않은 board_id: " + support::debug_quote(id));
  return {};
}

std::expected<Board, ModelError> load_board_file(const std::filesystem::path& boards_dir,
                                                 std::string_view id) {
  // The check has to come before the path is built: an id such as "../x" would otherwise name a
  // file outside boards_dir.
  if (auto checked = validate_board_id(id); !checked) {
    return std::unexpected(ModelError{ModelError::Validation{std::move(checked.error())}});
  }
  return load_board(boards_dir / (std::string(id) + ".toml"));
}

std::expected<Board, ModelError> load_board_text(std::string text) {
  // Tested before parsing, so bad bytes are reported as an Io error and not as a TOML one.
  if (!support::is_valid_utf8(text)) {
    return std::unexpected(ModelError{ModelError::Io{"stream did not contain valid UTF-8"}});
  }
  support::toml::ParseOptions options;
  options.skip_bom = true;
  auto document = support::toml::parse(text, options);
  if (!document) {
    return std::unexpected(ModelError{ModelError::TomlParse{support::toml::render_error(
        text, document.error().span, document.error().message)}});
  }
  auto board = board_reader::read_board(std::move(*document));
  if (!board) {
    return std::unexpected(
        ModelError{ModelError::TomlParse{support::record::render(board.error())}});
  }
  // Runs on the typed board, after every field has been read; a failure here is a Validation
  // error, while read failures are TomlParse.
  if (auto checked = validate_board_menus_and_timers(*board); !checked) {
    return std::unexpected(ModelError{ModelError::Validation{std::move(checked.error())}});
  }
  return std::move(*board);
}

std::expected<Board, ModelError> load_board(const std::filesystem::path& path) {
  auto text = board_files::read_bounded(path, kMaxBoardFileBytes);
  if (!text) return std::unexpected(ModelError{ModelError::Io{std::move(text.error())}});
  return load_board_text(std::move(*text));
}

std::filesystem::path boards_dir() {
  std::error_code error;
  // On Linux this link names the running program: /opt/x/app gives /opt/x/boards. If it cannot be
  // read, the folder is taken relative to the working directory.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && exe.has_parent_path()) return exe.parent_path() / "boards";
  return std::filesystem::path(".") / "boards";
}

}  // namespace velkac
