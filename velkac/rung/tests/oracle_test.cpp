// Random rung grids against an electrical oracle: for every assignment of
// contact values, an output's tree must be true exactly when a flood over
// the drawn grid carries power from the left rail to the output's left edge,
// power passing contacts from left to right only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include <velkac/rung/analysis.hpp>
#include <velkac/rung/il.hpp>
#include <velkac/rung/topology.hpp>

namespace {

using namespace velkac;

// The drawn grid as nets of terminals (two per position) and contacts
// between them. Wires, vertical links and the left rail join terminals into
// nets; a contact passes power from the net of its left terminal to the net
// of its right terminal only, and an output passes none. Built from the raw
// cells, independent of the analysis code.
class Circuit {
 public:
  // Numbers the contacts row by row, left to right, while joining wired terminals. That number is
  // the contact's bit in every mask and its index in pass_. Needs last_row >= first_row, and cells
  // inside the given bounds.
  Circuit(const std::vector<LadderCell>& cells, std::uint32_t first_row, std::uint32_t last_row,
          std::uint32_t last_col)
      : first_(first_row), width_(last_col + 1), rows_(last_row - first_row + 1) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, const LadderCell*> at;
    // emplace keeps the first cell of a position; a later one at the same row and column is
    // ignored.
    for (const LadderCell& c : cells) at.emplace(std::make_pair(c.row, c.col), &c);
    // Each terminal starts as its own net: 2 rows of 3 columns give 12 terminals.
    root_.resize(2 * width_ * rows_);
    for (std::size_t i = 0; i < root_.size(); ++i) root_[i] = i;
    std::vector<std::pair<std::size_t, std::size_t>> contacts;
    for (std::uint32_t r = first_row; r <= last_row; ++r)
      for (std::uint32_t c = 0; c <= last_col; ++c) {
        auto it = at.find({r, c});
        const LadderCell* cell = it == at.end() ? nullptr : it->second;
        if (cell) {
          // None cells, outputs and empty positions are left out here, so their left and right
          // terminals stay apart and power cannot cross them.
          if (cell->type == CellKind::LineH || cell->type == CellKind::LineV || cell->type == CellKind::Reverse)
            join(left(r, c), right(r, c));
          if (is_contact_kind(cell->type)) {
            // The size is read before the insertion, so the first contact gets 0, matching the
            // place its terminals take in the vector on the next line.
            contact_.emplace(std::make_pair(r, c), static_cast<int>(contact_.size()));
            contacts.push_back({left(r, c), right(r, c)});
          }
          // A link ties the right edges of two rows together. The lower position need not hold a
          // cell, since its terminals exist anyway; the row check keeps the index inside root_ on
          // the last row.
          if (cell->link_to_below && r < last_row) join(right(r, c), right(r + 1, c));
        }
        // The right edge of one position is the left edge of the next, drawn or not.
        if (c < last_col) join(right(r, c), left(r, c + 1));
        // The left edges of column 0 in all rows form the rail, which therefore contains terminal
        // 0.
        if (c == 0) join(left(first_row, 0), left(r, 0));
      }
    // Roots are looked up only after the last join; a root taken earlier could have been merged
    // into a smaller one since, and the contact would then name a stale net.
    for (auto [l, rt] : contacts) pass_.push_back({find(l), find(rt)});
  }
  int contact_index(std::uint32_t r, std::uint32_t c) const { return contact_.at({r, c}); }
  std::size_t contacts() const { return contact_.size(); }

  // Powered terminals for the closed contacts in `mask`: the rail's net,
  // and the right net of every closed contact whose left net is powered,
  // until nothing changes.
  std::vector<char> flood(std::uint64_t mask) const {
    // Indexed by terminal number, but only the entries of net roots carry meaning until the copy
    // at the end.
    std::vector<char> net(root_.size(), 0);
    net[find(0)] = 1;
    // Contacts are stored in grid order, not in power order, so one pass may miss a contact fed by
    // a later one through a link. Each repeated pass follows at least one newly powered net and no
    // net is ever cleared, so the loop ends.
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t k = 0; k < pass_.size(); ++k)
        if (((mask >> k) & 1) && net[pass_[k].first] && !net[pass_[k].second]) {
          net[pass_[k].second] = 1;
          changed = true;
        }
    }
    std::vector<char> terminal(root_.size());
    for (std::size_t i = 0; i < root_.size(); ++i) terminal[i] = net[find(i)];
    return terminal;
  }
  // With first row 4 and width 3, row 5 column 1 gives 2 * (1 * 3 + 1) = 8 for the left terminal
  // and 9 for the right one.
  std::size_t left(std::uint32_t r, std::uint32_t c) const { return 2 * ((r - first_) * width_ + c); }
  std::size_t right(std::uint32_t r, std::uint32_t c) const { return left(r, c) + 1; }

 private:
  // Follows parents without shortening the path, which lets the const flood use it.
  std::size_t find(std::size_t a) const {
    while (root_[a] != a) a = root_[a];
    return a;
  }
  // The smaller root becomes the parent, so parents only ever point to lower numbers and find
  // cannot loop. Terminal 0 also stays the root of the rail's net.
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) root_[std::max(a, b)] = std::min(a, b);
  }

  std::uint32_t first_;
  std::size_t width_, rows_;
  std::vector<std::size_t> root_;
  std::vector<std::pair<std::size_t, std::size_t>> pass_;  // left and right net of every contact
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> contact_;
};

