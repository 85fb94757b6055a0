// collect_memory_usage: the editor's memory map, every PLC element the
// ladders and code tabs name with the places that name it, the areas sized
// by the project's counts over the board's defaults.
#include <optional>
#include <string>

#include <velka/build/analysis_project_json.hpp>
#include <velka/shell/commands.hpp>
#include <velkac/board/board.hpp>
#include <velkac/hal/module_commands.hpp>

namespace velka::build {

namespace {

shell::Reply collect_memory_usage(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(project, args.required<ProjectArgument>("project"));
  VELKA_ARG(board_id, args.optional<std::string>("boardId"));
  return velkac::collect_memory_usage(project.project, board_id, velkac::boards_dir());
}

}  // namespace

VELKA_SYNC_COMMAND(collect_memory_usage, collect_memory_usage);

}  // namespace velka::build
