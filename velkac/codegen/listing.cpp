// The instruction-list listing of a ladder. Per rung group the shared
// network plan is written with the logic stack (PUSH, MPOP, POP) when the
// rung analysis gives one; otherwise each output's own tree follows the
// previous output's, reusing the current result where it can.
#include <velkac/codegen/listing.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <support/text.hpp>
#include <velkac/codegen/ladder.hpp>
#include "mcs.hpp"
#include <velkac/parser/boxfn.hpp>
#include <velkac/rung/analysis.hpp>
#include <velkac/rung/grouping.hpp>
#include <velkac/rung/il.hpp>
#include <velkac/rung/ladder_rungs.hpp>
#include <velkac/rung/topology.hpp>

namespace velkac {

namespace {

// Both group_outputs and series_row_tree rely on this set. A Reverse cell is left out of it,
// because write_per_output turns it into a NOT line ahead of the outputs of its row.
bool is_output_cell(CellKind kind) {
  return kind == CellKind::OutCoil || kind == CellKind::SetCoil || kind == CellKind::ResetCoil ||
         kind == CellKind::Func;
}

// Tested before lchild or rchild is dereferenced. When the tree handed to write_following_tree
// lacks a child, it is loaded whole.
bool both_children(const BinTree& t) { return t.lchild && t.rchild; }

// ---- Path A: the stack plan -------------------------------------------------

// The plan can be written as it stands: with a stack base, every anchor has
// a single-cell base and a branch.
bool plan_is_writable(const std::vector<OutputPlan>& plan) {
  const bool based = std::any_of(plan.begin(), plan.end(),
                                 [](const OutputPlan& e) { return e.stack_base.has_value(); });
  // Without a stack base the plan goes to write_plain_plan, which handles entries with empty
  // branches itself.
  if (!based) return true;
  // These conditions let write_based_plan dereference stack_base and its cell and take
  // branches.front() of an anchor. One anchor that fails them rejects the whole plan, and
  // write_group falls back to write_per_output.
  return std::all_of(plan.begin(), plan.end(), [](const OutputPlan& e) {
    return !e.split_anchor || (e.stack_base && e.stack_base->node_type == NodeType::Item &&
                               e.stack_base->cell && !e.branches.empty());
  });
}

// An anchor loads its base cell, saves the result with PUSH and adds the rest of its branch.
// Another entry with a branch fetches the saved result and adds its own conditions; one without a
// branch writes just its sink, on the result as it stands. Needs a plan that plan_is_writable has
// accepted.
void write_based_plan(const std::vector<OutputPlan>& plan, const std::set<std::string>* labels, std::string& out) {
  // plan.size() stands for "no such entry", an index the loop never reaches. The last entry that
  // fetches the saved result must be known beforehand, since it writes POP and the ones before it
  // write MPOP: three such entries give MPOP, MPOP, POP.
  std::size_t last = plan.size();
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (!plan[i].split_anchor && !plan[i].branches.empty()) last = i;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const OutputPlan& e = plan[i];
    if (e.split_anchor) {
      emit_il_node(*e.stack_base, IlMode::Load, out);
      out += "PUSH\n";
      const BinTree& branch = e.branches.front();
      // The base cell is already loaded and pushed, so its leaf comes off the front of the branch
      // and is not tested twice. If rest still equals branch, no condition is added after PUSH.
      const BinTree rest = strip_leading_leaf(branch, e.stack_base->cell->row, e.stack_base->cell->col);
      if (!bintree_equal(rest, branch)) {
        // An Or has to be computed as a block of its own and then joined with AND LD. Chained cell
        // by cell onto a result A, the alternatives B and C would give (A and B) or C instead of A
        // and (B or C).
        if (rest.node_type == NodeType::Or) {
          emit_il_node(rest, IlMode::Load, out);
          out += "AND LD\n";
        } else {
          emit_il_node(rest, IlMode::And, out);
        }
      }
    } else if (!e.branches.empty()) {
      out += i == last ? "POP\n" : "MPOP\n";
      const BinTree& branch = e.branches.front();
      if (branch.node_type == NodeType::Or) {
        emit_il_node(branch, IlMode::Load, out);
        out += "AND LD\n";
      } else {
        emit_il_block(branch, true, out);
      }
    }
    emit_listing_output(e.sink, out, labels);
  }
}

void write_plain_plan(const std::vector<OutputPlan>& plan, const std::set<std::string>* labels, std::string& out) {
  // The first pass only counts entries and finds the first and last ones that continue from the
  // anchor, because the need for PUSH must be known when the anchor is written.
  std::size_t anchors = 0, branch_entries = 0;
  std::size_t first = plan.size(), last = plan.size();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].split_anchor) {
      ++anchors;
    } else if (!plan[i].branches.empty()) {
      ++branch_entries;
      if (first == plan.size()) first = i;
      last = i;
    }
  }
  // Saving pays only when one anchor's result is continued more than once. A single following
  // entry just goes on from the current result, without the stack.
  const bool shared = anchors == 1 && branch_entries > 1;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const OutputPlan& e = plan[i];
    // This test stands before the anchor's, since every path below it takes branches.front().
    if (e.branches.empty()) {
      emit_listing_output(e.sink, out, labels);
      continue;
    }
    if (e.split_anchor) {
      emit_il_node(e.branches.front(), IlMode::Load, out);
      if (shared) out += "PUSH\n";
      emit_listing_output(e.sink, out, labels);
      continue;
    }
    // The first entry after the anchor still finds the shared result current, so it fetches
    // nothing. Three such entries therefore start with nothing, MPOP and POP.
    if (shared && i != first) out += i == last ? "POP\n" : "MPOP\n";
    if (e.branches.size() == 1) {
      const BinTree& branch = e.branches.front();
      if (branch.node_type == NodeType::Item) {
        emit_il_node(branch, IlMode::And, out);
      } else if (branch.node_type == NodeType::And) {
        emit_il_block(branch, e.from_leader_input, out);
      } else {
        emit_il_node(branch, IlMode::Load, out);
        out += "AND LD\n";
      }
    } else {
      // Several branches are alternatives in parallel: each one after the first is loaded as its
      // own block and joined with OR LD. The first is and-ed to the current result with
      // from_leader_input, and starts afresh otherwise.
      emit_il_node(e.branches.front(), e.from_leader_input ? IlMode::And : IlMode::Load, out);
      for (std::size_t k = 1; k < e.branches.size(); ++k) {
        emit_il_node(e.branches[k], IlMode::Load, out);
        out += "OR LD\n";
      }
    }
    emit_listing_output(e.sink, out, labels);
  }
}

