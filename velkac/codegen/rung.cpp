// Rung groups to statements: one row as a series circuit, several rows
// through the trees of the rung analysis.
#include <algorithm>

#include <fmt/format.h>

#include <support/text.hpp>
#include <velkac/codegen/ladder.hpp>
#include <velkac/rung/analysis.hpp>

#include "internal.hpp"
#include "mcs.hpp"
#include "outputs.hpp"

namespace velkac {

using namespace cg;

namespace {

// Plain and edge contacts alike. These cells form a row's series condition, and in conducts() they
// also count as closed wire.
bool is_contact(CellKind k) {
  return k == CellKind::ContactA || k == CellKind::ContactB || k == CellKind::RisingEdge ||
         k == CellKind::FallingEdge;
}
// Func is not among them, so code that looks for outputs tests for CellKind::Func next to this.
bool is_coil(CellKind k) {
  return k == CellKind::OutCoil || k == CellKind::SetCoil || k == CellKind::ResetCoil;
}

CompileError func_at(const LadderCell& cell, std::string message) {
  return func_error(pos_of(cell), std::move(message));
}

// The Reverse cells of a row: an error at the second one, else whether
// there is exactly one.
CgResult<bool> reverse_flag(const std::vector<LadderCell>& cells) {
  int count = 0;
  for (const LadderCell& c : cells) {
    if (c.type != CellKind::Reverse) continue;
    if (++count == 2)
      return std::unexpected(expr_error("multiple Reverse cells in one rung are ambiguous", pos_of(c)));
  }
  return count == 1;
}

// Keeps the order of the cells and drops wires and Reverse cells. The column test is strict: in
// `A:M1 O:M3 A:M4 O:M5` the coil at column 1 gets M1 alone.
std::vector<LadderCell> contacts_left_of(const std::vector<LadderCell>& cells, std::uint32_t col) {
  std::vector<LadderCell> out;
  for (const LadderCell& c : cells)
    if (is_contact(c.type) && c.col < col) out.push_back(c);
  return out;
}

// The statement of a ResetCoil: timer reset, counter reset, or bit clear.
CgResult<std::string> reset_statement(const LadderCell& cell, const CondText& condition,
                                      const RungEmitContext& ctx) {
  const std::string code = cell.code.value_or(std::string());
  const std::string gated = gate_condition(condition.text, ctx.mcs_gate);
  // This lowering and the counter one below have three results: an error, a statement, or an empty
  // optional, which means the code names no such target and the next kind is tried.
  auto timer = lower_timer_reset(code, gated, ctx.contact.sizes, pos_of(cell));
  if (!timer) return std::unexpected(timer.error());
  if (*timer) return **timer;
  auto counter = lower_counter_reset(code, gated, ctx.contact.sizes, ctx.counters, pos_of(cell));
  if (!counter) return std::unexpected(counter.error());
  if (*counter) return **counter;
  // The condition and the gate go in separately here, since lower_coil joins them; passing `gated`
  // would apply the gate twice.
  return lower_coil(cell, condition, ctx.mcs_gate, ctx);
}

CgResult<std::string> box_statement(const LadderCell& cell, const std::string& code,
                                    const std::string& input, const RungEmitContext& ctx) {
  // The caller must have checked is_timer_or_counter_box_code() and gated the input: what is not a
  // counter box is taken for a timer.
  if (is_counter_box_code(code)) return lower_counter_call(code, pos_of(cell), input, ctx);
  return lower_timer_call(code, pos_of(cell), input, ctx);
}

// Expects a code that starts with SET or RST, because a first word other than SET is written as a
// reset. The condition must come in ungated, as the gate is added here.
CgResult<std::string> set_reset_statement(const LadderCell& cell, const std::string& code,
                                          const std::string& condition, const RungEmitContext& ctx) {
  auto target = lower_set_reset_box(code, pos_of(cell), ctx);
  if (!target) return std::unexpected(target.error());
  const bool set = first_word(code) == "SET";
  return "if (" + gate_condition(condition, ctx.mcs_gate) + ") { " +
         render_set_reset_write(*target, set) + " }";
}

// None cells, coils and Func cells break the path, so an output behind another output on the same
// row is not connected through it.
bool conducts(CellKind k) {
  return is_contact(k) || k == CellKind::LineH || k == CellKind::LineV || k == CellKind::Reverse;
}

// The path for a group of one row, which needs no rung analysis: the condition is the contacts
// joined in series. Without a Func the first coil is the output. With one, a coil beside it or a
// second Func is refused, and the Func becomes a set or reset, a box call or a plain statement.
CgResult<std::string> emit_rung(const std::vector<LadderCell>& cells, std::uint32_t row,
                                const RungEmitContext& ctx) {
  auto reverse = reverse_flag(cells);
  if (!reverse) return std::unexpected(reverse.error());
  const bool r = *reverse;
  std::vector<const LadderCell*> funcs;
  const LadderCell* coil = nullptr;
  for (const LadderCell& c : cells) {
    if (c.type == CellKind::Func) funcs.push_back(&c);
    if (is_coil(c.type) && !coil) coil = &c;
  }
  if (funcs.empty()) {
    // There is no output cell to point at, so the error takes column 0 of the row.
    if (!coil) return std::unexpected(expr_error("rung has no OutCoil", Pos{row, 0}));
    if (!coil->code) return std::unexpected(expr_error("coil cell missing code", pos_of(*coil)));
    auto series = contacts_left_of(cells, coil->col);
    // Comes before the path check, so a coil with neither contacts nor a closed path is reported
    // for its missing contacts.
    if (series.empty()) return std::unexpected(expr_error("coil has no source contact", pos_of(*coil)));
    if (auto closed = check_row_closed(cells, pos_of(*coil)); !closed) return std::unexpected(closed.error());
    auto joined = join_series_contacts(series, ctx.contact);
    if (!joined) return std::unexpected(joined.error());
    // An inverted text is a boolean whatever the join gave. The flag matters to lower_coil: `M[1]`
    // is stored as it is, `!M[1]` as `!M[1] ? HIGH : LOW`.
    CondText condition = r ? CondText{invert_condition(joined->text), true} : *joined;
    if (coil->type == CellKind::ResetCoil) return reset_statement(*coil, condition, ctx);
    return lower_coil(*coil, condition, ctx.mcs_gate, ctx);
  }
  if (coil)
    return std::unexpected(func_at(
        *funcs.front(), "coil and Func in the same branch is not supported in phase 1 (assignments only)"));
  if (funcs.size() >= 2)
    return std::unexpected(func_at(*funcs[1], "multiple Func cells in one branch are not supported in phase 1"));
  const LadderCell& func = *funcs.front();
  if (!func.code) return std::unexpected(func_at(func, "Func cell missing code"));
  const std::string& code = *func.code;
  const std::string_view word = first_word(code);
  auto series = contacts_left_of(cells, func.col);
  // Without contacts no path is checked: a Func alone on its row or behind bare wire is allowed.
  if (!series.empty())
    if (auto closed = check_row_closed(cells, pos_of(func)); !closed) return std::unexpected(closed.error());
  // Evaluated late, so that for SET, RST and plain statements an error in the Func's code is
  // reported before one in its contacts. With no contacts the condition is a constant, which
  // Reverse turns from `true` to `false`.
  auto row_condition = [&]() -> CgResult<std::string> {
    if (series.empty()) return std::string(r ? "false" : "true");
    auto joined = join_series_contacts(series, ctx.contact);
    if (!joined) return std::unexpected(joined.error());
    return r ? invert_condition(joined->text) : joined->text;
  };
  if (word == "SET" || word == "RST") {
    auto target = lower_set_reset_box(code, pos_of(func), ctx);
    if (!target) return std::unexpected(target.error());
    auto condition = row_condition();
    if (!condition) return std::unexpected(condition.error());
    return "if (" + gate_condition(*condition, ctx.mcs_gate) + ") { " +
           render_set_reset_write(*target, word == "SET") + " }";
  }
  // A box takes its condition as an argument and does not stand inside an `if`, so it is called
  // with a false input too: `A:M1 F:TON_T0_100` gives `ladder_ton(0, M[1], 100);`.
  if (is_timer_or_counter_box_code(code)) {
    auto condition = row_condition();
    if (!condition) return std::unexpected(condition.error());
    return box_statement(func, code, gate_condition(*condition, ctx.mcs_gate), ctx);
  }
  auto statement = lower_func_cell(code, pos_of(func), ctx.contact.sizes, *ctx.contact.names);
  if (!statement) return statement;
  if (!series.empty()) {
    auto condition = row_condition();
    if (!condition) return std::unexpected(condition.error());
    return "if (" + gate_condition(*condition, ctx.mcs_gate) + ") { " + *statement + " }";
  }
  // A rung without contacts is true, so its inverse never runs and the gate can be left out.
  if (r) return "if (false) { " + *statement + " }";
  if (ctx.mcs_gate) return "if (" + *ctx.mcs_gate + ") { " + *statement + " }";
  return *statement;
}

CompileError rung_compile_error(const RungError& error) {
  return CompileError::Rung{error};
}

// The tree of every sink: the trees of the analysis, or trees made here.
struct ChosenTrees {
  std::vector<std::optional<BinTree>> made;
  // Not owned: points into the ladder's rungs, which must outlive this object. Null means that
  // `made` holds the trees.
  const std::vector<std::optional<BinTree>>* kept = nullptr;
  // The reference may lead into this object, so the object must outlive it; emit_rung_group holds
  // it through its whole loop.
  const std::vector<std::optional<BinTree>>& trees() const { return kept ? *kept : made; }
};

// One tree per sink, from the plan when it is usable, else per sink; the
// trees and the plan come from one analysis of the rung, kept in the
// ladder's rungs when the context has them.
CgResult<ChosenTrees> choose_trees(const RungGroup& group, const RungEmitContext& ctx) {
  // Stores the analysis made here when the context has no rungs, for as long as the references
  // below need it.
  std::optional<std::expected<RungAnalysis, RungError>> own;
  const std::expected<RungAnalysis, RungError>& analysis =
      ctx.rungs ? ctx.rungs->analysis(ctx.group_index, ctx.ladder, ctx.ladder_index)
                : own.emplace(analyse_rung(group, ctx.ladder, ctx.ladder_index));
  if (!analysis) return std::unexpected(rung_compile_error(analysis.error()));
  // the trees per sink are made only where the plan does not serve
  auto per_sink = [&]() -> ChosenTrees {
    if (ctx.rungs) return ChosenTrees{{}, &ctx.rungs->trees(ctx.group_index)};
    return ChosenTrees{analysis->trees(), nullptr};
  };
  auto made = [](std::vector<std::optional<BinTree>> trees) { return ChosenTrees{std::move(trees), nullptr}; };
  // A result built from the plan must come to this many trees, as emit_rung_group matches trees to
  // sinks by position.
  const std::size_t sink_count = analysis->output_count();
  if (!analysis->plan) return per_sink();
  const std::vector<OutputPlan>& entries = *analysis->plan;
  std::size_t anchors = 0;
  const OutputPlan* anchor = nullptr;
  for (const OutputPlan& e : entries)
    if (e.split_anchor) {
      ++anchors;
      anchor = &e;
    }
  // The plan serves only with exactly one split anchor; none or several send the whole group to
  // the trees per sink.
  if (anchors != 1) return per_sink();
  bool every_has_branch = true;
  for (const OutputPlan& e : entries)
    if (!e.split_anchor && e.branches.empty()) every_has_branch = false;
  // First form: the anchor has a common base. Its own tree is its first branch as it stands, and
  // another output gets the base ANDed before its single branch: base M0 with branch M1 gives M0
  // && M1. The trees follow the order of the plan, which therefore has to be the row and column
  // order of the sinks.
  if (every_has_branch && anchor->stack_base && !anchor->branches.empty()) {
    if (entries.size() != sink_count) return per_sink();
    for (const OutputPlan& e : entries)
      if (!e.split_anchor && e.branches.size() != 1) return per_sink();
    std::vector<std::optional<BinTree>> trees;
    for (const OutputPlan& e : entries) {
      if (e.split_anchor) trees.emplace_back(e.branches.front());
      else trees.emplace_back(make_and_node(*anchor->stack_base, e.branches.front()));
    }
    return made(std::move(trees));
  }
  if (entries.empty()) return per_sink();
  // the entry of every output
  std::vector<std::size_t> chosen;
  // Second form: an output cell needs a plan entry at its row and column with a full tree, and one
  // output without it drops the plan for the whole group. The walk follows the cells and not the
  // plan, so the trees come out in cell order.
  for (const RungRow& row : group.rows)
    for (const LadderCell& c : row.cells) {
      if (!is_coil(c.type) && c.type != CellKind::Func) continue;
      auto it = std::find_if(entries.begin(), entries.end(), [&](const OutputPlan& e) {
        return e.sink.row == c.row && e.sink.col == c.col;
      });
      if (it == entries.end() || !it->full_tree) return per_sink();
      chosen.push_back(static_cast<std::size_t>(it - entries.begin()));
    }
  if (chosen.size() != sink_count) return per_sink();
  std::vector<std::optional<BinTree>> trees;
  trees.reserve(chosen.size());
  for (std::size_t i : chosen) trees.emplace_back(*entries[i].full_tree);
  return made(std::move(trees));
}

}  // namespace

namespace cg {

// Passes only if conducting cells fill the columns from 0 up to the output. With wire at columns
// 0, 1 and 3 and the output at 4, `next` stops at 2 and the error names column 2. An output at
// column 0 passes at once.
CgResult<void> check_row_closed(const std::vector<LadderCell>& cells, Pos output) {
  // The first cell at each column counts, as in the rung analysis.
  std::vector<std::pair<std::uint32_t, bool>> columns;
  for (const LadderCell& c : cells)
    if (c.col < output.col) columns.emplace_back(c.col, conducts(c.type));
  // Stable, so that of two cells at one column the first in the row stays first.
  std::stable_sort(columns.begin(), columns.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint32_t next = 0;
  for (const auto& [col, closed] : columns) {
    // A further cell at a column already passed; it can neither open nor close the path.
    if (col < next) continue;
    if (col > next || !closed) break;
    ++next;
  }
  if (next == output.col) return {};
  return std::unexpected(expr_error(
      fmt::format("rung is open at column {}: the output is not connected to the left rail", next), output));
}

}  // namespace cg

// With several rows the outputs are taken from top to bottom and left to right, and the tree of
// each is rendered, inverted if its row has a Reverse, and gated. The first error ends the group
// without partial text.
CgResult<std::string> emit_rung_group(const RungGroup& group, const RungEmitContext& ctx) {
  if (group.rows.size() == 1)
    return emit_rung(group.rows.front().cells, group.rows.front().row, ctx);
  struct Sink {
    // An index into group.rows, and so into the reverse counts, not the row number in the ladder.
    std::size_t row_pos;
    const LadderCell* cell;
  };
  std::vector<Sink> sinks;
  std::vector<int> reverses(group.rows.size(), 0);
  // Kept because the error is raised later, when an output of that row is reached.
  std::vector<const LadderCell*> second_reverse(group.rows.size(), nullptr);
  for (std::size_t i = 0; i < group.rows.size(); ++i)
    for (const LadderCell& c : group.rows[i].cells) {
      if (is_coil(c.type) || c.type == CellKind::Func) sinks.push_back({i, &c});
      if (c.type == CellKind::Reverse && ++reverses[i] == 2) second_reverse[i] = &c;
    }
  std::stable_sort(sinks.begin(), sinks.end(), [](const Sink& a, const Sink& b) {
    return a.row_pos != b.row_pos ? a.row_pos < b.row_pos : a.cell->col < b.cell->col;
  });
  if (sinks.empty()) return std::unexpected(expr_error("rung group has no OutCoil", Pos{group.first_row, 0}));
  auto chosen = choose_trees(group, ctx);
  if (!chosen) return std::unexpected(chosen.error());
  const std::vector<std::optional<BinTree>>& trees = chosen->trees();

  std::vector<std::string> out;
  // Neighbouring plain Func statements with the same gated condition gather here and share one
  // `if`. No value means that no block is open.
  std::optional<std::string> pending_cond;
  std::vector<std::string> pending;
  auto flush = [&]() {
    if (!pending_cond) return;
    std::string joined;
    for (const std::string& s : pending) joined += (joined.empty() ? "" : " ") + s;
    out.push_back("if (" + *pending_cond + ") { " + joined + " }");
    pending_cond.reset();
    pending.clear();
  };
  for (std::size_t k = 0; k < sinks.size(); ++k) {
    const LadderCell& sink = *sinks[k].cell;
    const std::size_t rp = sinks[k].row_pos;
    if (reverses[rp] >= 2)
      return std::unexpected(expr_error("multiple Reverse cells in one rung are ambiguous", pos_of(*second_reverse[rp])));
    if (!sink.code) return std::unexpected(expr_error("coil cell missing code", pos_of(sink)));
    // A missing entry and an empty optional mean the same: no contact leads to this output.
    const std::optional<BinTree>* tree = k < trees.size() ? &trees[k] : nullptr;
    if (!tree || !*tree)
      return std::unexpected(expr_error("coil has no source contact (wire-only branches not allowed)", pos_of(sink)));
    auto rendered = bintree_to_condition(**tree, ctx.contact);
    if (!rendered) return std::unexpected(rendered.error());
    // A bare value gets its comparison here, so linked rows give `M[0] != 0 ? HIGH : LOW` where a
    // single row would store `M[0]` itself.
    std::string text = rendered->is_bool ? rendered->text : rendered->text + " != 0";
    // `M[0] != 0` becomes `!M[0] != 0`, which C reads as `(!M[0]) != 0`, so the result is still
    // the inverse.
    if (reverses[rp] == 1) text = invert_condition(text);
    const CondText condition{text, true};
    // For boxes and plain statements, which take a finished condition. Coils, SET, RST and jumps
    // get `text` and the gate apart.
    const std::string gated = gate_condition(text, ctx.mcs_gate);
    const std::string& code = *sink.code;
    const std::string_view word = first_word(code);
    CgResult<std::string> statement = std::string();
    if (sink.type == CellKind::OutCoil || sink.type == CellKind::SetCoil) {
      statement = lower_coil(sink, condition, ctx.mcs_gate, ctx);
    } else if (sink.type == CellKind::ResetCoil) {
      statement = reset_statement(sink, condition, ctx);
    } else if (word == "MCS" || word == "MCSCLR") {
      return std::unexpected(func_at(
          sink, fmt::format("`{}` must sit in a rung of its own (no parallel branch). It is not a sink for "
                            "its own rung — it is a section gate over the *following rungs*, so inside a "
                            "parallel branch it is undefined whether the coils on the neighbouring "
                            "branches of the same group are inside or outside that section",
                            word)));
    } else if (word == "JMP" || word == "JMPN") {
      auto jump = parse_jump_box(code);
      if (!jump) return std::unexpected(locate_box_error(jump.error(), pos_of(sink)));
      statement = format_jump_statement(*jump, text, ctx.mcs_gate);
    } else if (word == "SET" || word == "RST") {
      statement = set_reset_statement(sink, code, text, ctx);
    } else if (is_timer_or_counter_box_code(code)) {
      statement = box_statement(sink, code, gated, ctx);
    } else {
      auto s = lower_func_cell(code, pos_of(sink), ctx.contact.sizes, *ctx.contact.names);
      if (!s) return std::unexpected(s.error());
      // Compared as text, after gating. The shared block tests its condition once, ahead of its
      // first statement.
      if (pending_cond && *pending_cond == gated) {
        pending.push_back(*s);
      } else {
        flush();
        pending_cond = gated;
        pending.push_back(*s);
      }
      // Skips the flush below, which would close the block just opened or extended.
      continue;
    }
    if (!statement) return std::unexpected(statement.error());
    // Writes the open block first, so that the statements keep the order of the outputs.
    flush();
    out.push_back(*statement);
  }
  flush();
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) joined += (i ? "\n    " : "") + out[i];
  return joined;
}

}  // namespace velkac
