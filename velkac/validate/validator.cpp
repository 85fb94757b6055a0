// The ladder validator: fourteen passes over one prepared project, each
// appending to one list.
#include <velkac/validate/validator.hpp>

#include <set>
#include <string>
#include <unordered_set>

#include <support/language.hpp>
#include <support/text.hpp>
#include <velkac/board/overlay.hpp>
#include <velkac/checks/rung_wiring.hpp>
#include <velkac/checks/silent_noop.hpp>
#include <velkac/checks/timer_conflicts.hpp>
#include <velkac/checks/word_constants.hpp>
#include <velkac/codegen/boxes.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/hal/pin_usage.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/names/symbol_aliases.hpp>
#include <velkac/parser/boxfn.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/modules.hpp>
#include <velkac/project/timer_tick.hpp>
#include <velkac/project/validation.hpp>
#include <velkac/sketch/checks.hpp>
#include <velkac/sketch/entry.hpp>

namespace velkac {

namespace {

using V = ValidationError;

// Gathers the findings of the passes in the order they are appended, and that order is the order
// of the result. The list is also read back while it grows: pass 9 looks through it to leave out
// what an earlier entry already says.
class DiagnosticList {
 public:
  // Files a rule failure under the general model kind. Callers with a more specific kind use
  // validation() directly, as pass 6 does for symbol name conflicts.
  void model(ValidationError error) { validation(std::move(error), kModelKind); }

  void validation(ValidationError error, std::string_view kind) {
    items_.push_back(Diagnostic{Severity::Error,
                                ProjectFileError{ProjectFileError::Validation{std::move(error)}},
                                std::nullopt, std::nullopt, kind});
  }

  void compile(CompileError error, std::optional<std::size_t> ladder, std::optional<Pos> position) {
    // The kind is read before the error is moved. Inside the braces the cause is initialised
    // first, so asking for the code there would look at a moved-from error. warning() keeps the
    // same order.
    const std::string_view kind = compile_error_code(error);
    items_.push_back(Diagnostic{Severity::Error, std::move(error), ladder, position, kind});
  }

  void warning(Warning warning, std::optional<std::size_t> ladder, std::optional<Pos> position) {
    const std::string_view kind = warning_code(warning);
    items_.push_back(Diagnostic{Severity::Warning, std::move(warning), ladder, position, kind});
  }

  const std::vector<Diagnostic>& items() const { return items_; }
  // Hands the entries over and leaves the list moved-from, so it belongs after the last pass.
  std::vector<Diagnostic> take() { return std::move(items_); }

