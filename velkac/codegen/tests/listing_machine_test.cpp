// The listing run as a program: a small instruction-list machine reads the
// listing of random rung grids, and for every assignment of device values
// the result at each output line must equal the output's tree. Edge
// contacts count as plain contacts here; grids carry no Reverse cells,
// whose NOT lines invert the result on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include <velkac/codegen/listing.hpp>
#include <velkac/rung/analysis.hpp>
#include <velkac/rung/grouping.hpp>
#include <velkac/rung/topology.hpp>

namespace velkac {
namespace {

// Translates a textual listing into Op records, executes them with an accumulator and two stacks,
// and compares the outcome with boolean trees built from the same cells. Generator and shared_grid
// produce the ladders; check_ladder renders one, numbers its contacts, has parse and run interpret
// the text, and has eval walk the trees. Contact numbers tie both sides together: bit k of a mask
// is the state of contact k for run and eval alike. Stats gathers how often the rarer listing
// forms came up, so that the final expectations can reject a run that hardly met them.
struct Op {
  enum Kind { Load, And, Or, AndNot, OrNot, LoadNot, AndLd, OrLd, Push, Mpop, Pop, Not, Output } kind;
  int contact = -1;
  std::string output;
};

// Reads the listing; an unknown line fails the test.
std::vector<Op> parse(const std::string& il, const std::map<std::string, int>& contacts) {
  std::vector<Op> ops;
  std::istringstream in(il);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(";")) continue;
    // Whole-line words are matched before the split at the space; otherwise "AND LD" would be read
    // as an AND contact with the operand "LD".
    if (line == "AND LD") ops.push_back({Op::AndLd});
    else if (line == "OR LD") ops.push_back({Op::OrLd});
    else if (line == "PUSH") ops.push_back({Op::Push});
    else if (line == "MPOP") ops.push_back({Op::Mpop});
    else if (line == "POP") ops.push_back({Op::Pop});
    else if (line == "NOT") ops.push_back({Op::Not});
    else {
      const std::size_t sp = line.find(' ');
      const std::string m = line.substr(0, sp);
      const std::string operand = sp == std::string::npos ? "" : line.substr(sp + 1);
      // LDP and LDF fall together with LD, and likewise for AND and OR, so an edge contact follows
      // its mask bit with no memory of an earlier scan. The output mnemonics share one kind
      // because only the value reaching them is compared.
      static const std::map<std::string, Op::Kind> kinds = {
          {"LD", Op::Load},     {"LDP", Op::Load},     {"LDF", Op::Load},   {"LDN", Op::LoadNot},
          {"AND", Op::And},     {"ANDP", Op::And},     {"ANDF", Op::And},   {"ANDN", Op::AndNot},
          {"OR", Op::Or},       {"ORP", Op::Or},       {"ORF", Op::Or},     {"ORN", Op::OrNot},
          {"OUT", Op::Output},  {"S", Op::Output},     {"R", Op::Output},   {"CAL", Op::Output}};
      auto k = kinds.find(m);
      if (k == kinds.end()) {
        ADD_FAILURE() << "unknown line " << line;
        return {};
      }
      if (k->second == Op::Output) {
        ops.push_back({Op::Output, -1, operand});
      } else {
        auto c = contacts.find(operand);
        if (c == contacts.end()) {
          ADD_FAILURE() << "unknown operand " << line;
          return {};
        }
        ops.push_back({k->second, c->second, {}});
      }
    }
  }
  return ops;
}

// The result at every output line; false when the stacks run dry or a
// PUSH is left open.
bool run(const std::vector<Op>& ops, std::uint64_t mask, std::map<std::string, bool>& results) {
  // An empty accumulator means that no LD has run yet, which differs from a false result. LD saves
  // unfinished blocks in blocks, while PUSH saves branch points in logic; the two stacks must not
  // mix.
  std::optional<bool> acc;
  std::vector<bool> blocks, logic;
  for (const Op& op : ops) {
    const bool v = op.contact >= 0 && ((mask >> op.contact) & 1);
    switch (op.kind) {
      case Op::Load:
      case Op::LoadNot:
        // For LD P0, LD P1, OR P2, AND LD the second LD saves P0, the accumulator becomes P1 ||
        // P2, and AND LD yields P0 && (P1 || P2). The first LD of a later rung also saves the
        // finished rung's value, which stays below the new blocks.
        if (acc) blocks.push_back(*acc);
        acc = op.kind == Op::Load ? v : !v;
        break;
      case Op::And:
      case Op::AndNot:
      case Op::Or:
      case Op::OrNot: {
        if (!acc) return false;
        const bool x = op.kind == Op::And || op.kind == Op::Or ? v : !v;
        acc = op.kind == Op::And || op.kind == Op::AndNot ? (*acc && x) : (*acc || x);
        break;
      }
      case Op::AndLd:
      case Op::OrLd:
        if (!acc || blocks.empty()) return false;
        acc = op.kind == Op::AndLd ? (blocks.back() && *acc) : (blocks.back() || *acc);
        blocks.pop_back();
        break;
      case Op::Push:
        if (!acc) return false;
        logic.push_back(*acc);
        break;
      case Op::Mpop:
      case Op::Pop:
        if (logic.empty()) return false;
        acc = logic.back();
        // MPOP leaves the branch value for further outputs and POP removes it at the last one.
        // With three outputs behind P0, one PUSH serves an MPOP and then a POP, and the stack ends
        // empty.
        if (op.kind == Op::Pop) logic.pop_back();
        break;
      case Op::Not:
        if (!acc) return false;
        acc = !*acc;
        break;
      case Op::Output:
        // The accumulator survives an output, so a second output directly below gets the same
        // value. Without a preceding LD nothing is recorded, and check_ladder reports the absence
        // if that output has a tree.
        if (acc) results[op.output] = *acc;
        break;
    }
  }
  // Only the logic stack has to be empty. Values may remain in blocks, since the LD that opens a
  // later rung saves the previous rung's result there.
  return logic.empty();
}

