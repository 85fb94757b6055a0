// The ladder header driver: the facts the generated headers share gathered
// once, the kept box-function declarations, and the four headers emitted.
#include <velkac/sketch/driver.hpp>

#include <algorithm>
#include <set>

#include <support/text.hpp>
#include <velkac/board/checks.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/hal/board_pins_header.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/parser/expr.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/runtime/runtime.hpp>
#include <velkac/sketch/checks.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/sketch/files.hpp>

namespace velkac::sketch {

namespace {

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every function a Func cell calls: the callee names of a call statement,
// or of an assignment's value. Codes that do not parse add nothing.
std::set<std::string> called_names(const std::vector<Ladder>& ladders) {
  std::set<std::string> names;
  for (const Ladder& ladder : ladders) {
    for (const LadderCell& cell : ladder.cells) {
      if (cell.type != CellKind::Func || !cell.code) continue;
      auto parsed = parse_func_statement(*cell.code);
      if (!parsed) continue;
      if (const auto* call = std::get_if<FuncStmt::Call>(&parsed->stmt)) {
        collect_call_names(call->call, names);
      } else {
        // std::get throws on a wrong alternative, so a new kind of statement needs its own branch
        // before this one.
        collect_call_names(std::get<FuncStmt::Assign>(parsed->stmt).value, names);
      }
    }
  }
  return names;
}

}  // namespace

// Takes the run of name bytes right before the first parenthesis: int add(int a) gives add, and
// blanks before the parenthesis are trimmed. Without a parenthesis or such bytes the result is
// empty. The result is a view into the argument, valid only while that text lives unchanged.
std::string_view declaration_name(std::string_view declaration) {
  const auto paren = declaration.find('(');
  if (paren == std::string_view::npos) return {};
  const std::string_view head = support::trim_end(declaration.substr(0, paren));
  std::size_t start = head.size();
  while (start > 0 && is_name_byte(head[start - 1])) --start;
  return head.substr(start);
}

// Keeps the declarations from the Ino tabs whose function a Func cell calls. Matching goes by name
// alone, so every collected overload of a called name stays. With no calls the tabs are not
// scanned at all.
std::vector<std::string> kept_function_declarations(const Project& project) {
  const std::set<std::string> called = called_names(project.ladders);
  std::vector<std::string> kept;
  if (called.empty()) return kept;
  for (const Code& tab : project.code) {
    if (tab.language != CodeLanguage::Ino) continue;
    for (std::string& declaration : collect_function_declarations(tab.content)) {
      const std::string_view name = declaration_name(declaration);
      // name points into declaration, so it has to be used up before the string is moved away.
      if (!name.empty() && called.contains(std::string(name))) kept.push_back(std::move(declaration));
    }
  }
  // unique drops only neighbours, so the sort must come first. Only identical text is merged, and
  // the output follows the order of the text rather than that of the tabs.
  std::stable_sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

namespace {

// The facts the generated headers share.
struct HeaderFacts {
  AreaSizes memory;
  SymbolAliases aliases;
  std::vector<Pin> module_pins;
};

HeaderFacts header_facts(const Project& project, const Board& board,
                         const ArduinoGlobalsReport& globals) {
  HeaderFacts facts;
  // The module pins are bound with the project's own counts, as the
  // sizes' cover of the pins in use was worked out.
  const AreaSizes configured = effective_area_sizes(project.memory, board.memory_defaults);
  // These sizes go into the headers and may differ from configured, which serves the pin binding
  // alone; the two are not interchangeable.
  facts.memory = project_area_sizes(project, board);
  facts.aliases = build_symbol_aliases(project, globals);
  if (project.modules) {
    facts.module_pins =
        module_pins_to_board_pins(resolve_module_pins(*project.modules, configured));
  }
  return facts;
}

CgResult<std::string> ladder_header(const Project& project, const Board& board,
                                    const ArduinoGlobalsReport& globals,
                                    const HeaderFacts& facts, std::vector<LadderRungs>* rungs) {
  // board, ladders and rungs are handed on as pointers, so what they point to must outlive the
  // emit call.
  LadderHeaderInput ladder;
  ladder.rungs = rungs;
  ladder.project_name = project.project.name;
  ladder.board = &board;
  ladder.ladders = &project.ladders;
  ladder.sizes = facts.memory;
  ladder.monitoring = project.monitoring.enabled;
  ladder.kept_declarations = kept_function_declarations(project);
  ladder.names = NameContext{facts.aliases.map, globals};
  ladder.module_pins = facts.module_pins;
  ladder.retain = project.retain;
  ladder.t_tick_ms = project.timer.t_tick_ms;
  ladder.ta_tick_ms = project.timer.ta_tick_ms;
  return emit_ladder_header(ladder);
}

}  // namespace

// Gathers the facts once and feeds them to the headers, so sizes, aliases and module pins agree
// between them. The pin overrides are applied first, and from then on project is used rather than
// input, so no header is built from the project without them.
GeneratedHeaders emit_ladder_generated_h(const Project& input, const Board& board,
                                         const ArduinoGlobalsReport& globals,
                                         std::vector<LadderRungs>* rungs,
                                         const std::vector<std::string>& left_out) {
  // effective has to outlive project, which is taken from it by reference and read until the last
  // header is made.
  const EffectiveProject effective = with_effective_pin_overrides(input);
  const Project& project = *effective;
  const HeaderFacts facts = header_facts(project, board, globals);
  const std::string fqbn = build_board_fqbn(
      board, project.modules ? &*project.modules : nullptr, project.serial_buffers);
  const bool counter_use = runtime::uses_counter_memory_preset(project.ladders, facts.aliases.map);

  GeneratedHeaders out;

  runtime::HeaderOptions header_options;
  header_options.counts = facts.memory;
  header_options.monitoring = project.monitoring.enabled;
  header_options.scan_pulse = uses_scan_pulse_relay(project.ladders);
  header_options.t_tick_ms = project.timer.t_tick_ms;
  header_options.ta_tick_ms = project.timer.ta_tick_ms;
  header_options.counter_memory_preset = counter_use;
  header_options.left_out = left_out;
  out.runtime_header = runtime::emit_runtime_header(header_options);

  out.board_pins_header = copy_board_for_pins_header(board, facts.module_pins, fqbn);
  // The ladder result is stored as it comes, without a test here, so the symbols header is made
  // even when the ladder fails.
  out.ladder_header = ladder_header(project, board, globals, facts, rungs);
  out.symbols_header = emit_symbols_header(facts.aliases.accepted, facts.aliases.excluded);
  return out;
}

// Prepares the project as emit_ladder_generated_h does, with overrides, then facts, then
// ladder_header, so both give the same ladder text for the same input. A change to that
// preparation belongs in both.
std::expected<std::string, CompileError> emit_ladder_header_only(
    const Project& input, const Board& board, const ArduinoGlobalsReport& globals,
    std::vector<LadderRungs>* rungs) {
  const EffectiveProject effective = with_effective_pin_overrides(input);
  const Project& project = *effective;
  return ladder_header(project, board, globals, header_facts(project, board, globals), rungs);
}

}  // namespace velkac::sketch