bool eval(const BinTree& t, const Circuit& circuit, std::uint64_t mask) {
  switch (t.node_type) {
    // A set bit means the contact is closed, whatever its kind, so a ContactB is not inverted
    // here. A leaf that is not a contact of this circuit makes at() throw.
    case NodeType::Item: return (mask >> circuit.contact_index(t.cell->row, t.cell->col)) & 1;
    case NodeType::And: return eval(*t.lchild, circuit, mask) && eval(*t.rchild, circuit, mask);
    case NodeType::Or: return eval(*t.lchild, circuit, mask) || eval(*t.rchild, circuit, mask);
  }
  return false;
}

// Instruction-list lines read back as operations: LD pushes the current
// result, AND LD and OR LD combine with the pushed one.
struct IlOp {
  enum Kind { Load, And, Or, AndLd, OrLd } kind;
  // Stays -1 for AND LD and OR LD, which take no operand.
  int contact = -1;
};

// Expects a newline after every line and a contact on every line other than AND LD and OR LD; an
// unknown operand throws in at(). "LDN X0_1" splits into LDN and X0_1.
std::vector<IlOp> parse_il(const std::string& il, const std::map<std::string, int>& contact_of) {
  std::vector<IlOp> ops;
  std::size_t pos = 0;
  while (pos < il.size()) {
    const std::size_t nl = il.find('\n', pos);
    const std::string line = il.substr(pos, nl - pos);
    pos = nl + 1;
    // These two must be tested first, or "AND LD" would be read as an AND with an operand named
    // LD.
    if (line == "AND LD" || line == "OR LD") {
      ops.push_back({line == "AND LD" ? IlOp::AndLd : IlOp::OrLd});
      continue;
    }
    const std::size_t sp = line.find(' ');
    const std::string m = line.substr(0, sp);
    const int contact = contact_of.at(line.substr(sp + 1));
    // Matching by prefix folds LDN, LDP and ANDN into the plain operations, since the mask already
    // says whether the contact is closed. What starts with neither LD nor AND is taken as an OR.
    ops.push_back({m.starts_with("LD") ? IlOp::Load : m.starts_with("AND") ? IlOp::And : IlOp::Or, contact});
  }
  return ops;
}

// For LD A, LD B, OR C, AND LD: the first load pushes the initial false, the second pushes A, the
// accumulator becomes B or C, and AND LD pops A and combines. The initial false stays on the stack
// unused.
bool run_il(const std::vector<IlOp>& ops, std::uint64_t mask) {
  std::vector<bool> stack;
  bool acc = false;
  for (const IlOp& op : ops) {
    const bool v = op.contact >= 0 && ((mask >> op.contact) & 1);
    switch (op.kind) {
      case IlOp::Load: stack.push_back(acc); acc = v; break;
      case IlOp::And: acc = acc && v; break;
      case IlOp::Or: acc = acc || v; break;
      case IlOp::AndLd: acc = stack.back() && acc; stack.pop_back(); break;
      case IlOp::OrLd: acc = stack.back() || acc; stack.pop_back(); break;
    }
  }
  return acc;
}

struct Generator {
  std::mt19937_64 rng;
  explicit Generator(std::uint64_t seed) : rng(seed) {}
  // Gives 0 to n - 1; n must not be zero.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }

