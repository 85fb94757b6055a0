// validate_ladder: the problems panel of the editor. Every finding of the
// project validator, its message rendered in the requested language; a board
// that does not load is validated against as none.
#include <optional>
#include <string>

#include <velka/build/analysis_project_json.hpp>
#include <velka/shell/commands.hpp>
#include <velkac/board/board.hpp>
#include <velkac/validate/validator.hpp>

namespace velka::build {

namespace {

shell::Reply validate_ladder(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(project, args.required<ProjectArgument>("project"));
  VELKA_ARG(board_id, args.optional<std::string>("boardId"));
  // Accepted and checked, but duplicate coils are always reported: the
  // problems panel shows what a build with the check on would refuse.
  VELKA_ARG(check_duplicate_coils, args.optional<bool>("checkDuplicateCoils"));
  (void)check_duplicate_coils;
  VELKA_ARG(language, args.optional<std::string>("language"));
  VELKA_ARG(ladder_enabled, args.optional<bool>("ladderEnabled"));

  const int lang = velkac::validation_language(language ? std::optional<std::string_view>(*language) : std::nullopt);
  const std::optional<velkac::Board> board = velkac::load_validation_board(
      velkac::boards_dir(), board_id ? std::optional<std::string_view>(*board_id) : std::nullopt);
  const auto diagnostics = velkac::validate_project_ladders(project.project, board, ladder_enabled.value_or(true));
  return velkac::diagnostics_json(diagnostics, lang);
}

}  // namespace

VELKA_SYNC_COMMAND(validate_ladder, validate_ladder);

}  // namespace velka::build
