// The trees of a group's outputs: an output fed from an earlier output's
// input net, or by a series chain from it, builds on that output's tree.
#include <algorithm>
#include <unordered_map>

#include <velkac/rung/analysis.hpp>

#include "internal.hpp"

namespace velkac::detail {

namespace {

// Of the output kinds, these three may build on an earlier output's tree; any other kind stays its
// own representative, even on the same input net.
bool is_coil(CellKind k) {
  return k == CellKind::OutCoil || k == CellKind::SetCoil || k == CellKind::ResetCoil;
}

}  // namespace

// The first pass proposes a representative and a suffix; the second looks for parallel branches
// and drops a suffixed share that does not cover exactly the output's positions. A representative
// is its own representative and never comes after the outputs that use it, so sink_trees can build
// in one forward pass. Each entry of positions must be sorted, because membership is tested by
// binary search.
std::vector<SinkShare> group_sinks(const Ctx& ctx, const std::vector<LadderCell>& outputs,
                                   const std::vector<std::vector<Pos>>& positions, Work& work) {
  std::vector<SinkShare> plans(outputs.size());
  if (outputs.empty()) return plans;
  std::vector<NetId> input(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i)
    input[i] = ctx.net(outputs[i].row, outputs[i].col, TerminalSide::Left);
  const std::vector<ContactElement> edges = contact_edges(ctx);
  const LeftIndex index = index_by_left(edges);
  auto in = [&](std::size_t i, const Pos& p) { return std::binary_search(positions[i].begin(), positions[i].end(), p); };
  plans[0].representative = 0;
  for (std::size_t c = 1; c < outputs.size(); ++c) {
    plans[c].representative = c;
    std::optional<std::size_t> rep;
    std::optional<BinTree> suffix;
    for (std::size_t j = 0; j < c; ++j) {
      if (input[j] == input[c]) {
        // Copying j's representative, rather than naming j, keeps a share from pointing at an
        // output that itself shares.
        rep = plans[j].representative;
        suffix = plans[j].suffix;
        break;
      }
    }
    if (!rep) {
      // The nearest earlier output is tried first, from c - 1 down to 0. If the budget is spent
      // before a chain is found, c keeps its own tree.
      for (std::size_t l = c; l-- > 0 && work.left > 0;) {
        const std::span<const NetId> claimed(input.data(), l + 1);
        auto chain = chain_bfs(edges, index, input[l], input[c], claimed, work);
        if (!chain) continue;
        rep = plans[l].representative;
        // When l is itself reached through a suffix, the new chain goes in series behind it:
        // suffix B and chain D give And(B, D).
        suffix = plans[l].suffix ? make_and_node(*plans[l].suffix, std::move(*chain)) : std::move(*chain);
        break;
      }
    }
    if (!rep) continue;
    bool stands = is_coil(outputs[c].type);
    if (stands) {
      // Every contact of the shared tree and the suffix must lie in c's own region, or c would
      // take on conditions it does not read.
      for (const Pos& p : positions[*rep]) stands = stands && in(c, p);
      if (suffix)
        for (const Pos& p : leaf_positions(*suffix)) stands = stands && in(c, p);
      // With A feeding Y0 directly and Y1 through B, Y0 has one position, so Y1 builds its own
      // tree.
      if (suffix && positions[*rep].size() < 2) stands = false;
    }
    if (stands) {
      plans[c].representative = *rep;
      plans[c].suffix = std::move(suffix);
    }
  }
  // contacts whose left net no other contact touches
  std::unordered_map<NetId, std::size_t> touching;
  for (const ContactElement& e : edges) {
    ++touching[e.left_net];
    // A contact with both ends on one net counts once, so a count of 1 means a single contact
    // touches that net.
    if (e.right_net != e.left_net) ++touching[e.right_net];
  }
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    SinkShare& plan = plans[k];
    const std::size_t r = plan.representative;
    if (r == k || !plan.suffix) continue;
    PositionSet covered(positions[r].begin(), positions[r].end());
    for (const Pos& p : leaf_positions(*plan.suffix)) covered.insert(p);
    const std::span<const NetId> claimed(input.data(), r + 1);
    std::vector<BinTree> branches;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const ContactElement& p = edges[i];
      const bool alone = touching[p.left_net] == 1;
      if (!alone || covered.contains(Pos{p.cell.row, p.cell.col})) continue;
      auto chain = chain_bfs(edges, index, p.right_net, input[k], claimed, work);
      if (chain) branches.push_back(make_and_node(make_item(p.cell), std::move(*chain)));
      else if (p.right_net == input[k]) branches.push_back(make_item(p.cell));
    }
    sort_by_leaf_positions(branches);
    PositionSet all = covered;
    for (const BinTree& b : branches)
      for (const Pos& p : leaf_positions(b)) all.insert(p);
    // Equal sizes plus membership of every element make the two sets equal. Representative {A, C},
    // suffix B and branch F match a region of four; without F the count would be 3 and the share
    // would be dropped.
    bool exact = all.size() == positions[k].size();
    for (const Pos& p : all) exact = exact && in(k, p);
    if (exact) {
      plan.branches = std::move(branches);
    } else {
      plan = SinkShare{};
      plan.representative = k;
    }
  }
  return plans;
}