 private:
  std::vector<Diagnostic> items_;
};

// ---- Pass 1: project rules -------------------------------------------------

void check_project_rules(const Project& p, DiagnosticList& out) {
  // A failing rule does not stop the ones after it, so one run reports problems from several
  // sections. Some checks return a list of failures, while the symbol and memory-write checks
  // return at most one error each.
  for (auto& failure : ladder_rule_failures(p.ladders)) out.model(std::move(failure));
  if (auto collision = check_ladder_function_names(p.ladders)) {
    out.model(V::LadderSymbolCollision{std::move(*collision)});
  }
  for (auto& failure : code_tab_rule_failures(p.code)) out.model(std::move(failure));
  // Symbols, memory writes and modules are optional sections; an absent one is skipped and yields
  // no finding.
  if (p.symbols) {
    if (auto ok = validate_symbols(*p.symbols); !ok) out.model(std::move(ok.error()));
  }
  if (p.memory_writes) {
    if (auto ok = validate_memory_write_entries(*p.memory_writes); !ok) {
      out.model(std::move(ok.error()));
    }
  }
  for (auto& error : validate_timer_config(p.timer.t_tick_ms, p.timer.ta_tick_ms)) {
    out.model(std::move(error));
  }
  for (auto& error : validate_comm_channels(p.comm)) out.model(std::move(error));
  if (p.modules) {
    for (auto& error : validate_io_modules(*p.modules)) out.model(std::move(error));
  }
}

// ---- Pass 9: the compile and the cells ---------------------------------------

// The first ladder holding a cell at the position.
std::optional<std::size_t> attribute_ladder(const std::vector<Ladder>& ladders,
                                            const std::optional<Pos>& position) {
  // Without a position there is nothing to look up. A position that no cell holds ends the same
  // way, with no ladder. If cells in ladders 0 and 1 both sat at row 2, column 3, the answer would
  // be 0.
  if (!position) return std::nullopt;
  for (std::size_t i = 0; i < ladders.size(); ++i) {
    for (const LadderCell& cell : ladders[i].cells) {
      if (cell.row == position->row && cell.col == position->col) return i;
    }
  }
  return std::nullopt;
}

// Compares against the ASCII range directly, so the result does not depend on the locale and a
// negative char is simply not a digit.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool message_reported(const std::vector<Diagnostic>& list, const std::string& english) {
  // Matches on the English text alone, whatever the kind, position or cause type. A rule failure
  // filed as a project-file error therefore matches the same failure coming back from the build
  // wrapped in a compile error.
  for (const Diagnostic& d : list) {
    if (localize_diagnostic(d, kLangEn) == english) return true;
  }
  return false;
}

bool repeats_earlier(const std::vector<Diagnostic>& list, const std::optional<Pos>& position,
                     std::string_view kind, const std::string& english) {
  for (const Diagnostic& d : list) {
    // Position and kind are compared first, which is cheap and spares rendering the message of
    // entries that cannot match. Unlike message_reported, the same text at another cell does not
    // count as a repeat.
    if (d.position != position || d.kind != kind) continue;
    if (localize_diagnostic(d, kLangEn) == english) return true;
  }
  return false;
}

// Lowers one cell on its own with the emitter's operations; the C text of
// a successful lowering is dropped.
void lower_cell(const LadderCell& cell, const Board& board, const AreaSizes& sizes,
                const CounterTable& counters, EmitNames& names, const TimerConfig& timer,
                const std::set<std::string, std::less<>>& labels, std::vector<CompileError>& errors) {
  const Pos pos{cell.row, cell.col};
  // Records the error of a failed lowering and returns whether it succeeded, so a caller can stop
  // at the first error of a cell instead of piling up errors that follow from it.
  auto keep = [&](const auto& result) {
    if (!result) errors.push_back(result.error());
    return static_cast<bool>(result);
  };
  switch (cell.type) {
    case CellKind::Func: {
      // A box without code is treated like one with empty code: if no words come out, it is left
      // without an error, and words.front() below is safe to call.
      const std::string code = cell.code.value_or(std::string());
      const auto words = code_words(code);
      if (words.empty()) return;
      const std::string_view first = words.front();
      const bool counter_word = first == "CTU" || first == "CTD" || first == "CTUD";
      RungEmitContext context;
      context.contact.board = &board;
      context.contact.sizes = sizes;
      context.contact.names = &names;
      context.counters = &counters;
      context.t_tick_ms = timer.t_tick_ms;
      context.ta_tick_ms = timer.ta_tick_ms;
      // Only a timer whose third word does not start with a digit is lowered here: D10 goes
      // through lower_timer_call, 50 does not. The size test must come before words[2] is read.
      // The "false" passed in is just a placeholder input condition, since the resulting text is
      // dropped.
      if (words.size() >= 3 && !is_ascii_digit(words[2].front()) && !counter_word &&
          timer_kind_from_mnemonic(first)) {
        if (!keep(lower_timer_call(code, pos, "false", context))) return;
      }
      // The word count must fit exactly before the last word is examined: three words for CTU and
      // CTD, five for CTUD. "CTU C0 D5" is lowered because its last word starts with a letter,
      // while "CTU C0 10" is not.
      const bool counter_shape = ((first == "CTU" || first == "CTD") && words.size() == 3) ||
                                 (first == "CTUD" && words.size() == 5);
      if (counter_shape && !is_ascii_digit(words.back().front())) {
        keep(lower_counter_call(code, pos, "false", context));
      }
      // Every other box the emitter lowers as a statement: an unknown word,
      // a command box with a wrong operand or a malformed expression fails
      // here as it does in a build. The boxes the emitter treats on their
      // own (timers, counters, SET/RST, master control, jumps and their
      // labels) are left to the compile.
      const bool own_shape = is_timer_or_counter_box_code(code) || first == "SET" || first == "RST" ||
                             first == "MCS" || first == "MCSCLR" || is_jump_box_code(code) ||
                             (words.size() == 1 && labels.contains(first));
      if (!own_shape) keep(lower_func_cell(code, pos, sizes, names));
      return;
    }
    case CellKind::OutCoil:
    case CellKind::SetCoil:
    case CellKind::ResetCoil: {
      if (!cell.code) return;
      const std::string& code = *cell.code;
      // Blank code with a pending text means the cell still waits for a symbol to be resolved. The
      // trimmed pending text is reported and the cell is left, so the blank address does not
      // produce a second error. Blank code without pending text goes on to the lowering below.
      if (support::is_blank(code) && cell.pending && !support::is_blank(*cell.pending)) {
        errors.push_back(CompileError::UnresolvedSymbol{std::string(support::trim(*cell.pending)),
                                                        cell.row, cell.col});
        return;
      }
      // A reset coil is tried as a timer, then as a counter, then as a plain output. Each of the
      // first two attempts has three outcomes: an error ends the cell, a value means the reset was
      // handled, and an empty result passes the address on to the next attempt.
      if (cell.type == CellKind::ResetCoil) {
        auto timer_reset = lower_timer_reset(code, "0", sizes, pos);
        if (!keep(timer_reset) || *timer_reset) return;
        auto counter_reset = lower_counter_reset(code, "0", sizes, &counters, pos);
        if (!keep(counter_reset) || *counter_reset) return;
      }
      keep(lower_output_write(code, board, pos, sizes, names));
      return;
    }
    case CellKind::RisingEdge:
    case CellKind::FallingEdge:
      if (cell.code) keep(edge_source_expr(cell, board, sizes, names));
      return;
    case CellKind::ContactA:
    case CellKind::ContactB:
      if (cell.code) {
        ContactContext context{&board, sizes, nullptr, &names};
        keep(lower_contact_cell(cell, context));
      }
      return;
    default:
      return;
  }
}

void compile_and_lower(const Project& p, const Board& loaded, const Board& overlaid,
                       const ArduinoGlobalsReport& globals, std::vector<LadderRungs>& rungs,
                       bool ladder_enabled, DiagnosticList& out) {
  // The whole project once, as a build compiles it, for its outcome alone
  // (the texts that cannot fail are not made). A validation or
  // duplicate-coil error is left out only when an earlier pass has already
  // reported the same message: several of the build's checks (receive
  // buffers, modules against the board, module pins against the memory
  // sizes) have no pass of their own.
  sketch::BuildOptions options;
  // Pass 2 has already listed the duplicate coils one by one, so the build need not look for them
  // again.
  options.check_duplicate_coils = false;
  // Kept on even when the caller has the ladder switched off, so ladder errors still show up. The
  // setup() and loop() errors that this brings along are filtered out by injection_only below.
  options.ladder_enabled = true;
  options.outcome_only = true;
  options.rungs = &rungs;
  auto built = sketch::generate_project_sketch(p, loaded, options, globals);
  // Without the ladder the build injects nothing into the main tab, so the
  // tab's setup() and loop() are the user's business alone.
  const auto injection_only = [&](const CompileError& error) {
    return !ladder_enabled && (error.is<CompileError::SetupNotFound>() || error.is<CompileError::MultipleSetup>() ||
                               error.is<CompileError::LoopNotFound>());
  };
  if (!built && !injection_only(built.error())) {
    CompileError& error = built.error();
    const bool reported_elsewhere =
        (error.is<CompileError::Validation>() || error.is<CompileError::DuplicateCoil>()) &&
        message_reported(out.items(), to_string(error));
    if (!reported_elsewhere) {
      // Position and ladder are taken from the error before it is moved into the list. The ladder
      // named by the error itself wins; the search by position is only the fallback.
      const std::optional<Pos> position = parse_row_location(error);
      const std::optional<std::size_t> ladder = error_ladder_index(error);
      out.compile(std::move(error), ladder ? ladder : attribute_ladder(p.ladders, position), position);
    }
  }

  // Every cell on its own, on the board the emitter sees: the overlaid
  // board with the option-module pins after its own.
  Board board = overlaid;
  // The pins are added to a local copy, so the overlaid board that the later passes read stays
  // without them.
  if (p.modules) {
    for (Pin& pin : module_pins_to_board_pins(resolve_module_pins(*p.modules))) {
      board.pins.push_back(std::move(pin));
    }
  }
  // The sizes come from the loaded board, the same one given to the build above, and not from the
  // copy with the extra pins.
  const AreaSizes sizes = project_area_sizes(p, loaded);
  EmitNames names;
  names.context.aliases = symbol_alias_map(check_symbol_aliases(p.symbols, p.ladders, globals));
  names.context.globals = globals;
  CounterTable counters;
  // The aliases must be filled in before this call, which reads them. If collecting fails, nothing
  // is recorded here and the cells are lowered with an empty counter table.
  if (auto collected = collect_box_functions(p.ladders, names.context.aliases)) {
    counters = std::move(*collected);
  }
  std::vector<CompileError> errors;
  for (const Ladder& ladder : p.ladders) {
    // The jump targets of the ladder: a box holding one of them is a label.
    std::set<std::string, std::less<>> labels;
    // The labels are gathered in a loop of their own because a label box may come before the jump
    // that names it. The set is rebuilt for each ladder, so a jump in one ladder does not turn a
    // box in another into a label. A jump that does not parse adds nothing.
    for (const LadderCell& cell : ladder.cells) {
      if (cell.type != CellKind::Func || !cell.code || !is_jump_box_code(*cell.code)) continue;
      if (auto jump = parse_jump_box(*cell.code)) labels.insert(jump->label);
    }
    for (const LadderCell& cell : ladder.cells) {
      lower_cell(cell, board, sizes, counters, names, p.timer, labels, errors);
    }
  }
  for (CompileError& error : errors) {
    const std::optional<Pos> position = parse_row_location(error);
    // The build returns a single error, and the cell loop usually meets it again. If the build
    // failed at row 4, column 2 and the loop finds that error and another at row 7, column 1, only
    // the second is added. An error without a position is not compared and is kept.
    if (position && repeats_earlier(out.items(), position, compile_error_code(error),
                                    to_string(error))) {
      continue;
    }
    out.compile(std::move(error), attribute_ladder(p.ladders, position), position);
  }
}

}  // namespace

