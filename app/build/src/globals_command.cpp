// list_arduino_globals: the global variables, skipped declarations and
// functions of the code tabs, and the project symbols that clash with them.
#include <velka/build/analysis_project_json.hpp>
#include <velka/shell/commands.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/names/symbol_aliases.hpp>

namespace velka::build {

namespace {

shell::Reply list_arduino_globals(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(project, args.required<ProjectArgument>("project"));
  const velkac::ArduinoGlobalsReport report = velkac::scan_arduino_globals(project.project.code);
  const auto conflicts = velkac::check_symbol_conflicts(project.project.symbols, report);
  return velkac::arduino_globals_report_json(report, conflicts);
}

}  // namespace

VELKA_SYNC_COMMAND(list_arduino_globals, list_arduino_globals);

}  // namespace velka::build
