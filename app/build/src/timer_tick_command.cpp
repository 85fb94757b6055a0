// plan_timer_tick_change: which timer presets keep their time under new
// tick settings, rewritten, and which cannot.
#include <optional>
#include <string>

#include <velka/build/analysis_project_json.hpp>
#include <velka/project_io/arg_codecs.hpp>
#include <velka/shell/commands.hpp>
#include <velkac/hal/timer_plan.hpp>
#include <velkac/sketch/entry.hpp>

namespace velka::build {

namespace {

// Takes the project, the timer and an optional language from the command's arguments, builds the
// project's symbol context and hands it, with the timer's two tick values, to the planner in
// velkac. Nothing is written here: a failed plan turns into a rejection carrying the planner's own
// error, and a successful one goes back as JSON.
shell::Reply plan_timer_tick_change(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(project, args.required<ProjectArgument>("project"));
  VELKA_ARG(timer, args.required<velkac::TimerConfig>("timer"));
  VELKA_ARG(language, args.optional<std::string>("language"));
  const velkac::NameContext context = velkac::sketch::build_symbol_context(project.project);
  auto plan = velkac::plan_timer_tick_change(project.project, context, timer.t_tick_ms, timer.ta_tick_ms,
                                             language.value_or(std::string()));
  if (!plan) return shell::reject(std::move(plan.error()));
  return velkac::timer_tick_plan_json(*plan);
}

}  // namespace

VELKA_SYNC_COMMAND(plan_timer_tick_change, plan_timer_tick_change);

}  // namespace velka::build
