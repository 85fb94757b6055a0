// The shared-network plan of a multi-output rung: the region of every
// output, its tree, the branches of its own, and the entries of the plan.
#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include <velkac/rung/analysis.hpp>

#include "internal.hpp"

namespace velkac {

namespace detail {

namespace {

// Reduces the contacts that feed each output to a tree and arranges the outputs of a rung so that
// later ones build on networks already planned. plan_outputs takes the outputs in order and keeps
// the set of claimed contacts: a region apart from it opens a group, one with some new contacts
// gets branches of its own, and one wholly claimed has to repeat an earlier tree. The trees come
// from build_region_tree, which labels the grid by union-find, prunes loose contacts and passes
// the rest to chain_flatten. A shape that fits none of these cases yields no plan.
const LadderCell* admitted_cell(const Grid& g, std::uint32_t r, std::uint32_t c, const PositionSet& admitted) {
  const LadderCell* cell = g.cell(r, c);
  // An empty set admits no contact at all, not all of them. Cells that are not contacts pass
  // whatever the set holds.
  if (cell && is_contact_kind(cell->type) && (admitted.empty() || !admitted.contains(Pos{r, c})))
    return nullptr;
  return cell;
}

// Labels the grid for one output: only admitted contacts are visible, of
// the outputs only the target conducts.
std::vector<std::size_t> label_for_sink(const Grid& g, std::uint32_t row, std::uint32_t col,
                                        const PositionSet& admitted) {
  std::vector<std::size_t> parent(g.terminal_count());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (std::uint32_t r : g.rows()) {
    for (std::uint32_t c = 0; c <= g.last_col; ++c) {
      const LadderCell* cell = admitted_cell(g, r, c, admitted);
      if (cell) {
        if (is_output_kind_cell(cell->type)) {
          // Other outputs stay open, so the network of this output cannot run through a
          // neighbouring coil.
          if (r == row && c == col) union_nets(parent, g.left(r, c), g.right(r, c));
        } else if (cell->type == CellKind::LineH || cell->type == CellKind::LineV ||
                   cell->type == CellKind::Reverse) {
          // Wires merge their two terminals. Contacts are left unmerged, because they become the
          // edges between nets.
          union_nets(parent, g.left(r, c), g.right(r, c));
        }
      }
      if (c < g.last_col) union_nets(parent, g.right(r, c), g.left(r, c + 1));
      // The link is read from the stored cell, not the admitted one: a contact hidden from this
      // output still carries the vertical wire at its right side.
      const LadderCell* stored = g.cell(r, c);
      if (r < g.last_row && stored && stored->link_to_below) union_nets(parent, g.right(r, c), g.right(r + 1, c));
    }
    // Terminal 0 is the left side of column 0 in the first row. Joining the left edge of every
    // later row to it makes terminal 0 stand for the rail, which build_region_tree relies on.
    if (r > g.first_row) union_nets(parent, 0, g.left(r, 0));
  }
  return parent;
}

}  // namespace

namespace {

// The contacts of an output's region with the nets of their terminals, as
// the reduction reads them: everything the tree of the region depends on.
struct RegionEdge {
  // Compared by address, so two inputs can be equal only when they refer to the same stored cells;
  // a RegionTrees therefore serves one grid.
  const LadderCell* cell = nullptr;
  NetId a = 0;
  NetId b = 0;
  friend bool operator==(const RegionEdge&, const RegionEdge&) = default;
};

// Nets are named by their union-find roots. The same network under other root numbers compares
// unequal, which costs a second reduction but never returns a wrong tree.
struct RegionInput {
  std::vector<RegionEdge> edges;  // row-major
  NetId rail = 0;
  NetId sink = 0;
  friend bool operator==(const RegionInput&, const RegionInput&) = default;
};

// Depends on the order of the edges, as equality does. Collisions do no harm, since
// RegionTrees::find compares the full input.
std::size_t hash_of(const RegionInput& in) {
  std::size_t h = std::hash<NetId>{}(in.rail) * 31 + std::hash<NetId>{}(in.sink);
  for (const RegionEdge& e : in.edges)
    h = (h * 1000003) ^ (std::hash<const void*>{}(e.cell) + 7 * e.a + 13 * e.b);
  return h;
}

// Drops the contacts that hang off the network: while a net other than
// rail and sink touches a single contact (loops not counted), that contact
// goes. Which contacts remain does not depend on the order of removal, so
// one pass over a queue of such nets serves. Loops at other nets are
// dropped as well; the reduction drops them anyway.
void drop_dangling(RegionInput& in, std::size_t net_count) {
  std::vector<std::size_t> degree(net_count, 0);
  std::vector<std::size_t> first(net_count + 1, 0);
  for (const RegionEdge& e : in.edges)
    if (e.a != e.b) {
      ++degree[e.a];
      ++degree[e.b];
    }
  // the contacts at every net, in one array
  for (std::size_t n = 0; n < net_count; ++n) first[n + 1] = first[n] + degree[n];
  std::vector<std::size_t> at(first[net_count]);
  // A write cursor for each net, starting at its slice of `at`. Degrees 1, 2, 1 give slices
  // starting at 0, 1 and 3, with 4 as the end.
  std::vector<std::size_t> fill(first.begin(), first.end() - 1);
  for (std::size_t i = 0; i < in.edges.size(); ++i) {
    const RegionEdge& e = in.edges[i];
    if (e.a == e.b) continue;
    at[fill[e.a]++] = i;
    at[fill[e.b]++] = i;
  }
  std::vector<char> gone(in.edges.size(), 0);
  std::vector<std::size_t> queue;
  auto loose = [&](NetId n) { return degree[n] == 1 && n != in.rail && n != in.sink; };
  for (std::size_t n = 0; n < net_count; ++n)
    if (loose(n)) queue.push_back(n);
  while (!queue.empty()) {
    const NetId n = queue.back();
    queue.pop_back();
    // A net may have lost its last contact while queued: a contact standing alone between two
    // loose nets queues both, and removing it for one leaves the other at degree 0.
    if (!loose(n)) continue;
    for (std::size_t k = first[n]; k < first[n + 1]; ++k) {
      const std::size_t i = at[k];
      // The slice still lists removed contacts. With degree 1 exactly one is left, so the search
      // stops after it.
      if (gone[i]) continue;
      gone[i] = 1;
      const RegionEdge& e = in.edges[i];
      --degree[e.a];
      --degree[e.b];
      const NetId other = e.a == n ? e.b : e.a;
      // Removal travels inwards: with rail-x and x-y, taking x-y off y leaves x with one contact,
      // so rail-x goes next. Rail and sink are never loose, which ends the walk there.
      if (loose(other)) queue.push_back(other);
      break;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < in.edges.size(); ++i) {
    const RegionEdge& e = in.edges[i];
    const bool loop_elsewhere = e.a == e.b && e.a != in.rail && e.a != in.sink;
    // Compacts in place and keeps the row-major order on which comparison and hash depend.
    if (!gone[i] && !loop_elsewhere) in.edges[kept++] = e;
  }
  in.edges.resize(kept);
}

}  // namespace

// Trees of regions already reduced in one analysis, by their input.
class RegionTrees {
 public:
  // Null means the input has not been reduced yet; a pointer to an empty optional means it was
  // reduced and gave no tree, so that failure is not worked out again.
  const std::optional<BinTree>* find(const RegionInput& in, std::size_t hash) const {
    auto [lo, hi] = by_hash_.equal_range(hash);
    for (auto it = lo; it != hi; ++it)
      if (entries_[it->second].input == in) return &entries_[it->second].tree;
    return nullptr;
  }
  const std::optional<BinTree>& add(RegionInput in, std::size_t hash, std::optional<BinTree> tree) {
    by_hash_.emplace(hash, entries_.size());
    entries_.push_back(Entry{std::move(in), std::move(tree)});
    return entries_.back().tree;
  }