// ---- Path B: one tree per output ----------------------------------------------

// The lines that turn the current result P into T.
void write_following_tree(const BinTree& t, const BinTree& p, std::string& out) {
  if (t.node_type == NodeType::Or && both_children(t)) {
    // T is "P or R", so P stays as the current result and only R is added: a single cell with one
    // OR, a series as a block with OR LD. If R is itself an Or, T is loaded whole.
    if (bintree_equal(*t.lchild, p)) {
      const BinTree& r = *t.rchild;
      if (r.node_type == NodeType::Item) {
        emit_il_node(r, IlMode::Or, out);
      } else if (r.node_type == NodeType::And) {
        emit_il_node(r, IlMode::Load, out);
        out += "OR LD\n";
      } else {
        emit_il_node(t, IlMode::Load, out);
      }
      return;
    }
    // P may also begin one of the alternatives. With P = A and T = B or (A and C), the lines load
    // C, AND LD, load B, OR LD. The alternative that contains P has to come first, while P is
    // still the current result; the order of an Or does not change its value.
    const std::vector<BinTree> alternatives = flatten_or(t);
    const auto found = std::find_if(alternatives.begin(), alternatives.end(), [&](const BinTree& a) {
      return a.node_type == NodeType::And && both_children(a) && bintree_equal(*a.lchild, p);
    });
    if (found == alternatives.end()) {
      emit_il_node(t, IlMode::Load, out);
      return;
    }
    emit_il_node(*found->rchild, IlMode::Load, out);
    out += "AND LD\n";
    for (auto it = alternatives.begin(); it != alternatives.end(); ++it) {
      if (it == found) continue;
      emit_il_node(*it, IlMode::Load, out);
      out += "OR LD\n";
    }
    return;
  }
  // T is "P and R": a parallel R is joined as a block, a single cell is and-ed directly, and an R
  // that is a series makes T load whole.
  if (t.node_type == NodeType::And && both_children(t) && bintree_equal(*t.lchild, p)) {
    const BinTree& r = *t.rchild;
    if (r.node_type == NodeType::Or) {
      emit_il_node(r, IlMode::Load, out);
      out += "AND LD\n";
    } else if (r.node_type == NodeType::And) {
      emit_il_node(t, IlMode::Load, out);
    } else {
      emit_il_node(r, IlMode::And, out);
    }
    return;
  }
  emit_il_node(t, IlMode::Load, out);
}