  // Draws 1 to 4 rows and 2 to 7 columns. Codes contain row and column, so they are unique in a
  // grid, and check_grid can map operand texts back to contacts.
  std::vector<LadderCell> grid() {
    const std::uint32_t rows = 1 + pick(4);
    const std::uint32_t cols = 2 + pick(6);
    std::vector<LadderCell> cells;
    int contacts = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < cols; ++c) {
        const std::uint32_t roll = pick(100);
        LadderCell cell{r, c, CellKind::None, std::nullopt, std::nullopt, pick(100) < 35};
        const bool last = c + 1 == cols;
        // In the last column a roll below 60 gives an output, so the contact branch is never
        // reached there. Elsewhere rolls 0 to 7 give an output and 8 to 54 a contact, until 11
        // contacts are placed; after that those rolls fall through to LineH. The cap limits a
        // group to 2^11 = 2048 masks.
        if (last ? roll < 60 : roll < 8) {
          const CellKind outs[] = {CellKind::OutCoil, CellKind::OutCoil, CellKind::Func, CellKind::SetCoil};
          cell.type = outs[pick(4)];
          cell.code = "Y" + std::to_string(r) + "_" + std::to_string(c);
        } else if (roll < 55 && contacts < 11) {
          const CellKind ks[] = {CellKind::ContactA, CellKind::ContactA, CellKind::ContactB, CellKind::RisingEdge};
          cell.type = ks[pick(4)];
          cell.code = "X" + std::to_string(r) + "_" + std::to_string(c);
          ++contacts;
        } else if (roll < 80) {
          cell.type = CellKind::LineH;
        } else if (roll < 83) {
          cell.type = CellKind::Reverse;
        } else if (roll < 86) {
          cell.type = CellKind::None;
        } else {
          // A link needs a cell to carry it, so an otherwise empty position becomes a linked None
          // cell.
          if (!cell.link_to_below) continue;  // empty position
          cell.type = CellKind::None;
        }
        cells.push_back(std::move(cell));
      }
    }
    return cells;
  }
};

// Two plans are compared through this text, so a field left out of it would not be compared.
std::string plan_text(const std::optional<std::vector<OutputPlan>>& plan) {
  if (!plan) return "none";
  std::string out;
  auto opt = [](const std::optional<BinTree>& t) { return t ? tree_text(*t) : std::string("-"); };
  for (const OutputPlan& p : *plan) {
    out += std::to_string(p.sink.row) + ":" + std::to_string(p.sink.col) + " " + opt(p.stack_base) + " " +
           opt(p.full_tree) + " " + std::to_string(p.split_anchor) + std::to_string(p.from_leader_input);
    for (const BinTree& b : p.branches) out += " [" + tree_text(b) + "]";
    out += "\n";
  }
  return out;
}

// Trees that differ from the construction's own (replaced by the wiring's),
// split by groups with one output (the construction can use the whole-rung
// reduction) and with several; plans that the construction gives and the
// check refuses.
struct Stats {
  std::size_t grids = 0, outputs = 0, trees = 0, plans = 0, replaced = 0;
  std::size_t single_trees = 0, single_replaced = 0, refused_plans = 0;
};