 private:
  struct Entry {
    RegionInput input;
    std::optional<BinTree> tree;
  };
  // Appending to a deque leaves references to its elements valid, so trees handed out earlier
  // survive later additions. The hash index stores positions in it.
  std::deque<Entry> entries_;
  std::unordered_multimap<std::size_t, std::size_t> by_hash_;
};

std::optional<BinTree> build_region_tree(const Grid& g, std::uint32_t row, std::uint32_t col,
                                         const PositionSet& admitted, const std::vector<Pos>& sources,
                                         RegionTrees* known) {
  if (g.at.empty() || !g.inside(row, col)) return std::nullopt;
  std::vector<std::size_t> parent = label_for_sink(g, row, col, admitted);
  // A source feeds the network from its right terminal, as if the rail began behind that contact.
  // build_own_branches passes the claimed contacts here, so a branch starts where the shared
  // network ends.
  for (const Pos& s : sources)
    if (g.inside(s.row, s.col)) union_nets(parent, 0, g.right(s.row, s.col));
  RegionInput in;
  in.rail = find_net(parent, 0);
  in.sink = find_net(parent, g.left(row, col));
  // The output is wired straight to the rail, so there is no condition to build a tree from.
  if (in.rail == in.sink) return std::nullopt;
  for (std::uint32_t r : g.rows())
    for (std::uint32_t c = 0; c <= g.last_col; ++c) {
      const LadderCell* cell = admitted_cell(g, r, c, admitted);
      if (!cell || !is_contact_kind(cell->type)) continue;
      in.edges.push_back(RegionEdge{cell, find_net(parent, g.left(r, c)), find_net(parent, g.right(r, c))});
    }
  if (in.edges.empty()) return std::nullopt;
  // Net numbers are terminal indexes, so the size of the union-find table bounds them.
  drop_dangling(in, parent.size());
  // Pruning can remove everything, for instance when no contact leads on to the output.
  if (in.edges.empty()) return std::nullopt;
  // outputs of one rung often share their upstream network
  const std::size_t hash = known ? hash_of(in) : 0;
  if (known)
    if (const std::optional<BinTree>* t = known->find(in, hash)) return *t;
  std::vector<ChainEdge> edges;
  edges.reserve(in.edges.size());
  for (const RegionEdge& e : in.edges) edges.push_back(ChainEdge{make_item(*e.cell), e.a, e.b, e.cell->row, e.cell->col});
  // Only the chain edges are moved away; `in` is still needed below as the key of the stored tree.
  std::optional<BinTree> tree = chain_flatten(std::move(edges), in.rail, in.sink);
  if (!known) return tree;
  // Returns a copy of the stored tree, so a caller may move its result without emptying the stored
  // one.
  return known->add(std::move(in), hash, std::move(tree));
}

// Splits the unclaimed contacts of a region into connected clusters and builds one tree for each,
// fed by the claimed contacts. One cluster without a tree fails the whole call, since leaving it
// out would lose a part of the condition.
std::optional<std::vector<BinTree>> build_own_branches(const Grid& g, std::uint32_t row, std::uint32_t col,
                                                       const PositionSet& region, const PositionSet& claimed,
                                                       RegionTrees* known) {
  if (g.at.empty() || !g.inside(row, col)) return std::nullopt;
  std::vector<Pos> own;
  for (const Pos& p : region)
    if (!claimed.contains(p)) own.push_back(p);
  if (own.empty()) return std::nullopt;
  // Sorting makes the indexes below independent of the order in which the set is iterated.
  std::sort(own.begin(), own.end());
  std::vector<Pos> shared(claimed.begin(), claimed.end());
  std::sort(shared.begin(), shared.end());
  const PositionSet own_set(own.begin(), own.end());
  std::vector<std::size_t> parent = label_for_sink(g, row, col, own_set);
  const NetId sink = find_net(parent, g.left(row, col));
  std::map<NetId, std::vector<std::size_t>> by_net;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (!g.inside(own[i].row, own[i].col)) continue;
    const NetId l = find_net(parent, g.left(own[i].row, own[i].col));
    const NetId r = find_net(parent, g.right(own[i].row, own[i].col));
    // The sink net is left out because parallel branches meet there and would merge into one
    // cluster. Two contacts that each end at the output but start at different nets stay apart;
    // two in series share the net between them and join.
    if (l != sink) by_net[l].push_back(i);
    if (r != sink) by_net[r].push_back(i);
  }
  std::vector<std::size_t> cparent(own.size());
  for (std::size_t i = 0; i < own.size(); ++i) cparent[i] = i;
  for (auto& [net, list] : by_net)
    for (std::size_t k = 1; k < list.size(); ++k) union_nets(cparent, list[k - 1], list[k]);
  std::map<std::size_t, std::vector<Pos>> clusters;
  for (std::size_t i = 0; i < own.size(); ++i) clusters[find_net(cparent, i)].push_back(own[i]);
  struct Record {
    Pos key;
    BinTree tree;
  };
  std::vector<Record> records;
  for (auto& [root, positions] : clusters) {
    const PositionSet admitted(positions.begin(), positions.end());
    auto tree = build_region_tree(g, row, col, admitted, shared, known);
    if (!tree) return std::nullopt;
    // Row and column are minimised separately, so the key may name a cell without a contact: (1,4)
    // and (2,3) give (1,3). It serves only to order the branches.
    Pos key{UINT32_MAX, UINT32_MAX};
    for (const Pos& p : positions) {
      key.row = std::min(key.row, p.row);
      key.col = std::min(key.col, p.col);
    }
    records.push_back(Record{key, std::move(*tree)});
  }
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
  std::vector<BinTree> out;
  for (Record& r : records) out.push_back(std::move(r.tree));
  return out;
}

std::optional<std::vector<OutputPlan>> plan_outputs(const Analysis& a) {
  const Grid& g = a.ctx.grid;
  if (g.at.empty()) return std::nullopt;
  const std::vector<LadderCell>& outputs = a.outputs;
  // With a single output there is nothing to share, and a set or reset coil anywhere in the rung
  // also rules out a plan.
  if (outputs.size() < 2) return std::nullopt;
  for (const LadderCell& o : outputs)
    if (o.type == CellKind::SetCoil || o.type == CellKind::ResetCoil) return std::nullopt;
  RegionTrees known;
  PositionSet claimed;
  struct GroupRec {
    std::size_t plan;
    PositionSet region;
  };
  std::vector<GroupRec> groups;
  std::vector<LadderCell> leaders;
  PositionSet shared;
  std::vector<std::pair<Pos, BinTree>> roots;
  std::vector<OutputPlan> plans;
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const LadderCell& p = outputs[index];
    const std::vector<Pos>& found = a.regions[index];
    PositionSet s(found.begin(), found.end());
    const bool overlaps = std::any_of(s.begin(), s.end(), [&](const Pos& x) { return claimed.contains(x); });
    if (!overlaps) {
      auto t = build_region_tree(g, p.row, p.col, s, {}, &known);
      // An output without contacts overlaps nothing and so arrives here as well; it gets no tree,
      // and the plan is given up.
      if (!t) return std::nullopt;
      // The tree is copied for the roots and for the branch before the last use moves it into
      // full_tree.
      roots.emplace_back(Pos{p.row, p.col}, *t);
      OutputPlan plan;
      plan.branches.push_back(*t);
      plan.sink = p;
      plan.full_tree = std::move(*t);
      plan.split_anchor = true;
      plans.push_back(std::move(plan));
      groups.push_back(GroupRec{plans.size() - 1, s});
      leaders.push_back(p);
      claimed.insert(s.begin(), s.end());
      continue;
    }
    const bool has_new = std::any_of(s.begin(), s.end(), [&](const Pos& x) { return !claimed.contains(x); });
    if (has_new) {
      auto b = build_own_branches(g, p.row, p.col, s, claimed, &known);
      if (!b || b->empty()) return std::nullopt;
      // Several branches are accepted only when none of them is an Or at its top.
      if (b->size() >= 2 &&
          std::any_of(b->begin(), b->end(), [](const BinTree& x) { return x.node_type == NodeType::Or; }))
        return std::nullopt;
      bool from_leader = false;
      // Checks whether a series branch starts where a group's first output takes its input: the
      // left net of its first contact is compared with the left net of every leader in the plan's
      // net model, in which outputs conduct.
      if (b->front().node_type == NodeType::And) {
        std::vector<BinTree> elems = flatten_and(b->front());
        if (elems.front().node_type == NodeType::Item) {
          std::vector<std::size_t>& nets = a.nets();
          const LadderCell& c = *elems.front().cell;
          if (g.inside(c.row, c.col)) {
            const std::size_t mine = find_net(nets, g.left(c.row, c.col));
            for (const LadderCell& l : leaders)
              if (g.inside(l.row, l.col) && find_net(nets, g.left(l.row, l.col)) == mine) from_leader = true;
          }
        }
      }
      if (!groups.empty())
        for (const Pos& x : s)
          if (groups.front().region.contains(x)) shared.insert(x);
      // Unlike the other two cases, a missing full tree does not end the plan here. The output
      // then merely cannot serve as a root for later repeats.
      auto t = build_region_tree(g, p.row, p.col, s, {}, &known);
      if (t) roots.emplace_back(Pos{p.row, p.col}, *t);
      OutputPlan plan;
      plan.branches = std::move(*b);
      plan.sink = p;
      plan.full_tree = std::move(t);
      plan.from_leader_input = from_leader;
      plans.push_back(std::move(plan));
      claimed.insert(s.begin(), s.end());
      continue;
    }
    auto t = build_region_tree(g, p.row, p.col, s, {}, &known);
    if (!t) return std::nullopt;
    // Having only claimed contacts is not enough: a region may use some of them in another
    // arrangement, and without an equal earlier tree there is no plan.
    auto root = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return bintree_equal(r.second, *t); });
    if (root == roots.end()) return std::nullopt;
    auto at = std::find_if(plans.begin(), plans.end(), [&](const OutputPlan& pl) {
      return pl.sink.row == root->first.row && pl.sink.col == root->first.col;
    });
    if (at == plans.end()) return std::nullopt;
    OutputPlan plan;
    plan.sink = p;
    plan.full_tree = std::move(*t);
    const std::size_t idx = static_cast<std::size_t>(at - plans.begin());
    // The repeat goes directly behind the plan it matches and has no branches. A second repeat
    // lands before the first: if B and C both equal A, the plans read A, C, B. Group indexes above
    // the insertion point then have to move up by one.
    plans.insert(plans.begin() + static_cast<std::ptrdiff_t>(idx + 1), std::move(plan));
    // group indices recorded earlier refer to plans before the insertion
    for (GroupRec& gr : groups)
      if (gr.plan > idx) ++gr.plan;
  }
  // A stack base is considered only when the rung has one group, later outputs with new contacts
  // share exactly one contact with it, and the group holds at least two.
  if (groups.size() == 1 && shared.size() == 1 && groups.front().region.size() >= 2) {
    const Pos yz = *shared.begin();
    const LadderCell* c = g.cell(yz.row, yz.col);
    OutputPlan& opening = plans[groups.front().plan];
    if (c && !opening.branches.empty()) {
      // Follows left children to the first contact of the opening branch. The base is set only if
      // that is the shared contact; one shared further along the branch leaves it unset.
      const BinTree* n = &opening.branches.front();
      while (n && n->node_type != NodeType::Item) n = n->lchild.get();
      if (n && n->cell->row == yz.row && n->cell->col == yz.col && is_contact_kind(c->type))
        opening.stack_base = make_item(*c);
    }
  }
  return plans;
}

}  // namespace detail

// Builds a fresh grid for each call and keeps no reduced trees between calls. A group beyond the
// grid's bounds gives no tree, just like a region that cannot be reduced.
std::optional<BinTree> build_region_tree(const RungGroup& group, std::uint32_t row, std::uint32_t col,
                                         const PositionSet& admitted, const std::vector<Pos>& sources) {
  detail::GridResult g = detail::make_grid(group);
  if (!g.ok) return std::nullopt;
  return detail::build_region_tree(g.grid, row, col, admitted, sources);
}

std::optional<std::vector<BinTree>> build_own_branches(const RungGroup& group, std::uint32_t row,
                                                       std::uint32_t col, const PositionSet& region,
                                                       const PositionSet& claimed) {
  detail::GridResult g = detail::make_grid(group);
  if (!g.ok) return std::nullopt;
  return detail::build_own_branches(g.grid, row, col, region, claimed);
}

// Returns the plan as constructed, without the comparison against the wiring that checked_plan
// makes. The analysis refers to `group` and lives only for this call.
std::optional<std::vector<OutputPlan>> plan_rung_outputs_unchecked(const RungGroup& group) {
  const detail::Analysis a(group);
  return detail::plan_outputs(a);
}

}  // namespace velkac