// row_pos is an index into group.rows, not the ladder's row number; write_per_output uses it to
// index its Reverse counts. cell points into the group, which must outlive this entry.
struct GroupOutput {
  std::size_t row_pos = 0;
  const LadderCell* cell = nullptr;
};

std::vector<GroupOutput> group_outputs(const RungGroup& group) {
  std::vector<GroupOutput> outputs;
  for (std::size_t i = 0; i < group.rows.size(); ++i)
    for (const LadderCell& c : group.rows[i].cells)
      if (is_output_cell(c.type)) outputs.push_back({i, &c});
  // The order matters beyond the text: write_per_output pairs the k-th output with the k-th tree,
  // so both lists must run by row, then by column.
  std::stable_sort(outputs.begin(), outputs.end(), [](const GroupOutput& a, const GroupOutput& b) {
    return a.row_pos != b.row_pos ? a.row_pos < b.row_pos : a.cell->col < b.cell->col;
  });
  return outputs;
}

void write_per_output(const RungGroup& group, const std::vector<GroupOutput>& outputs,
                      const std::vector<std::optional<BinTree>>& trees,
                      const std::set<std::string>* labels, std::string& out) {
  std::vector<std::size_t> reverses(group.rows.size(), 0);
  for (std::size_t i = 0; i < group.rows.size(); ++i)
    for (const LadderCell& c : group.rows[i].cells)
      if (c.type == CellKind::Reverse) ++reverses[i];
  std::optional<BinTree> previous;
  std::optional<std::size_t> not_row;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    // A list that is too short and an empty entry both mean no tree. The output is then written on
    // the current result, and previous keeps the last tree seen.
    const std::optional<BinTree>* tree = k < trees.size() ? &trees[k] : nullptr;
    const bool present = tree && tree->has_value();
    if (present) {
      const BinTree& t = **tree;
      // The first tree is loaded in full. A tree equal to the previous one adds no line, so
      // consecutive outputs share one result.
      if (!previous) emit_il_node(t, IlMode::Load, out);
      else if (!bintree_equal(t, *previous)) write_following_tree(t, *previous, out);
    }
    const std::size_t rp = outputs[k].row_pos;
    // NOT is written once per row, before its first output, however many Reverse cells the row
    // holds. An empty not_row differs from every index, so row 0 is covered too.
    if (reverses[rp] > 0 && not_row != rp) {
      out += "NOT\n";
      not_row = rp;
    }
    emit_listing_output(*outputs[k].cell, out, labels);
    if (present) previous = **tree;
  }
}

// ---- One row in series ------------------------------------------------------

// The tree of a group that is one row of contacts and wires in adjacent
// columns from the rail up to its only output, the row's last cell, within
// the analysis bounds: its contacts joined by And from left to right, the
// tree the rung analysis gives such a row. Such rows are most rungs, and
// they need no analysis. None for any other group (and for wires alone).
std::optional<BinTree> series_row_tree(const RungGroup& group) {
  if (group.rows.size() != 1 || group.rows.front().row != group.first_row) return std::nullopt;
  const std::vector<LadderCell>& cells = group.rows.front().cells;
  if (cells.size() < 2 || cells.size() > MAX_RUNG_COLUMNS) return std::nullopt;
  if (!is_output_cell(cells.back().type)) return std::nullopt;
  std::optional<BinTree> tree;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const LadderCell& c = cells[i];
    // Requiring column i at index i proves that the row starts at the rail and has neither gaps
    // nor doubled columns. A mismatch is no error here; it leaves the group to the analysis.
    if (c.col != i || c.row != group.first_row || c.link_to_below) return std::nullopt;
    // The output ends the row and a LineH conducts unconditionally, so neither adds a condition.
    if (i + 1 == cells.size() || c.type == CellKind::LineH) continue;
    if (!is_contact_kind(c.type)) return std::nullopt;
    // The tree grows to the left: contacts A, B, C become And(And(A, B), C).
    tree = tree ? make_and_node(std::move(*tree), make_item(c)) : make_item(c);
  }
  return tree;
}

