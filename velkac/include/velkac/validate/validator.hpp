// The ladder validator: a whole project checked against the project rules
// and the compiler, every problem it finds as one list of diagnostics. A
// build stops at its first error; the validator reports them all (project
// rules, duplicate coils, wiring faults, failing cells, lint warnings), and
// every error the build would stop at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <support/message_variant.hpp>
#include <velkac/board/board.hpp>
#include <velkac/diag/compile_error.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/project.hpp>
#include <velkac/rung/bintree.hpp>

namespace velkac {

enum class Severity : std::uint8_t { Error, Warning };

// "error", "warning".
std::string_view severity_text(Severity severity);

// The coded error or warning a diagnostic's message is rendered from.
struct DiagnosticCause {
  std::variant<CompileError, ProjectFileError, Warning> value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, DiagnosticCause> &&
             std::is_constructible_v<decltype(value), T &&>)
  DiagnosticCause(T&& cause) : value(std::forward<T>(cause)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const DiagnosticCause&, const DiagnosticCause&) = default;
};

// The kinds of ProjectFile diagnostics.
inline constexpr std::string_view kModelKind = "model";

struct Diagnostic {
  Severity severity = Severity::Error;
  DiagnosticCause cause;
  std::optional<std::size_t> ladder_index;  // in the project's ladder list
  std::optional<Pos> position;              // the cell's row and column as stored
  std::string_view kind;                    // kebab-case code, static text
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The message in the language.
std::string localize_diagnostic(const Diagnostic& diagnostic, support::Language language);
// A message index: 0 Korean, 1 English, any other Japanese.
inline std::string localize_diagnostic(const Diagnostic& diagnostic, int language) {
  return localize_diagnostic(diagnostic, support::message_language(language));
}

// Every problem of the project, passes in their fixed order: project rules,
// duplicate coils, dangling lines, empty nodes, the monitoring port (with a
// board), symbols against the code tabs, station numbers, silent no-ops,
// the compile and the cells (with a board), pin usage, word constants,
// timer registers and slave receive buffers (with a board; the last two
// only with the ladder enabled), ladders not called (with the ladder
// enabled). Pure; never fails.
std::vector<Diagnostic> validate_project_ladders(const Project& project,
                                                 const std::optional<Board>& board,
                                                 bool ladder_enabled);

// ---- The validate_ladder reply -----------------------------------------------

// The language of a request: exactly "en" English (1), exactly "ja"
// Japanese (2), anything else or nothing Korean (0).
int validation_language(const std::optional<std::string_view>& language);

// The reply: one object per diagnostic, in list order, with the keys
// "severity", "message", "ladder_index", "row", "col", "kind" in this
// order; ladder_index, row and col are null where unknown.
nlohmann::ordered_json diagnostics_json(const std::vector<Diagnostic>& diagnostics, support::Language language);
inline nlohmann::ordered_json diagnostics_json(const std::vector<Diagnostic>& diagnostics, int language) {
  return diagnostics_json(diagnostics, support::message_language(language));
}

// The board the request names, from the boards folder: none without an id,
// and none for an invalid id, a missing or malformed file or a board that
// fails its checks (the loading error is not reported).
std::optional<Board> load_validation_board(const std::filesystem::path& boards_dir,
                                           const std::optional<std::string_view>& board_id);

}  // namespace velkac
