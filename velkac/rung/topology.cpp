// The grid and nets of a rung group: the wire model's nets, the region of
// every output, its contact edges and graphs, and the series-chain search.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>

#include <velkac/rung/analysis.hpp>

#include "internal.hpp"

namespace velkac {

// Lays the cells of a rung group out on a grid, joins their terminals into nets with union-find,
// and derives contact graphs and series chains from those nets. Control runs from make_grid
// through the Ctx constructor to the detail functions; the public net queries near the end build a
// fresh Ctx per call and forward to them. A refused grid leaves wire_net empty, and that emptiness
// is the shared sign for "no answer". The chain search stands apart: it needs only a list of
// contact elements and an index of them by left net.
bool is_contact_kind(CellKind k) {
  return k == CellKind::ContactA || k == CellKind::ContactB || k == CellKind::RisingEdge ||
         k == CellKind::FallingEdge;
}

bool is_output_kind_cell(CellKind k) {
  return k == CellKind::OutCoil || k == CellKind::SetCoil || k == CellKind::ResetCoil ||
         k == CellKind::Func;
}

namespace detail {

namespace {

bool wire_model_conducts(CellKind k) {
  return k == CellKind::LineH || k == CellKind::LineV || k == CellKind::Reverse ||
         is_output_kind_cell(k);
}

}  // namespace

// Each early return leaves ok unset and comes before the cell table is filled, so a refused grid
// has no cells but may already carry row bounds. The table points into the group's own cells, so
// the group must outlive the grid. A group without rows passes as a single vacant position.
GridResult make_grid(const RungGroup& group) {
  GridResult res;
  Grid& g = res.grid;
  g.group = &group;
  g.first_row = group.first_row;
  g.last_row = group.first_row;
  std::uint32_t last_col = 0;
  for (const RungRow& rr : group.rows) {
    if (rr.row < group.first_row) return res;
    g.last_row = std::max(g.last_row, rr.row);
    for (const LadderCell& c : rr.cells) {
      if (c.row != rr.row) return res;
      last_col = std::max(last_col, c.col);
    }
  }
  g.last_col = last_col;
  // Widened to 64 bits before adding one: a last column of 4294967295 gives width 4294967296 and
  // is refused, where 32 bits would wrap to 0. Rows 10 to 12 give height 3.
  const std::uint64_t height = std::uint64_t{g.last_row} - g.first_row + 1;
  const std::uint64_t width = std::uint64_t{last_col} + 1;
  if (height > MAX_RUNG_ROWS || width > MAX_RUNG_COLUMNS) return res;
  g.width = static_cast<std::size_t>(width);
  g.height = static_cast<std::size_t>(height);
  std::size_t cell_count = 0;
  for (const RungRow& rr : group.rows) cell_count += rr.cells.size();
  // Leaves room for repeated positions while bounding the input by the grid's area: a grid of 2
  // rows and 3 columns takes up to 24 cells.
  if (cell_count > 4 * g.width * g.height) return res;
  g.at.assign(g.width * g.height, nullptr);
  std::vector<bool> row_seen(g.height, false);
  for (const RungRow& rr : group.rows) {
    const std::size_t ri = rr.row - g.first_row;
    if (row_seen[ri]) continue;  // the first record of a row number counts
    row_seen[ri] = true;
    for (const LadderCell& c : rr.cells) {
      const std::size_t idx = ri * g.width + c.col;
      // The first cell at a position wins; later ones stay in the group but are not seen through
      // the grid.
      if (!g.at[idx]) g.at[idx] = &c;
    }
  }
  res.ok = true;
  return res;
}

// Outputs are counted from the group itself, before the grid is built, so the count holds even
// when the grid is refused.
Ctx::Ctx(const RungGroup& g) : group(g) {
  for (const RungRow& rr : g.rows)
    for (const LadderCell& c : rr.cells)
      if (is_output_kind_cell(c.type)) ++output_count;
  GridResult gr = make_grid(g);
  grid = std::move(gr.grid);
  if (!gr.ok) {
    grid.at.clear();
    // make_grid sets both sizes before its cell-count check, so they can be nonzero on a refusal
    // and have to be reset.
    grid.width = grid.height = 0;
    return;
  }
  // Union-find over terminals, with each terminal starting as its own net.
  std::vector<std::size_t> parent(grid.terminal_count());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (std::uint32_t r : grid.rows()) {
    for (std::uint32_t c = 0; c <= grid.last_col; ++c) {
      const LadderCell* cell = grid.cell(r, c);
      if (cell && wire_model_conducts(cell->type)) union_nets(parent, grid.left(r, c), grid.right(r, c));
      // Facing terminals of neighbouring columns always join, whatever the cells are. With
      // contacts in columns 0 and 2, a LineH in column 1 makes one net between them; a vacant
      // column 1 leaves that step open.
      if (c < grid.last_col) union_nets(parent, grid.right(r, c), grid.left(r, c + 1));
      // A link ties the right terminals of the two rows, so a branch meets the row below after the
      // cell, not before it.
      if (r < grid.last_row && cell && cell->link_to_below)
        union_nets(parent, grid.right(r, c), grid.right(r + 1, c));
    }
  }
  wire_net.resize(parent.size());
  for (std::size_t i = 0; i < parent.size(); ++i) wire_net[i] = find_net(parent, i);
}

// Breadth-first walk from an output to the left and along vertical links, never to the right, so
// no result lies in a higher column than the start. Contacts are recorded and walked through,
// wires and vacant positions are walked through unrecorded. The start itself is not recorded, and
// a start outside the grid gives an empty result.
void region_positions(const Grid& g, std::uint32_t row, std::uint32_t col, std::vector<Pos>& out) {
  out.clear();
  if (g.at.empty() || !g.inside(row, col)) return;
  std::vector<char> visited(g.width * g.height, 0);
  // the queue: positions walked on, in the order entered
  std::vector<Pos> queue;
  visited[g.index(row, col)] = 1;
  queue.push_back({row, col});
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Pos p = queue[head];
    Pos next[3];
    int n = 0;
    if (p.col > 0) next[n++] = {p.row, p.col - 1};
    if (p.row > g.first_row) {
      const LadderCell* above = g.cell(p.row - 1, p.col);
      // The upper cell of a pair owns the link, so going up asks the cell above and going down
      // asks the current one.
      if (above && above->link_to_below) next[n++] = {p.row - 1, p.col};
    }
    if (p.row < g.last_row) {
      const LadderCell* here = g.cell(p.row, p.col);
      if (here && here->link_to_below) next[n++] = {p.row + 1, p.col};
    }
    for (int i = 0; i < n; ++i) {
      const Pos q = next[i];
      if (!g.inside(q.row, q.col)) continue;
      const std::size_t qi = g.index(q.row, q.col);
      if (visited[qi]) continue;
      // Marked on entry rather than when taken from the queue, so a position reachable by two ways
      // is recorded once.
      visited[qi] = 1;
      const LadderCell* c = g.cell(q.row, q.col);
      if (c && is_contact_kind(c->type)) {
        out.push_back(q);
        queue.push_back(q);
      } else if (c && is_output_kind_cell(c->type)) {
        // another output stops the walk
      } else {
        queue.push_back(q);
      }
    }
  }
}

std::vector<LadderCell> trace_sink_region(const Grid& g, std::uint32_t row, std::uint32_t col) {
  std::vector<Pos> found;
  region_positions(g, row, col, found);
  std::vector<LadderCell> out;
  out.reserve(found.size());
  // The walk records only positions that hold a contact cell, so the pointer is never null here.
  for (const Pos& p : found) out.push_back(*g.cell(p.row, p.col));
  return out;
}

// Walks the group's rows rather than the grid, so repeated cells at one position give one element
// each, all with the nets of that position.
std::vector<ContactElement> contact_edges(const Ctx& ctx) {
  std::vector<ContactElement> out;
  if (ctx.wire_net.empty()) return out;
  for (const RungRow& rr : ctx.group.rows) {
    for (const LadderCell& c : rr.cells) {
      if (!is_contact_kind(c.type)) continue;
      out.push_back(ContactElement{c, ctx.net(c.row, c.col, TerminalSide::Left),
                                   ctx.net(c.row, c.col, TerminalSide::Right)});
    }
  }
  return out;
}

bool terminals_connected(const Ctx& ctx, Pos from, Pos to) {
  // Within one row the answer is true without consulting the nets or the grid bounds; only pairs
  // in different rows reach the checks below.
  if (from.row == to.row) return true;
  if (ctx.wire_net.empty() || !ctx.grid.inside(from.row, from.col) || !ctx.grid.inside(to.row, to.col))
    return false;
  return ctx.net(from.row, from.col, TerminalSide::Right) == ctx.net(to.row, to.col, TerminalSide::Left);
}

// outputs and regions run in parallel: regions[i] belongs to outputs[i]. Both stay empty when the
// grid was refused.
Analysis::Analysis(const RungGroup& g) : ctx(g) {
  if (ctx.wire_net.empty()) return;
  outputs = collect_sink_cells(g.rows);
  regions.resize(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i)
    region_positions(ctx.grid, outputs[i].row, outputs[i].col, regions[i]);
}

// Planned on the first call and kept; an empty plan is computed again on the next call. The
// reference is to the kept vector itself, so a caller's changes are seen by later calls.
std::vector<std::size_t>& Analysis::nets() const {
  if (nets_.empty()) nets_ = plan_nets(ctx.grid);
  return nets_;
}

ContactGraph contact_graph(const Ctx& ctx, const LadderCell& sink) {
  std::vector<Pos> found;
  region_positions(ctx.grid, sink.row, sink.col, found);
  // With SIZE_MAX as the limit the entry count can't exceed it, so the optional always holds a
  // graph.
  return *contact_graph(ctx, std::move(found), SIZE_MAX);
}

// Each position in `found` must hold a cell. Gives no graph once the predecessor and successor
// entries together pass max_entries.
std::optional<ContactGraph> contact_graph(const Ctx& ctx, std::vector<Pos> found, std::size_t max_entries) {
  std::size_t entries = 0;
  // by column, then row; positions are distinct
  std::sort(found.begin(), found.end(),
            [](const Pos& a, const Pos& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
  ContactGraph nodes(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) nodes[i].cell = *ctx.grid.cell(found[i].row, found[i].col);
  // Neighbouring columns are linked where a right terminal and a left
  // terminal share a net (within a row they always do: a right terminal is
  // joined with the next column's left one). Nodes of one column form one
  // run of indices, in index order.
  // The previous column's nodes by the net of their right terminal.
  std::vector<std::pair<NetId, std::size_t>> prev;
  std::uint32_t prev_col = 0;
  std::size_t prev_begin = 0;
  std::vector<std::pair<std::size_t, std::size_t>> links;  // (predecessor, successor)
  std::vector<std::size_t> outs, ins;
  for (std::size_t begin = 0; begin < nodes.size();) {
    const std::uint32_t col = nodes[begin].cell.col;
    std::size_t end = begin;
    while (end < nodes.size() && nodes[end].cell.col == col) ++end;
    // Only directly adjacent columns are linked; if a column between two contacts has no node,
    // they get no link here.
    if (!prev.empty() && prev_col + 1 == col) {
      // counted first, so that every list is allocated once
      links.clear();
      for (std::size_t k = begin; k < end; ++k) {
        const NetId left = ctx.net(nodes[k].cell.row, col, TerminalSide::Left);
        // prev is sorted by net, then index, so searching for index 0 lands on the first node of
        // that net. With prev (4,0), (4,1), (9,2) and left net 4, the loop makes links from nodes
        // 0 and 1 and stops at net 9.
        auto it = std::lower_bound(prev.begin(), prev.end(), std::make_pair(left, std::size_t{0}));
        for (; it != prev.end() && it->first == left; ++it) links.emplace_back(it->second, k);
      }
      // Each link is stored twice, as a successor and as a predecessor, so 3 links count as 6
      // entries.
      entries += 2 * links.size();
      if (entries > max_entries) return std::nullopt;
      outs.assign(begin - prev_begin, 0);
      ins.assign(end - begin, 0);
      const std::size_t base = prev_begin;
      for (const auto& [i, k] : links) {
        ++outs[i - base];
        ++ins[k - begin];
      }
      for (std::size_t k = begin; k < end; ++k) nodes[k].predecessors.reserve(ins[k - begin]);
      for (std::size_t i = base; i < begin; ++i) nodes[i].successors.reserve(outs[i - base]);
      for (const auto& [i, k] : links) {
        nodes[k].predecessors.push_back(i);
        nodes[i].successors.push_back(k);
      }
    }
    prev_begin = begin;
    prev.clear();
    for (std::size_t i = begin; i < end; ++i)
      prev.emplace_back(ctx.net(nodes[i].cell.row, col, TerminalSide::Right), i);
    // The binary search for the next column relies on this order.
    std::sort(prev.begin(), prev.end());
    prev_col = col;
    begin = end;
  }
  return nodes;
}

// Indices under a net keep the order of the elements; a net that no contact leaves has no key.
LeftIndex index_by_left(const std::vector<ContactElement>& elements) {
  LeftIndex index;
  for (std::size_t i = 0; i < elements.size(); ++i) index[elements[i].left_net].push_back(i);
  return index;
}

// Builds a tree of the contact routes from source to target in two passes: one over nets alone to
// see whether the target is reached, then one that carries trees. Gives none when the ends are
// equal, the target is out of reach or a limit is hit.
std::optional<BinTree> chain_bfs(const std::vector<ContactElement>& elements, const LeftIndex& index,
                                 NetId source, NetId target, std::span<const NetId> seeds, Work& work) {
  if (source == target || work.left == 0) return std::nullopt;
  {
    // The levels of the search without its trees: a target that they never
    // reach gets no tree, whatever the seeds.
    std::vector<NetId> frontier{source}, next, fresh;
    bool reached = false;
    for (unsigned level = 0; level < MAX_DEPTH && !frontier.empty() && !reached; ++level) {
      next.clear();
      for (NetId f : frontier) {
        if (f == target) continue;
        auto at = index.find(f);
        if (at == index.end()) continue;
        for (std::size_t i : at->second)
          if (elements[i].right_net != f) next.push_back(elements[i].right_net);
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      reached = std::binary_search(next.begin(), next.end(), target);
      fresh.clear();
      // Only the current level is subtracted, not all nets seen before. Two nets in a loop
      // therefore alternate as frontier until the target is found or MAX_DEPTH ends the search.
      // The second pass uses the same rule, so both visit the same levels.
      std::set_difference(next.begin(), next.end(), frontier.begin(), frontier.end(), std::back_inserter(fresh));
      std::swap(frontier, fresh);
    }
    if (!reached) return std::nullopt;
  }
  // Entries: an empty optional is a net reached with no contact yet.
  std::map<NetId, std::vector<std::optional<BinTree>>> reach;
  reach[source].emplace_back();
  for (NetId s : seeds) {
    // A seed counts as already reached but does not join the frontier. When the search later
    // leaves it, the empty entry adds a route that starts there: with seed s on
    // source-a-s-b-target, both "a and b" and "b" alone result.
    if (s != source && !reach.contains(s)) reach[s].emplace_back();
  }
  // Bound on the routes held at once; beyond it the search gives up.
  constexpr std::size_t max_entries = 2048;
  std::size_t entries = reach.size();
  std::set<NetId> frontier{source};
  unsigned level = 0;
  while (level < MAX_DEPTH && !frontier.empty()) {
    ++level;
    std::set<NetId> next;
    for (NetId f : frontier) {
      if (f == target) continue;
      std::map<NetId, std::vector<const ContactElement*>> groups;
      if (auto at = index.find(f); at != index.end()) {
        for (std::size_t i : at->second) {
          const ContactElement& e = elements[i];
          if (e.right_net != f) groups[e.right_net].push_back(&e);
        }
        if (!work.spend(1 + at->second.size())) return std::nullopt;
      }
      for (auto& [r, members] : groups) {
        // Parallel contacts between the same two nets are ordered by position, so their Or does
        // not depend on the order of the elements.
        std::stable_sort(members.begin(), members.end(), [](const ContactElement* a, const ContactElement* b) {
          return Pos{a->cell.row, a->cell.col} < Pos{b->cell.row, b->cell.col};
        });
        std::vector<BinTree> items;
        for (const ContactElement* m : members) items.push_back(make_item(m->cell));
        const BinTree p = fold_or(std::move(items));
        std::vector<std::optional<BinTree>> snapshot;
        // A copy, because the entries are moved into new nodes below while the next group leaving
        // the same net still needs them.
        if (auto it = reach.find(f); it != reach.end()) snapshot = it->second;
        // Each group copies all routes of its net: 2 routes and 3 groups add 6 entries.
        entries += snapshot.size();
        if (entries > max_entries || !work.spend(snapshot.size())) return std::nullopt;
        auto& dest = reach[r];
        for (auto& entry : snapshot) {
          if (!entry) dest.emplace_back(p);
          else dest.emplace_back(make_and_node(std::move(*entry), p));
        }
        next.insert(r);
      }
    }
    std::set<NetId> fresh;
    std::set_difference(next.begin(), next.end(), frontier.begin(), frontier.end(),
                        std::inserter(fresh, fresh.end()));
    frontier = std::move(fresh);
  }
  // Reaching the depth bound with nets left and the target unreached gives
  // no tree, like any other unreached target.
  auto it = reach.find(target);
  if (it == reach.end()) return std::nullopt;
  std::vector<BinTree> alts;
  for (auto& e : it->second) {
    // An empty entry at the target comes from a seed and has no contact to show, so it gives no
    // alternative.
    if (e) alts.push_back(*e);
  }
  if (alts.empty()) return std::nullopt;
  if (alts.size() == 1) return std::move(alts.front());
  sort_by_leaf_positions(alts);
  BinTree o = fold_or(std::move(alts));
  std::vector<BinTree> l = flatten_or(o);
  if (l.size() < 2) return o;
  // Spine k of an alternative is its And chain without the last k factors: for (a b) c that is
  // abc, ab, a. An Or or a single contact ends the spine.
  std::vector<std::vector<const BinTree*>> spines(l.size());
  std::size_t m = SIZE_MAX;
  for (std::size_t i = 0; i < l.size(); ++i) {
    const BinTree* n = &l[i];
    spines[i].push_back(n);
    while (n->node_type == NodeType::And && n->lchild) {
      n = n->lchild.get();
      spines[i].push_back(n);
    }
    m = std::min(m, spines[i].size());
  }
  // Looks for a common head, longest first, and factors it out: (a b) c and (a b) d agree at k = 1
  // and become (a b) and (c or d). Heads are compared at equal distance from the end, so a b c and
  // a d stay a plain Or. Staying below the shortest spine keeps the indexing and and_chain_suffix
  // within each chain.
  for (std::size_t k = 1; k < m; ++k) {
    const std::vector<Pos> first = leaf_positions(*spines[0][k]);
    bool all = true;
    for (std::size_t i = 1; i < l.size() && all; ++i) all = leaf_positions(*spines[i][k]) == first;
    if (!all) continue;
    std::vector<BinTree> suffixes;
    for (const BinTree& member : l) suffixes.push_back(and_chain_suffix(member, k));
    return make_and_node(*spines[0][k], fold_or(std::move(suffixes)));
  }
  return o;
}

}  // namespace detail

// Keeps the last k factors of a left-leaning And chain: for (a b) c, k = 1 gives c and k = 2 gives
// b c. k must be smaller than the number of factors, otherwise the recursion reaches a leaf and
// aborts.
BinTree and_chain_suffix(const BinTree& chain, std::size_t k) {
  if (!chain.lchild || !chain.rchild) std::abort();
  if (k <= 1) return *chain.rchild;
  return make_and_node(and_chain_suffix(*chain.lchild, k - 1), *chain.rchild);
}

void union_nets(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  const std::size_t ra = find_net(parent, a);
  const std::size_t rb = find_net(parent, b);
  if (ra == rb) return;
  // The smaller root wins, so a net's id is its lowest terminal index, whatever the order of the
  // unions.
  if (ra < rb) parent[rb] = ra;
  else parent[ra] = rb;
}

std::size_t find_net(std::vector<std::size_t>& parent, std::size_t a) {
  std::size_t root = a;
  while (parent[root] != root) root = parent[root];
  // Path compression: with 5 -> 3 -> 1, looking up 5 returns 1 and points 5 straight at 1.
  while (parent[a] != root) {
    const std::size_t next = parent[a];
    parent[a] = root;
    a = next;
  }
  return root;
}

NetId terminal_net(const RungGroup& group, std::uint32_t row, std::uint32_t col, TerminalSide side) {
  detail::Ctx ctx(group);
  // UINT64_MAX stands for "no net". Two failed lookups compare equal, so equal results alone do
  // not prove a connection.
  if (ctx.wire_net.empty() || !ctx.grid.inside(row, col)) return UINT64_MAX;
  return ctx.net(row, col, side);
}

std::vector<ContactElement> contact_edges(const RungGroup& group) {
  detail::Ctx ctx(group);
  return detail::contact_edges(ctx);
}

bool terminals_connected(const RungGroup& group, Pos from, Pos to) {
  detail::Ctx ctx(group);
  return detail::terminals_connected(ctx, from, to);
}

std::vector<LadderCell> trace_sink_region(const RungGroup& group, std::uint32_t row, std::uint32_t col) {
  // The walk needs cells and links but no nets, so only the grid is built.
  detail::GridResult g = detail::make_grid(group);
  if (!g.ok) return {};
  return detail::trace_sink_region(g.grid, row, col);
}

// Keeps row and cell order, which callers use to match results to outputs by index. It reads the
// rows directly, so repeated cells at one position are all returned.
std::vector<LadderCell> collect_sink_cells(const std::vector<RungRow>& rows) {
  std::vector<LadderCell> out;
  std::size_t count = 0;
  for (const RungRow& rr : rows)
    for (const LadderCell& c : rr.cells)
      if (is_output_kind_cell(c.type)) ++count;
  out.reserve(count);
  for (const RungRow& rr : rows)
    for (const LadderCell& c : rr.cells)
      if (is_output_kind_cell(c.type)) out.push_back(c);
  return out;
}

// Graph i belongs to output i of collect_sink_cells, except that a refused grid gives an empty
// list even when the group has outputs.
std::vector<ContactGraph> sink_contact_graphs(const RungGroup& group) {
  detail::Ctx ctx(group);
  std::vector<ContactGraph> out;
  if (ctx.wire_net.empty()) return out;
  for (const LadderCell& s : collect_sink_cells(group.rows)) out.push_back(detail::contact_graph(ctx, s));
  return out;
}

std::optional<BinTree> chain_bfs_to_blt(const std::vector<ContactElement>& elements, NetId source,
                                        NetId target, const std::vector<NetId>& seeds) {
  // Each call starts with a fresh work allowance, so one search does not use up another's.
  detail::Work work;
  return detail::chain_bfs(elements, detail::index_by_left(elements), source, target, seeds, work);
}

}  // namespace velkac