// The input positions of every output, sorted.
std::vector<std::vector<Pos>> sorted_regions(const Analysis& a) {
  std::vector<std::vector<Pos>> positions = a.regions;
  for (std::vector<Pos>& p : positions) std::sort(p.begin(), p.end());
  return positions;
}

std::vector<std::optional<BinTree>> sink_trees(const Analysis& a, Work& work) {
  std::vector<std::optional<BinTree>> out;
  const Ctx& ctx = a.ctx;
  if (ctx.wire_net.empty()) return out;
  const std::vector<LadderCell>& outputs = a.outputs;
  std::vector<SinkShare> shares = group_sinks(ctx, outputs, sorted_regions(a), work);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    std::optional<BinTree> tree;
    const SinkShare& share = shares[k];
    if (share.representative == k) {
      // only an output that builds its own tree needs its graph, which
      // draws on the budget
      std::optional<ContactGraph> graph = contact_graph(ctx, a.regions[k], work.entries);
      if (graph) {
        std::size_t entries = 0;
        for (const ContactNode& n : *graph) entries += n.successors.size() + n.predecessors.size();
        if (work.take(entries)) tree = wrap_with_chain(*graph, &ctx, outputs[k], work);
      } else {
        work.take(work.entries + 1);
      }
      // a construction cut short by the budget gives no tree
      if (work.cut) tree.reset();
    } else if (out[share.representative]) {
      // This is a copy, since later outputs may build on the same entry.
      tree = *out[share.representative];
      if (share.suffix) tree = make_and_node(std::move(*tree), *share.suffix);
      if (!share.branches.empty()) {
        std::vector<BinTree> list;
        list.push_back(std::move(*tree));
        for (const BinTree& b : share.branches) list.push_back(b);
        // For example, And(A, C) with suffix B and branch F becomes Or(And(And(A, C), B), F).
        tree = fold_or(std::move(list));
      }
    }
    if (tree) tree = regroup_leftmost_strip(std::move(*tree));
    // An output without a tree still gets an entry, which keeps out aligned with outputs and with
    // the representative indices.
    out.push_back(std::move(tree));
  }
  return out;
}

}  // namespace velkac::detail

namespace velkac {

std::vector<SinkShare> group_sinks(const RungGroup& group) {
  const detail::Analysis a(group);
  if (a.ctx.wire_net.empty()) return {};
  detail::Work work;
  return detail::group_sinks(a.ctx, a.outputs, detail::sorted_regions(a), work);
}

// The trees come straight from the construction and are not compared with the drawn wiring here,
// so they can differ from those of build_sink_trees.
std::vector<std::optional<BinTree>> build_sink_trees_unchecked(const RungGroup& group) {
  const detail::Analysis a(group);
  detail::Work work;
  return detail::sink_trees(a, work);
}

}  // namespace velkac