void write_group(LadderRungs& rungs, std::size_t index, std::string_view ladder,
                 const std::set<std::string>* labels, std::string& out) {
  const RungGroup& group = rungs.groups()[index];
  const std::vector<GroupOutput> outputs = group_outputs(group);
  if (std::optional<BinTree> series = series_row_tree(group)) {
    std::vector<std::optional<BinTree>> trees;
    trees.push_back(std::move(series));
    write_per_output(group, outputs, trees, labels, out);
    return;
  }
  const bool set_or_reset = std::any_of(outputs.begin(), outputs.end(), [](const GroupOutput& o) {
    return o.cell->type == CellKind::SetCoil || o.cell->type == CellKind::ResetCoil;
  });
  const auto& analysis = rungs.analysis(index, ladder);
  if (!analysis) {
    // A rung the analysis refuses (the build reports it): its outputs
    // without conditions, after a note.
    out += "; ";
    out += rung_error_code(analysis.error());
    out += '\n';
    for (const GroupOutput& o : outputs) emit_listing_output(*o.cell, out, labels);
    return;
  }
  // A single output has nothing to share. A group with a set or reset coil is also written output
  // by output, even when the analysis offers a plan.
  if (outputs.size() >= 2 && !set_or_reset) {
    const std::optional<std::vector<OutputPlan>>& plan = analysis->plan;
    if (plan && plan_is_writable(*plan)) {
      const bool based = std::any_of(plan->begin(), plan->end(),
                                     [](const OutputPlan& e) { return e.stack_base.has_value(); });
      if (based) write_based_plan(*plan, labels, out);
      else write_plain_plan(*plan, labels, out);
      return;
    }
  }
  write_per_output(group, outputs, rungs.trees(index), labels, out);
}

}  // namespace

// The label test comes first, so a Func text that is a jump target becomes LBL whatever else it
// could be read as. A null labels turns that test off. Cells that match no special form end in
// emit_il_coil.
void emit_listing_output(const LadderCell& cell, std::string& out, const std::set<std::string>* labels) {
  if (cell.type == CellKind::Func && cell.code) {
    const std::string_view text = support::trim(*cell.code);
    if (labels && labels->contains(std::string(text))) {
      out += "LBL ";
      out += text;
      out += '\n';
      return;
    }
    const std::string_view word = first_code_word(text);
    if (!word.empty()) {
      if (word == "MCS" || word == "MCSCLR") {
        const std::vector<std::string_view> words = code_words(text);
        // "MCS 2" is listed as "MCS 2" and "MCSCLR 2" as "MCR 2". With another number of words the
        // cell falls through to the tests below. The level's range is not checked here;
        // classify_mcs_rung does that.
        if (words.size() == 2) {
          out += word == "MCS" ? "MCS " : "MCR ";
          out += words[1];
          out += '\n';
          return;
        }
      }
      if (is_timer_or_counter_box_code(text) || is_jump_box_code(text) || word == "SET" ||
          word == "RST") {
        out += "FUNC ";
        out += text;
        out += '\n';
        return;
      }
    }
  }
  emit_il_coil(cell, out);
}

void render_ladder_il(const Ladder& ladder, std::string& out) {
  LadderRungs rungs(ladder.cells);
  render_ladder_il(ladder, rungs, out);
}

// rungs must have been built from this ladder's cells, since the cells are read through it alone;
// ladder supplies just the name. Passing it in lets a caller reuse its groups and analyses.
void render_ladder_il(const Ladder& ladder, LadderRungs& rungs, std::string& out) {
  out += "; Ladder: ";
  out += ladder.name;
  out += '\n';
  const std::vector<RungGroup>& groups = rungs.groups();
  if (groups.empty()) {
    out += "; (empty)\n";
    return;
  }
  // The targets of the ladder's jumps: a Func cell naming one is a label.
  std::set<std::string> labels;
  // All groups are searched before the first one is written, because a label can stand above its
  // jump as well as below. A group whose jump box does not parse adds no labels, and the listing
  // goes on.
  for (const RungGroup& group : groups) {
    if (auto jumps = collect_rung_jumps(group)) {
      for (const JumpAt& j : *jumps) labels.insert(j.jump.label);
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) write_group(rungs, i, ladder.name, &labels, out);
}

std::string render_ladder_il(const Ladder& ladder) {
  std::string out;
  render_ladder_il(ladder, out);
  return out;
}

}  // namespace velkac