// A leaf conducts when its device is on, a ContactB leaf when it is off.
bool eval(const BinTree& t, const std::map<std::pair<std::uint32_t, std::uint32_t>, int>& index,
          std::uint64_t mask) {
  switch (t.node_type) {
    case NodeType::Item: {
      const bool on = (mask >> index.at({t.cell->row, t.cell->col})) & 1;
      return t.cell->type == CellKind::ContactB ? !on : on;
    }
    case NodeType::And: return eval(*t.lchild, index, mask) && eval(*t.rchild, index, mask);
    case NodeType::Or: return eval(*t.lchild, index, mask) || eval(*t.rchild, index, mask);
  }
  return false;
}

// Random grids in the manner of the rung-analysis oracle: up to four rows,
// outputs mostly in the last column, links in a third of the cells.
struct Generator {
  std::mt19937_64 rng;
  explicit Generator(std::uint64_t seed) : rng(seed) {}
  // The argument must not be zero, because it is the divisor. The draws depend on the seed and the
  // order of calls alone, so an added or moved call changes the grids that follow.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }

  std::vector<LadderCell> grid() {
    const std::uint32_t rows = 1 + pick(4);
    const std::uint32_t cols = 2 + pick(6);
    // Half of the grids without SetCoil and ResetCoil outputs, so that the
    // shared-network plan is tried.
    const std::uint32_t out_kinds = pick(2) ? 5 : 3;
    std::vector<LadderCell> cells;
    int contacts = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < cols; ++c) {
        const std::uint32_t roll = pick(100);
        LadderCell cell{r, c, CellKind::None, std::nullopt, std::nullopt, pick(100) < 35};
        const std::string at = std::to_string(r) + "_" + std::to_string(c);
        // One roll decides the cell. Before the last column, 0 to 7 gives an output, 8 to 54 a
        // contact, 55 to 82 a line, and the rest an empty or absent cell. In the last column 0 to
        // 59 gives an output and no contact can occur.
        if (c + 1 == cols ? roll < 60 : roll < 8) {
          const CellKind outs[] = {CellKind::OutCoil, CellKind::OutCoil, CellKind::Func,
                                   CellKind::SetCoil, CellKind::ResetCoil};
          cell.type = outs[pick(out_kinds)];
          // Row and column in the name keep codes unique within a grid, so no two outputs share an
          // entry in the results map and no two contacts share a device.
          cell.code = cell.type == CellKind::Func ? "F" + at + "()" : "Y" + at;
        } else if (roll < 55 && contacts < 11) {
          const CellKind kinds[] = {CellKind::ContactA, CellKind::ContactA, CellKind::ContactB,
                                    CellKind::RisingEdge, CellKind::FallingEdge};
          cell.type = kinds[pick(5)];
          cell.code = "X" + at;
          // The limit of 11 contacts bounds the exhaustive loop in check_ladder at 2^11 = 2048
          // assignments; past it, rolls from 8 to 54 become lines.
          ++contacts;
        } else if (roll < 83) {
          cell.type = CellKind::LineH;
        } else if (roll < 86) {
          cell.type = CellKind::None;
        } else {
          if (!cell.link_to_below) continue;
          cell.type = CellKind::None;
        }
        cells.push_back(std::move(cell));
      }
    }
    return cells;
  }
};