// The ASSERT macros return from this function only; run_seed must look for a fatal failure
// afterwards.
void check_grid(const std::vector<LadderCell>& cells, Stats& stats) {
  for (const RungGroup& g : group_rung_cells(cells)) {
    std::uint32_t last_row = g.first_row, last_col = 0;
    std::vector<LadderCell> all;
    for (const RungRow& rr : g.rows) {
      last_row = std::max(last_row, rr.row);
      for (const LadderCell& c : rr.cells) {
        last_col = std::max(last_col, c.col);
        all.push_back(c);
      }
    }
    // The circuit covers just this group's rows and columns, so its contact numbers and masks are
    // local to the group.
    const Circuit circuit(all, g.first_row, last_row, last_col);
    auto trees = build_sink_trees(g, "oracle");
    ASSERT_TRUE(trees.has_value()) << localize_rung_error(trees.error(), 1);
    const std::vector<LadderCell> outs = collect_sink_cells(g.rows);
    ASSERT_EQ(trees->size(), outs.size());
    // Used for the statistics below, not for a verdict on the trees.
    auto unchecked = build_sink_trees_unchecked(g);
    auto plan = plan_rung_outputs(g, "oracle");
    ASSERT_TRUE(plan.has_value());
    // one analysis for both gives the same trees and plan
    auto both = analyse_rung(g, "oracle");
    ASSERT_TRUE(both.has_value());
    ASSERT_EQ(plan_text(both->plan), plan_text(*plan));
    const auto shared = both->trees();
    ASSERT_EQ(shared.size(), trees->size());
    ASSERT_EQ(both->output_count(), trees->size());
    for (std::size_t k = 0; k < trees->size(); ++k) {
      ASSERT_EQ(shared[k].has_value(), (*trees)[k].has_value());
      if ((*trees)[k]) {
        ASSERT_TRUE(bintree_equal(*shared[k], *(*trees)[k]));
      }
    }
    if (*plan) ++stats.plans;
    else if (plan_rung_outputs_unchecked(g)) ++stats.refused_plans;
    std::map<std::string, int> contact_of;
    for (const LadderCell& c : all)
      if (is_contact_kind(c.type)) contact_of[*c.code] = circuit.contact_index(c.row, c.col);
    // Each output's lines are emitted and parsed once, before the mask loop, and then run for
    // every mask.
    std::vector<std::vector<IlOp>> il(outs.size());
    for (std::size_t k = 0; k < outs.size(); ++k) {
      if (!(*trees)[k]) continue;
      std::string text;
      emit_il_node(*(*trees)[k], IlMode::Load, text);
      il[k] = parse_il(text, contact_of);
    }
    std::vector<std::set<bool>> seen(outs.size());
    for (std::uint64_t mask = 0; mask < (1ull << circuit.contacts()); ++mask) {
      const std::vector<char> power = circuit.flood(mask);
      for (std::size_t k = 0; k < outs.size(); ++k) {
        // The reference value is the power at the output's left edge; the tree and its instruction
        // list must both agree with it under every mask.
        const bool want = power[circuit.left(outs[k].row, outs[k].col)];
        // Collects the values an output takes over all masks; one without a tree must end with
        // exactly one of them.
        seen[k].insert(want);
        const auto& t = (*trees)[k];
        if (!t) continue;
        ASSERT_EQ(eval(*t, circuit, mask), want)
            << "output " << outs[k].row << "," << outs[k].col << " tree " << tree_text(*t) << " mask " << mask;
        ASSERT_EQ(run_il(il[k], mask), want) << tree_text(*t);
      }
      if (*plan) {
        for (const OutputPlan& p : **plan) {
          if (!p.full_tree) continue;
          ASSERT_EQ(eval(*p.full_tree, circuit, mask), power[circuit.left(p.sink.row, p.sink.col)]);
        }
      }
    }
    for (std::size_t k = 0; k < outs.size(); ++k) {
      ++stats.outputs;
      if ((*trees)[k]) {
        ++stats.trees;
        // An output for which the construction gave no tree at all counts as replaced too.
        const bool replaced = !unchecked[k] || !bintree_equal(*unchecked[k], *(*trees)[k]);
        if (replaced) ++stats.replaced;
        if (outs.size() == 1) {
          ++stats.single_trees;
          if (replaced) ++stats.single_replaced;
        }
        continue;
      }
      // Outputs without a tree are never or always powered.
      ASSERT_EQ(seen[k].size(), 1u) << "output " << outs[k].row << "," << outs[k].col << " has no tree";
    }
  }
  ++stats.grids;
}

void run_seed(std::uint64_t seed, std::size_t count) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator gen(seed);
  Stats stats;
  for (std::size_t i = 0; i < count; ++i) {
    const auto cells = gen.grid();
    check_grid(cells, stats);
    // Stops at the first failing grid and names its index, which together with the seed identifies
    // it, since the generator is deterministic.
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "failing grid " << i << " of seed " << seed;
      return;
    }
  }
  ::testing::Test::RecordProperty("grids", static_cast<int>(stats.grids));
  std::printf(
      "seed %llu: %zu grids, %zu outputs, %zu trees, %zu differ from the construction (%.1f%%; one-output groups "
      "%zu of %zu, multi-output groups %zu of %zu), %zu plans, %zu plans refused\n",
      static_cast<unsigned long long>(seed), stats.grids, stats.outputs, stats.trees, stats.replaced,
      stats.trees ? 100.0 * static_cast<double>(stats.replaced) / static_cast<double>(stats.trees) : 0.0,
      stats.single_replaced, stats.single_trees, stats.replaced - stats.single_replaced,
      stats.trees - stats.single_trees, stats.plans, stats.refused_plans);
  // Guards against a run that checks almost nothing: 3000 grids must yield more than 750 trees,
  // 1500 more than 375.
  EXPECT_GT(stats.trees, count / 4);
}

TEST(RungOracle, FixedSeed) { run_seed(20261215, 3000); }

TEST(RungOracle, FreshSeed) {
  // A run can be repeated by setting VELKA_RUNG_SEED to the seed that run_seed prints. The text is
  // read as decimal, and one without leading digits gives seed 0.
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("VELKA_RUNG_SEED")) seed = std::strtoull(s, nullptr, 10);
  run_seed(seed, 1500);
}

}  // namespace