std::string_view severity_text(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

std::string localize_diagnostic(const Diagnostic& diagnostic, support::Language language) {
  // The last branch takes whatever is neither a compile nor a project-file error. The English
  // wording matters beyond display: pass 9 compares it with to_string() of a compile error, so the
  // two must stay in step for repeats to be recognised.
  return std::visit(
      [language](const auto& cause) -> std::string {
        using T = std::decay_t<decltype(cause)>;
        if constexpr (std::is_same_v<T, CompileError>) {
          return localize_compile_error(cause, language);
        } else if constexpr (std::is_same_v<T, ProjectFileError>) {
          return localize_project_file_error(cause, language);
        } else {
          return localize_warning(cause, language);
        }
      },
      diagnostic.cause.value);
}

std::vector<Diagnostic> validate_project_ladders(const Project& project,
                                                 const std::optional<Board>& loaded,
                                                 bool ladder_enabled) {
  // This object must outlive p, which refers into it. From here on the passes read the effective
  // project, not the argument.
  const EffectiveProject effective = with_effective_pin_overrides(project);
  const Project& p = *effective;
  const ArduinoGlobalsReport globals = scan_arduino_globals(p.code);
  std::optional<OverlaidBoard> overlaid;
  // The overlaid board lives in an optional declared outside the condition, so the pointer taken
  // from it stays valid for the whole function. A null pointer means no board was given; passes 5
  // and 9 to 13 are then skipped.
  if (loaded) overlaid.emplace(overlay_board_for_project(p, *loaded));
  const Board* board = overlaid ? &overlaid->get() : nullptr;

  DiagnosticList out;
  // 1
  check_project_rules(p, out);
  // 2
  const SymbolAliasMap coil_aliases = sketch::build_symbol_aliases(p, globals).map;
  // Only the address is reported, without ladder or position. This has to come before pass 9,
  // which checks a duplicate-coil error from the build against these entries.
  for (std::string& address : sketch::collect_duplicate_coils(p, coil_aliases)) {
    out.compile(CompileError::DuplicateCoil{std::move(address)}, std::nullopt, std::nullopt);
  }
  // 3, 4: the rung groups are those of the compile of pass 9 too
  std::vector<LadderRungs> rungs = ladder_rungs_of(p.ladders);
  for (CellError& e : check_dangling_lines(p.ladders)) {
    out.compile(std::move(e.error), e.ladder_index, Pos{e.row, e.col});
  }
  for (CellError& e : check_empty_nodes(rungs)) {
    out.compile(std::move(e.error), e.ladder_index, Pos{e.row, e.col});
  }
  // 5
  if (board) {
    if (auto ok = sketch::check_board_serial_channel(p.monitoring.enabled, p.monitoring.port, *board);
        !ok) {
      out.model(std::move(ok.error()));
    }
  }
  // 6
  for (SymbolConflict& conflict : check_symbol_conflicts(p.symbols, globals)) {
    // A conflict of warning severity names both the symbol and the C name; any other severity
    // becomes an error that names the symbol alone.
    if (conflict.severity == ConflictSeverity::Warning) {
      out.warning(Warning::SymbolShadowsArduinoVar{std::move(conflict.symbol),
                                                   std::move(conflict.c_name)},
                  std::nullopt, std::nullopt);
    } else {
      out.validation(V::SymbolShadowsArduinoName{std::move(conflict.symbol)},
                     kSymbolNameConflictCode);
    }
  }
  // 7
  for (ValidationError& error : sketch::validate_channel_station_ids(p.comm)) {
    out.model(std::move(error));
  }
  // 8
  SilentNoopFindings noops = check_silent_noops(p.ladders, globals.skipped);
  // These warnings carry no cell, whereas the shadowing ones below point to the ladder and cell
  // where they were found.
  for (Warning& w : noops.address_shaped) out.warning(std::move(w), std::nullopt, std::nullopt);
  for (CellWarning& w : noops.address_shadows) {
    out.warning(std::move(w.warning), w.ladder_index, Pos{w.row, w.col});
  }
  if (board) {
    // 9
    compile_and_lower(p, *loaded, *board, globals, rungs, ladder_enabled, out);
    // 10
    for (PinUsageWarning& w : scan_project_pin_usage(p, *board, globals)) {
      out.warning(std::move(w.warning), w.ladder_index, Pos{w.row, w.col});
    }
    // 11
    for (CellWarning& w : check_word_literals(p, *board, globals)) {
      out.warning(std::move(w.warning), w.ladder_index, Pos{w.row, w.col});
    }
    // 12
    if (ladder_enabled) {
      for (Warning& w : check_timer_register_conflicts(p.code, *board)) {
        out.warning(std::move(w), std::nullopt, std::nullopt);
      }
    }
    // 13
    if (ladder_enabled) {
      for (Warning& w : sketch::check_slave_rx_buffers(p.comm, p.serial_buffers, *board)) {
        out.warning(std::move(w), std::nullopt, std::nullopt);
      }
    }
  }
  // 14
  if (ladder_enabled) {
    for (LadderWarning& w : check_ladders_called(p)) {
      out.warning(std::move(w.warning), w.ladder_index, std::nullopt);
    }
  }
  return out.take();
}

int validation_language(const std::optional<std::string_view>& language) {
  return support::language_index(support::language_of_code(language.value_or("")));
}

nlohmann::ordered_json diagnostics_json(const std::vector<Diagnostic>& diagnostics, support::Language language) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Diagnostic& d : diagnostics) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["severity"] = severity_text(d.severity);
    item["message"] = localize_diagnostic(d, language);
    // Missing values are written as explicit nulls, so every item has the same six keys. The tests
    // ask whether the optional is set, not what it holds, so ladder 0 comes out as 0 and not as
    // null.
    const nlohmann::ordered_json null;
    item["ladder_index"] = d.ladder_index ? nlohmann::ordered_json(*d.ladder_index) : null;
    item["row"] = d.position ? nlohmann::ordered_json(d.position->row) : null;
    item["col"] = d.position ? nlohmann::ordered_json(d.position->col) : null;
    item["kind"] = d.kind;
    array.push_back(std::move(item));
  }
  return array;
}

std::optional<Board> load_validation_board(const std::filesystem::path& boards_dir,
                                           const std::optional<std::string_view>& board_id) {
  // A missing id and a board file that fails to load give the same empty result, and the load
  // error is dropped. Passed on to validate_project_ladders, it means a run without the board
  // passes.
  if (!board_id) return std::nullopt;
  auto board = load_board_file(boards_dir, *board_id);
  if (!board) return std::nullopt;
  return std::move(*board);
}

}  // namespace velkac