// A shared start on the first row that feeds several output rows, each
// behind a short run of its own; now and then an extra link that makes a
// parallel branch.
std::vector<LadderCell> shared_grid(Generator& gen) {
  // At most 4 rows, 2 shared contacts and 2 run cells per row give 2 + 4 * 2 = 10 contacts, or
  // 1024 assignments.
  const std::uint32_t rows = 2 + gen.pick(3);
  const std::uint32_t prefix = 1 + gen.pick(2);
  const std::uint32_t run = 1 + gen.pick(2);
  std::vector<LadderCell> cells;
  const CellKind kinds[] = {CellKind::ContactA, CellKind::ContactA, CellKind::ContactB, CellKind::RisingEdge};
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::string row = std::to_string(r) + "_";
    for (std::uint32_t c = 0; c < prefix; ++c) {
      LadderCell cell{r, c, CellKind::None, std::nullopt, std::nullopt, false};
      if (r == 0) {
        cell.type = kinds[gen.pick(4)];
        cell.code = "X" + row + std::to_string(c);
      }
      // The links in the last prefix column form the vertical bar that carries the first row's
      // result down to the other rows, whose own prefix cells are empty. The last row has nothing
      // below to link to.
      cell.link_to_below = c + 1 == prefix && r + 1 < rows;
      cells.push_back(std::move(cell));
    }
    for (std::uint32_t c = prefix; c < prefix + run; ++c) {
      LadderCell cell{r, c, CellKind::LineH, std::nullopt, std::nullopt, r + 1 < rows && gen.pick(100) < 15};
      if (gen.pick(100) < 75) {
        cell.type = kinds[gen.pick(4)];
        cell.code = "X" + row + std::to_string(c);
      }
      cells.push_back(std::move(cell));
    }
    const bool func = gen.pick(4) == 0;
    const std::string at = row + std::to_string(prefix + run);
    cells.push_back(LadderCell{r, prefix + run, func ? CellKind::Func : CellKind::OutCoil,
                               func ? "F" + at + "()" : "Y" + at, std::nullopt, false});
  }
  return cells;
}

struct Stats {
  std::size_t outputs = 0, plans = 0, based = 0, stacked = 0, blocks = 0;
};

void check_ladder(const std::vector<LadderCell>& cells, Stats& stats) {
  const std::string il = render_ladder_il(Ladder{"main", cells});
  std::map<std::string, int> contact_of;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> index;
  for (const LadderCell& c : cells) {
    if (!is_contact_kind(c.type)) continue;
    // The same number goes into both maps: the listing finds a contact by its device name, the
    // tree by its cell position.
    const int k = static_cast<int>(index.size());
    index[{c.row, c.col}] = k;
    contact_of[*c.code] = k;
  }
  const std::vector<Op> ops = parse(il, contact_of);
  ASSERT_FALSE(::testing::Test::HasFailure()) << il;
  if (il.find("PUSH\n") != std::string::npos) ++stats.stacked;
  // The leading space restricts the match to AND LD and OR LD, because a plain LD stands at the
  // start of its line.
  if (il.find(" LD\n") != std::string::npos) ++stats.blocks;

  // Outputs with a tree, and the tree they must equal.
  std::vector<std::pair<std::string, BinTree>> expected;
  for (const RungGroup& g : group_rung_cells(cells)) {
    auto plan = plan_rung_outputs(g);
    if (plan && *plan) {
      ++stats.plans;
      if (std::any_of((*plan)->begin(), (*plan)->end(), [](const OutputPlan& e) { return e.stack_base.has_value(); }))
        ++stats.based;
    }
    auto trees = build_sink_trees(g);
    ASSERT_TRUE(trees.has_value());
    const std::vector<LadderCell> outs = collect_sink_cells(g.rows);
    ASSERT_EQ(trees->size(), outs.size());
    // The trees are paired with the output cells by position, which is why the sizes are asserted
    // first. An output without a tree is left out of the comparison.
    for (std::size_t k = 0; k < outs.size(); ++k)
      if ((*trees)[k]) expected.emplace_back(*outs[k].code, *(*trees)[k]);
  }
  stats.outputs += expected.size();
  // A grid without contacts still gets one pass, with mask 0.
  for (std::uint64_t mask = 0; mask < (1ull << index.size()); ++mask) {
    std::map<std::string, bool> results;
    ASSERT_TRUE(run(ops, mask, results)) << "the stacks do not balance\n" << il;
    for (const auto& [code, tree] : expected) {
      auto got = results.find(code);
      ASSERT_NE(got, results.end()) << code << " has no result\n" << il;
      ASSERT_EQ(got->second, eval(tree, index, mask))
          << code << " tree " << tree_text(tree) << " mask " << mask << "\n" << il;
    }
  }
}

TEST(CodegenListingMachine, RandomGridsAgreeWithTheTrees) {
  Generator gen(20261216);
  Stats stats;
  for (int i = 0; i < 3000; ++i) {
    check_ladder(i % 2 ? shared_grid(gen) : gen.grid(), stats);
    // A fatal assertion leaves only check_ladder, so the loop has to test for failure itself to
    // stop at the first bad grid and name it.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "grid " << i;
      return;
    }
  }
  std::printf("%zu outputs, %zu plans (%zu with a stack base), %zu listings with a logic stack, %zu with "
              "block lines\n",
              stats.outputs, stats.plans, stats.based, stats.stacked, stats.blocks);
  // These floors keep the test from passing on grids that seldom reach the shared plan, the logic
  // stack or the block lines. A changed generator can miss them even when the listings agree.
  EXPECT_GT(stats.outputs, 3000u);
  EXPECT_GT(stats.plans, 300u);
  EXPECT_GT(stats.based, 50u);
  EXPECT_GT(stats.stacked, 200u);
  EXPECT_GT(stats.blocks, 200u);
}

}  // namespace
}  // namespace velkac
