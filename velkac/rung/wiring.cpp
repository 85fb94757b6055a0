// The drawn logic of a rung and the comparison of trees with it.
#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include <velkac/rung/analysis.hpp>
#include <velkac/rung/il.hpp>

#include "internal.hpp"

namespace velkac::detail {

namespace {

// Reduced binary decision diagrams over the contact positions of a group.
class Bdd {
 public:
  static constexpr std::uint32_t False = 0;
  static constexpr std::uint32_t True = 1;
  static constexpr std::size_t max_nodes = 1u << 13;

  Bdd() {
    nodes_.push_back({UINT32_MAX, 0, 0});
    nodes_.push_back({UINT32_MAX, 1, 1});
  }
  bool overflow() const { return overflow_; }

  std::uint32_t var(std::uint32_t v) { return make(v, False, True); }

  std::uint32_t apply(bool is_and, std::uint32_t a, std::uint32_t b) {
    if (overflow_) return False;
    if (is_and) {
      if (a == False || b == False) return False;
      if (a == True) return b;
      if (b == True) return a;
    } else {
      if (a == True || b == True) return True;
      if (a == False) return b;
      if (b == False) return a;
    }
    if (a == b) return a;
    if (a > b) std::swap(a, b);
    const std::uint64_t key = (std::uint64_t{a} << 32 | b) * 2 + (is_and ? 1 : 0);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    const Node na = nodes_[a];
    const Node nb = nodes_[b];
    const std::uint32_t v = std::min(na.var, nb.var);
    const std::uint32_t alo = na.var == v ? na.lo : a, ahi = na.var == v ? na.hi : a;
    const std::uint32_t blo = nb.var == v ? nb.lo : b, bhi = nb.var == v ? nb.hi : b;
    const std::uint32_t lo = apply(is_and, alo, blo);
    const std::uint32_t hi = apply(is_and, ahi, bhi);
    const std::uint32_t r = make(v, lo, hi);
    cache_[key] = r;
    return r;
  }

 private:
  struct Node {
    std::uint32_t var, lo, hi;
  };
  std::uint32_t make(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
    if (lo == hi) return lo;
    const std::uint64_t key = (std::uint64_t{v} << 40) ^ (std::uint64_t{lo} << 20) ^ hi;
    auto [it, lo_hi] = unique_.equal_range(key);
    for (; it != lo_hi; ++it) {
      const Node& n = nodes_[it->second];
      if (n.var == v && n.lo == lo && n.hi == hi) return it->second;
    }
    if (nodes_.size() >= max_nodes) {
      overflow_ = true;
      return False;
    }
    nodes_.push_back({v, lo, hi});
    const auto id = static_cast<std::uint32_t>(nodes_.size() - 1);
    unique_.emplace(key, id);
    return id;
  }
  std::vector<Node> nodes_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> unique_;
  std::unordered_map<std::uint64_t, std::uint32_t> cache_;
  bool overflow_ = false;
};

// Series/parallel expressions over the contacts of one group, held in one
// pool so that edges copy and merge in constant time; subexpressions are
// shared between the outputs of a group and turned into trees only where a
// tree is handed out.
class ExprPool {
 public:
  struct Node {
    NodeType type = NodeType::Item;
    std::uint32_t l = 0, r = 0;   // operands of And and Or
    Pos first;                    // smallest contact position below the node
    const LadderCell* cell = nullptr;
    std::size_t leaves = 1;       // contacts below the node
  };
  std::uint32_t leaf(const LadderCell* cell) {
    nodes_.push_back(Node{NodeType::Item, 0, 0, Pos{cell->row, cell->col}, cell, 1});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  std::uint32_t join(NodeType type, std::uint32_t l, std::uint32_t r) {
    nodes_.push_back(Node{type, l, r, std::min(nodes_[l].first, nodes_[r].first), nullptr,
                          nodes_[l].leaves + nodes_[r].leaves});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  const Node& operator[](std::uint32_t id) const { return nodes_[id]; }

  BinTree tree(std::uint32_t id) const {
    const Node& n = nodes_[id];
    if (n.type == NodeType::Item) return make_item(*n.cell);
    return n.type == NodeType::And ? make_and_node(tree(n.l), tree(n.r)) : make_or_node(tree(n.l), tree(n.r));
  }
  // The series terms of the expression (nested And nodes opened) folded to
  // the left, as the reduction hands out a single edge.
  BinTree refolded(std::uint32_t id) const {
    std::vector<std::uint32_t> terms, open{id};
    while (!open.empty()) {
      const std::uint32_t k = open.back();
      open.pop_back();
      if (nodes_[k].type == NodeType::And) {
        open.push_back(nodes_[k].r);
        open.push_back(nodes_[k].l);
      } else {
        terms.push_back(k);
      }
    }
    BinTree acc = tree(terms.front());
    for (std::size_t i = 1; i < terms.size(); ++i) acc = make_and_node(std::move(acc), tree(terms[i]));
    return acc;
  }
  // Canonical tokens (see Canonical below) of an expression in which every
  // contact appears once.
  void canonical(std::uint32_t id, std::vector<std::uint64_t>& tokens) const {
    std::vector<std::uint32_t> scratch;
    canonical(id, tokens, scratch);
  }

 private:
  void operands(std::uint32_t id, NodeType type, std::vector<std::uint32_t>& out) const {
    if (nodes_[id].type != type) {
      out.push_back(id);
      return;
    }
    operands(nodes_[id].l, type, out);
    operands(nodes_[id].r, type, out);
  }
  // `scratch` holds the operand lists of the nodes being written, one after
  // the other.
  void canonical(std::uint32_t id, std::vector<std::uint64_t>& tokens, std::vector<std::uint32_t>& scratch) const {
    const Node& n = nodes_[id];
    if (n.type == NodeType::Item) {
      tokens.push_back(3 + (std::uint64_t{n.first.row} << 8 | n.first.col));
      return;
    }
    const std::size_t begin = scratch.size();
    operands(n.l, n.type, scratch);
    operands(n.r, n.type, scratch);
    const std::size_t end = scratch.size();
    std::sort(scratch.begin() + static_cast<std::ptrdiff_t>(begin), scratch.end(),
              [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].first < nodes_[b].first; });
    tokens.push_back(n.type == NodeType::And ? 1 : 2);
    for (std::size_t i = begin; i < end; ++i) canonical(scratch[i], tokens, scratch);
    scratch.resize(begin);
    tokens.push_back(0);
  }

  std::vector<Node> nodes_;
};

// A contact of the drawn network: power passes it from the net of its left
// terminal (`from`) to the net of its right terminal (`to`), never back.
struct Edge {
  std::uint32_t expr = 0;  // in the group's ExprPool
  NetId from = 0;
  NetId to = 0;
  Pos anchor;  // smallest position among the contacts of the expression
};

// Series/parallel reduction of a directed network from a source net to a
// set of sink nets. Only simple source-to-sink paths carry power, and every
// step keeps the function "some path has all its contacts closed" of every
// sink:
//   - two edges with the same ends become one Or edge (smaller anchor first);
//   - a net that is neither source nor sink, with one edge in and one edge
//     out, becomes one And edge, the upstream part first;
//   - an edge that no simple path can use is dropped: a loop, an edge into
//     the source, an edge out of a sink when `sinks_end` (a single output:
//     power never passes through it), an edge from a net the source cannot
//     reach or to a net from which no sink can be reached, and the two edges
//     of a two-step loop u -> v -> u.
// Nets are numbered densely inside; the edges left keep the callers' ids.
class DirectedReduction {
 public:
  DirectedReduction(ExprPool& pool, const std::vector<Edge>& edges, NetId source, const std::vector<NetId>& sinks,
                    bool sinks_end)
      : pool_(pool) {
    ids_.push_back(source);
    for (NetId s : sinks) ids_.push_back(s);
    for (const Edge& e : edges) {
      ids_.push_back(e.from);
      ids_.push_back(e.to);
    }
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    const std::size_t n = ids_.size();
    const std::size_t src = dense(source);
    std::vector<char> sink(n, 0);
    for (NetId s : sinks) sink[dense(s)] = 1;
    kept_.assign(n, 0);
    kept_[src] = 1;
    for (std::size_t i = 0; i < n; ++i)
      if (sink[i]) kept_[i] = 1;
    // edges that can lie on some path at all, then the reach both ways
    std::vector<std::size_t> usable;
    std::vector<std::pair<std::size_t, std::size_t>> arcs;  // (from, to) of the usable edges
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const std::size_t a = dense(edges[i].from), b = dense(edges[i].to);
      if (a == b || b == src || (sinks_end && sink[a])) continue;
      usable.push_back(i);
      arcs.emplace_back(a, b);
    }
    const Adjacency fwd(n, arcs, false), bwd(n, arcs, true);
    const std::vector<char> from_source = reach(fwd, {src});
    std::vector<std::size_t> sink_list;
    for (std::size_t i = 0; i < n; ++i)
      if (sink[i]) sink_list.push_back(i);
    const std::vector<char> to_sink = reach(bwd, sink_list);
    in_.resize(n);
    out_.resize(n);
    queued_.assign(n, 0);
    for (std::size_t i : usable) {
      const Edge& e = edges[i];
      const std::size_t a = dense(e.from), b = dense(e.to);
      if (from_source[a] && to_sink[b]) add(Edge{e.expr, a, b, e.anchor});
    }
  }

  std::vector<Edge> take() {
    while (!work_.empty()) {
      const std::size_t v = work_.back();
      work_.pop_back();
      queued_[v] = 0;
      if (kept_[v]) continue;
      if (in_[v].empty() != out_[v].empty()) {
        while (!in_[v].empty()) remove(in_[v].back());
        while (!out_[v].empty()) remove(out_[v].back());
      } else if (in_[v].size() == 1 && out_[v].size() == 1) {
        Edge up = remove(in_[v].front());
        Edge down = remove(out_[v].front());
        if (up.from == down.to) continue;  // u -> v -> u
        const Pos anchor = std::min(up.anchor, down.anchor);
        add(Edge{pool_.join(NodeType::And, up.expr, down.expr), up.from, down.to, anchor});
      }
    }
    std::vector<Edge> out;
    for (auto& e : edges_)
      if (e) {
        e->from = ids_[e->from];
        e->to = ids_[e->to];
        out.push_back(std::move(*e));
      }
    return out;
  }

 private:
  std::size_t dense(NetId id) const {
    return static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin());
  }
  // Neighbour lists of all nets in one array.
  struct Adjacency {
    std::vector<std::size_t> start, to;
    Adjacency(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& arcs, bool reverse)
        : start(n + 1, 0), to(arcs.size()) {
      for (const auto& [a, b] : arcs) ++start[(reverse ? b : a) + 1];
      for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
      std::vector<std::size_t> fill(start.begin(), start.end() - 1);
      for (const auto& [a, b] : arcs) to[fill[reverse ? b : a]++] = reverse ? a : b;
    }
    std::size_t size() const { return start.size() - 1; }
  };
  static std::vector<char> reach(const Adjacency& adj, std::vector<std::size_t> stack) {
    std::vector<char> seen(adj.size(), 0);
    for (std::size_t v : stack) seen[v] = 1;
    while (!stack.empty()) {
      const std::size_t v = stack.back();
      stack.pop_back();
      for (std::size_t k = adj.start[v]; k < adj.start[v + 1]; ++k) {
        const std::size_t w = adj.to[k];
        if (!seen[w]) {
          seen[w] = 1;
          stack.push_back(w);
        }
      }
    }
    return seen;
  }
  void queue(std::size_t v) {
    if (queued_[v]) return;
    queued_[v] = 1;
    work_.push_back(v);
  }
  static void erase_id(std::vector<std::size_t>& list, std::size_t id) {
    list.erase(std::find(list.begin(), list.end(), id));
  }
  void add(Edge e) {
    if (e.from == e.to) return;
    for (std::size_t id : out_[e.from]) {
      if (edges_[id]->to != e.to) continue;
      Edge other = remove(id);
      const bool mine_first = e.anchor < other.anchor;
      Edge& first = mine_first ? e : other;
      Edge& second = mine_first ? other : e;
      add(Edge{pool_.join(NodeType::Or, first.expr, second.expr), e.from, e.to,
               std::min(e.anchor, other.anchor)});
      return;
    }
    const std::size_t id = edges_.size();
    out_[e.from].push_back(id);
    in_[e.to].push_back(id);
    queue(e.from);
    queue(e.to);
    edges_.emplace_back(std::move(e));
  }
  Edge remove(std::size_t id) {
    Edge e = std::move(*edges_[id]);
    edges_[id].reset();
    erase_id(out_[e.from], id);
    erase_id(in_[e.to], id);
    queue(e.from);
    queue(e.to);
    return e;
  }

  ExprPool& pool_;
  std::vector<NetId> ids_;
  std::vector<char> kept_;
  std::vector<std::optional<Edge>> edges_;
  std::vector<std::vector<std::size_t>> in_, out_;
  std::vector<std::size_t> work_;
  std::vector<char> queued_;
};

}  // namespace

// The network of a rung group as drawn: wires and links join terminals into
// nets, the left edges of column 0 are the rail, a contact passes power
// from its left net to its right net only, and no power passes an output.
struct Wiring {
  const Grid& grid;
  std::vector<NetId> net;
  mutable ExprPool pool;
  std::vector<Edge> edges;  // one per contact position, row-major

  explicit Wiring(const Grid& g) : grid(g) {
    std::vector<std::size_t> parent(g.terminal_count());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    std::vector<Pos> contacts;
    for (std::uint32_t r : g.rows()) {
      for (std::uint32_t c = 0; c <= g.last_col; ++c) {
        const LadderCell* cell = g.cell(r, c);
        if (cell && (cell->type == CellKind::LineH || cell->type == CellKind::LineV ||
                     cell->type == CellKind::Reverse))
          union_nets(parent, g.left(r, c), g.right(r, c));
        if (c < g.last_col) union_nets(parent, g.right(r, c), g.left(r, c + 1));
        if (r < g.last_row && cell && cell->link_to_below) union_nets(parent, g.right(r, c), g.right(r + 1, c));
        if (cell && is_contact_kind(cell->type)) contacts.push_back({r, c});
      }
      union_nets(parent, 0, g.left(r, 0));
    }
    net.resize(parent.size());
    for (std::size_t i = 0; i < parent.size(); ++i) net[i] = find_net(parent, i);
    for (const Pos& p : contacts)
      edges.push_back(Edge{pool.leaf(g.cell(p.row, p.col)), net[g.left(p.row, p.col)], net[g.right(p.row, p.col)], p});
  }

  NetId rail() const { return net[0]; }
  NetId input_of(const LadderCell& sink) const { return net[grid.left(sink.row, sink.col)]; }

  // The network reduced once with the rail and every output input kept;
  // each output continues from there.
  std::vector<Edge> base;
  std::vector<char> reached;  // by net id: some contact path leads there from the rail

  void prepare(const std::vector<LadderCell>& outputs) {
    std::vector<NetId> sinks;
    for (const LadderCell& o : outputs)
      if (grid.inside(o.row, o.col)) sinks.push_back(input_of(o));
    base = DirectedReduction(pool, edges, rail(), sinks, false).take();
    std::vector<std::vector<NetId>> next(net.size());
    for (const Edge& e : edges) next[e.from].push_back(e.to);
    reached.assign(net.size(), 0);
    reached[rail()] = 1;
    std::vector<NetId> stack{rail()};
    while (!stack.empty()) {
      const NetId v = stack.back();
      stack.pop_back();
      for (NetId w : next[v])
        if (!reached[w]) {
          reached[w] = 1;
          stack.push_back(w);
        }
    }
    prepared = true;
  }
  bool prepared = false;
  // Steps of the path search left for the whole rung.
  std::size_t dfs_budget = 1000000;

  // The function of an output's network: none when the output is never or
  // always powered; a series/parallel expression, or a tree of the Or of
  // every simple path where there is none; an error when the network is
  // beyond MAX_RUNG_PATHS paths.
  struct Function {
    bool present = false;
    std::optional<std::uint32_t> expr;  // series/parallel, every contact once
    std::optional<BinTree> tree;        // handed-out tree, built on demand
    std::size_t terms = 0;              // contacts of the expression or of the Or of paths
  };

  const BinTree& tree_of(Function& f) const {
    if (!f.tree) f.tree = pool.refolded(*f.expr);
    return *f.tree;
  }
  // The tree, moved out where it can be built again.
  BinTree take_tree(Function& f) const {
    if (!f.expr) return tree_of(f);
    if (!f.tree) return pool.refolded(*f.expr);
    BinTree t = std::move(*f.tree);
    f.tree.reset();
    return t;
  }

  // A function of more than `max_terms` terms comes without its Or of
  // paths: it is refused for its size.
  std::expected<Function, RungErrorKind> function_for(const LadderCell& sink,
                                                      std::size_t max_terms = SIZE_MAX) {
    Function f;
    const NetId s = rail();
    const NetId t = input_of(sink);
    if (s == t) return f;
    if (!prepared) prepare({sink});
    if (!reached[t]) return f;
    std::vector<Edge> es = DirectedReduction(pool, base, s, {t}, true).take();
    if (es.empty()) return f;
    if (es.size() == 1) {
      f.present = true;
      f.expr = es.front().expr;
      f.terms = pool[*f.expr].leaves;
      return f;
    }
    // No series/parallel form: the Or of every simple rail-to-output path.
    std::map<NetId, std::vector<std::size_t>> out;
    for (std::size_t i = 0; i < es.size(); ++i) out[es[i].from].push_back(i);
    std::vector<std::vector<std::size_t>> paths;
    std::vector<std::size_t> path;
    std::map<NetId, bool> on_path;
    std::size_t steps = 0;
    bool too_many = false;
    auto dfs = [&](auto& self, NetId v) -> void {
      if (too_many) return;
      if (++steps > 200000 || dfs_budget == 0) {
        too_many = true;
        return;
      }
      --dfs_budget;
      if (v == t) {
        if (paths.size() >= MAX_RUNG_PATHS) too_many = true;
        else paths.push_back(path);
        return;
      }
      on_path[v] = true;
      for (std::size_t i : out[v]) {
        const NetId w = es[i].to;
        if (on_path[w]) continue;
        path.push_back(i);
        self(self, w);
        path.pop_back();
      }
      on_path[v] = false;
    };
    dfs(dfs, s);
    if (too_many) return std::unexpected(RungErrorKind::TooComplex);
    if (paths.empty()) return f;
    f.present = true;
    for (const auto& p : paths)
      for (std::size_t i : p) f.terms += pool[es[i].expr].leaves;
    if (f.terms > max_terms) return f;
    std::vector<BinTree> alts;
    for (const auto& p : paths) {
      BinTree acc = pool.tree(es[p.front()].expr);
      for (std::size_t k = 1; k < p.size(); ++k) acc = make_and_node(std::move(acc), pool.tree(es[p[k]].expr));
      alts.push_back(std::move(acc));
    }
    sort_by_leaf_positions(alts);
    f.tree = fold_or(std::move(alts));
    return f;
  }

  std::expected<std::optional<BinTree>, RungErrorKind> tree_for(const LadderCell& sink) {
    auto f = function_for(sink);
    if (!f) return std::unexpected(f.error());
    if (!f->present) return std::optional<BinTree>{};
    return std::optional<BinTree>{tree_of(*f)};
  }

  // The function of a tree as a diagram; none when a leaf is not the
  // contact stored at its position.
  // Variables are numbered in the order of first appearance in `order`.
  std::optional<std::uint32_t> function_of(Bdd& bdd, const BinTree& t, std::map<Pos, std::uint32_t>& order) const {
    if (t.node_type == NodeType::Item) {
      if (!t.cell) return std::nullopt;
      const LadderCell* stored = grid.cell(t.cell->row, t.cell->col);
      if (!stored || !is_contact_kind(stored->type) || *stored != *t.cell) return std::nullopt;
      auto [it, fresh] = order.emplace(Pos{t.cell->row, t.cell->col}, static_cast<std::uint32_t>(order.size()));
      (void)fresh;
      return bdd.var(it->second);
    }
    if (!t.lchild || !t.rchild) return std::nullopt;
    auto l = function_of(bdd, *t.lchild, order);
    if (!l) return std::nullopt;
    auto r = function_of(bdd, *t.rchild, order);
    if (!r) return std::nullopt;
    const std::uint32_t res = bdd.apply(t.node_type == NodeType::And, *l, *r);
    if (bdd.overflow()) return std::nullopt;
    return res;
  }
};

namespace {

enum class Match { Equal, Different, Unknown };

// Every leaf is the contact stored at its position; `once` tells whether
// no position appears twice.
bool leaves_into(const Wiring& w, const BinTree& t, std::vector<Pos>& seen) {
  if (t.cell) {
    const LadderCell* stored = w.grid.cell(t.cell->row, t.cell->col);
    if (!stored || !is_contact_kind(stored->type) || *stored != *t.cell) return false;
    seen.push_back(Pos{t.cell->row, t.cell->col});
  }
  return (!t.lchild || leaves_into(w, *t.lchild, seen)) && (!t.rchild || leaves_into(w, *t.rchild, seen));
}

bool leaves_valid(const Wiring& w, const BinTree& t, bool& once) {
  std::vector<Pos> seen;
  if (!leaves_into(w, t, seen)) return false;
  // contacts are marked on the grid rather than sorted
  std::vector<char> mark(w.grid.width * w.grid.height, 0);
  once = true;
  for (const Pos& p : seen) {
    char& m = mark[w.grid.index(p.row, p.col)];
    if (m) once = false;
    m = 1;
  }
  return true;
}

bool well_formed(const BinTree& t) {
  if (t.node_type == NodeType::Item) return t.cell && !t.lchild && !t.rchild;
  return !t.cell && t.lchild && t.rchild && well_formed(*t.lchild) && well_formed(*t.rchild);
}

// Canonical form of a formula in which every variable appears once: nested
// nodes of one kind flattened, operands in the order of their smallest leaf
// position (operands share no leaf, so that order is total). Two such
// formulas are the same function exactly when their canonical forms are
// equal. Tokens: 0 closes a node, 1 opens an And, 2 opens an Or, a leaf is
// 3 + (row << 8 | col); leaves are grid contacts, so col < 256.
class Canonical {
 public:
  explicit Canonical(const BinTree& t) {
    // nodes in pre-order; a node's left child follows it, its right child
    // follows the left child's subtree
    std::vector<const BinTree*> stack{&t};
    while (!stack.empty()) {
      const BinTree* n = stack.back();
      stack.pop_back();
      nodes_.push_back(n);
      if (n->node_type != NodeType::Item) {
        stack.push_back(n->rchild.get());
        stack.push_back(n->lchild.get());
      }
    }
    size_.resize(nodes_.size());
    first_.resize(nodes_.size());
    for (std::size_t i = nodes_.size(); i-- > 0;) {
      const BinTree* n = nodes_[i];
      if (n->node_type == NodeType::Item) {
        size_[i] = 1;
        first_[i] = std::uint64_t{n->cell->row} << 8 | n->cell->col;
      } else {
        const std::size_t l = i + 1, r = l + size_[l];
        size_[i] = 1 + size_[l] + size_[r];
        first_[i] = std::min(first_[l], first_[r]);
      }
    }
    tokens.reserve(2 * nodes_.size());
    emit(0);
  }
  std::vector<std::uint64_t> tokens;

 private:
  void operands(std::size_t k, NodeType type) {
    if (nodes_[k]->node_type != type) {
      scratch_.push_back(k);
      return;
    }
    operands(k + 1, type);
    operands(k + 1 + size_[k + 1], type);
  }
  void emit(std::size_t i) {
    const NodeType type = nodes_[i]->node_type;
    if (type == NodeType::Item) {
      tokens.push_back(3 + first_[i]);
      return;
    }
    const std::size_t begin = scratch_.size();
    operands(i + 1, type);
    operands(i + 1 + size_[i + 1], type);
    const std::size_t end = scratch_.size();
    std::sort(scratch_.begin() + static_cast<std::ptrdiff_t>(begin), scratch_.end(),
              [&](std::size_t a, std::size_t b) { return first_[a] < first_[b]; });
    tokens.push_back(type == NodeType::And ? 1 : 2);
    for (std::size_t k = begin; k < end; ++k) emit(scratch_[k]);
    scratch_.resize(begin);
    tokens.push_back(0);
  }
  std::vector<std::size_t> scratch_;
  std::vector<const BinTree*> nodes_;
  std::vector<std::size_t> size_;
  std::vector<std::uint64_t> first_;
};

Match compare(const Wiring& w, const BinTree& candidate, const BinTree& reference) {
  if (bintree_equal(candidate, reference)) return Match::Equal;
  bool cand_once = false, ref_once = false;
  if (!well_formed(candidate) || !leaves_valid(w, candidate, cand_once)) return Match::Different;
  if (!leaves_valid(w, reference, ref_once)) return Match::Unknown;
  if (cand_once && ref_once)
    return Canonical(candidate).tokens == Canonical(reference).tokens ? Match::Equal : Match::Different;
  Bdd bdd;
  std::map<Pos, std::uint32_t> order;
  for (const Pos& p : leaf_positions(reference)) order.emplace(p, static_cast<std::uint32_t>(order.size()));
  auto ref = w.function_of(bdd, reference, order);
  if (!ref) return Match::Unknown;
  auto cand = w.function_of(bdd, candidate, order);
  if (!cand) return Match::Unknown;
  return *cand == *ref ? Match::Equal : Match::Different;
}

// Against the function of an output's network: a series/parallel network is
// compared by canonical forms without building its tree, unless the
// candidate repeats a contact.
Match compare(const Wiring& w, const BinTree& candidate, Wiring::Function& ref) {
  if (!ref.present) return Match::Different;
  if (ref.expr) {
    bool once = false;
    if (!well_formed(candidate) || !leaves_valid(w, candidate, once)) return Match::Different;
    if (once) {
      std::vector<std::uint64_t> tokens;
      w.pool.canonical(*ref.expr, tokens);
      return Canonical(candidate).tokens == tokens ? Match::Equal : Match::Different;
    }
  }
  return compare(w, candidate, w.tree_of(ref));
}

// The plan as the instruction-list listing writes it (logic stack with
// PUSH, MPOP and POP), read back into one tree per entry. Leaves carry
// their position as operand, so that the lines can be read back.
class ListingReader {
 public:
  explicit ListingReader(const Grid& grid) : grid_(grid) {}

  // True when the lines read back into one tree for every plan entry and
  // `accept(k, tree)` takes the tree of every entry k, each handed over
  // where its line is read.
  template <class Accept>
  bool read(const std::vector<OutputPlan>& plans, Accept accept) {
    std::string il;
    write(plans, il);
    std::vector<char> done(plans.size(), 0);
    std::optional<BinTree> acc;
    std::vector<BinTree> blocks, logic;
    std::size_t pos = 0;
    while (pos < il.size()) {
      const std::size_t nl = il.find('\n', pos);
      const std::string line = il.substr(pos, nl - pos);
      pos = nl + 1;
      if (line.starts_with("=> ")) {
        const std::size_t k = std::stoul(line.substr(3));
        if (k >= done.size() || done[k] || !acc || !accept(k, *acc)) return false;
        done[k] = 1;
        continue;
      }
      if (line == "PUSH") {
        if (!acc) return false;
        logic.push_back(*acc);
        continue;
      }
      if (line == "MPOP" || line == "POP") {
        if (logic.empty()) return false;
        acc = logic.back();
        if (line == "POP") logic.pop_back();
        continue;
      }
      if (line == "AND LD" || line == "OR LD") {
        if (blocks.empty() || !acc) return false;
        BinTree top = std::move(blocks.back());
        blocks.pop_back();
        acc = line == "AND LD" ? make_and_node(std::move(top), std::move(*acc)) : make_or_node(std::move(top), std::move(*acc));
        continue;
      }
      const std::size_t sp = line.find(' ');
      if (sp == std::string::npos) return false;
      const std::string m = line.substr(0, sp);
      const std::string operand = line.substr(sp + 1);
      const std::size_t colon = operand.find(':');
      if (operand.size() < 2 || operand[0] != '#' || colon == std::string::npos) return false;
      const auto row = static_cast<std::uint32_t>(std::stoul(operand.substr(1, colon - 1)));
      const auto col = static_cast<std::uint32_t>(std::stoul(operand.substr(colon + 1)));
      const LadderCell* cell = grid_.cell(row, col);
      if (!cell) return false;
      BinTree leaf = make_item(*cell);
      if (m.starts_with("LD")) {
        if (acc) blocks.push_back(std::move(*acc));
        acc = std::move(leaf);
      } else if (!acc) {
        return false;
      } else if (m.starts_with("AND")) {
        acc = make_and_node(std::move(*acc), std::move(leaf));
      } else {
        acc = make_or_node(std::move(*acc), std::move(leaf));
      }
    }
    return std::all_of(done.begin(), done.end(), [](char d) { return d != 0; });
  }

 private:
  static BinTree tagged(const BinTree& t) {
    BinTree c = t;
    std::vector<BinTree*> stack{&c};
    while (!stack.empty()) {
      BinTree* n = stack.back();
      stack.pop_back();
      if (n->cell) n->cell->code = fmt::format("#{}:{}", n->cell->row, n->cell->col);
      if (n->lchild) stack.push_back(n->lchild.get());
      if (n->rchild) stack.push_back(n->rchild.get());
    }
    return c;
  }
  static void node(const BinTree& t, IlMode mode, std::string& il) { emit_il_node(tagged(t), mode, il); }
  static void block(const BinTree& t, bool continues, std::string& il) { emit_il_block(tagged(t), continues, il); }
  static void output(std::size_t k, std::string& il) { il += fmt::format("=> {}\n", k); }

  static void write(const std::vector<OutputPlan>& plans, std::string& il) {
    const bool based = std::any_of(plans.begin(), plans.end(), [](const OutputPlan& p) { return p.stack_base.has_value(); });
    std::size_t anchors = 0, branch_entries = 0, first = SIZE_MAX, last = SIZE_MAX;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (plans[i].split_anchor) ++anchors;
      else if (!plans[i].branches.empty()) {
        ++branch_entries;
        if (first == SIZE_MAX) first = i;
        last = i;
      }
    }
    if (based) {
      for (std::size_t i = 0; i < plans.size(); ++i) {
        const OutputPlan& p = plans[i];
        if (p.split_anchor) {
          if (!p.stack_base || !p.stack_base->cell || p.branches.empty()) {
            il += "?\n";
            return;
          }
          node(*p.stack_base, IlMode::Load, il);
          il += "PUSH\n";
          const BinTree rest = strip_leading_leaf(p.branches.front(), p.stack_base->cell->row, p.stack_base->cell->col);
          if (!bintree_equal(rest, p.branches.front())) {
            if (rest.node_type == NodeType::Or) {
              node(rest, IlMode::Load, il);
              il += "AND LD\n";
            } else {
              node(rest, IlMode::And, il);
            }
          }
        } else if (!p.branches.empty()) {
          il += i == last ? "POP\n" : "MPOP\n";
          const BinTree& b = p.branches.front();
          if (b.node_type == NodeType::Or) {
            node(b, IlMode::Load, il);
            il += "AND LD\n";
          } else {
            block(b, true, il);
          }
        }
        output(i, il);
      }
      return;
    }
    const bool shared = anchors == 1 && branch_entries > 1;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const OutputPlan& p = plans[i];
      if (p.branches.empty()) {
        output(i, il);
        continue;
      }
      if (p.split_anchor) {
        node(p.branches.front(), IlMode::Load, il);
        if (shared) il += "PUSH\n";
        output(i, il);
        continue;
      }
      if (shared && i != first) il += i == last ? "POP\n" : "MPOP\n";
      if (p.branches.size() == 1) {
        const BinTree& b = p.branches.front();
        if (b.node_type == NodeType::Item) node(b, IlMode::And, il);
        else if (b.node_type == NodeType::And) block(b, p.from_leader_input, il);
        else {
          node(b, IlMode::Load, il);
          il += "AND LD\n";
        }
      } else {
        node(p.branches.front(), p.from_leader_input ? IlMode::And : IlMode::Load, il);
        for (std::size_t k = 1; k < p.branches.size(); ++k) {
          node(p.branches[k], IlMode::Load, il);
          il += "OR LD\n";
        }
      }
      output(i, il);
    }
  }

  const Grid& grid_;
};

}  // namespace

RungError error_for(const RungGroup& group, LadderRef ladder, RungErrorKind kind, const LadderCell* sink) {
  RungError e;
  e.kind = kind;
  e.ladder = std::string(ladder.name);
  e.ladder_index = ladder.index;
  e.rung_row = group.first_row;
  if (!group.rows.empty() && !group.rows.front().cells.empty()) e.rung_col = group.rows.front().cells.front().col;
  if (sink) {
    e.output_row = sink->row;
    e.output_col = sink->col;
  }
  return e;
}

class Checked {
 public:
  explicit Checked(const RungGroup& group) : analysis(group), wiring(analysis.ctx.grid) {
    wiring.prepare(analysis.outputs);
  }

  // The function of the network of the output at the sink's position: the
  // one kept when `reuse` is set and there is one, else found anew (each
  // search spends the rung's path budget) and kept unless one is. A
  // function found anew of more than `max_terms` terms has no tree.
  std::expected<Wiring::Function*, RungErrorKind> function_for(const LadderCell& sink, bool reuse,
                                                               std::size_t max_terms = SIZE_MAX) {
    const Pos at{sink.row, sink.col};
    auto it = functions_.find(at);
    if (reuse && it != functions_.end()) return &it->second;
    auto f = wiring.function_for(sink, max_terms);
    if (!f) return std::unexpected(f.error());
    if (it != functions_.end()) {
      extra_.push_back(std::move(*f));
      return &extra_.back();
    }
    return &functions_.emplace(at, std::move(*f)).first->second;
  }

  Analysis analysis;
  Wiring wiring;

 private:
  std::map<Pos, Wiring::Function> functions_;
  std::deque<Wiring::Function> extra_;  // found again for a position already kept
};

void CheckedDelete::operator()(Checked* checked) const noexcept { delete checked; }

CheckedPtr check_group(const RungGroup& group) { return CheckedPtr(new Checked(group)); }

std::size_t output_count(const Checked& c) { return c.analysis.outputs.size(); }

using Trees = std::vector<std::optional<BinTree>>;
using Plans = std::optional<std::vector<OutputPlan>>;

std::expected<void, RungError> check_outputs(Checked& c, LadderRef ladder) {
  std::size_t terms = 0;
  for (const LadderCell& o : c.analysis.outputs) {
    auto ref = c.function_for(o, false, MAX_RUNG_TERMS - terms);
    if (!ref) return std::unexpected(error_for(c.analysis.ctx.group, ladder, ref.error(), &o));
    terms += (*ref)->terms;
    if (terms > MAX_RUNG_TERMS) {
      RungError e = error_for(c.analysis.ctx.group, ladder, RungErrorKind::TooComplex, &o);
      e.terms = terms;
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

Trees checked_trees(Checked& c) {
  Work work;
  Trees trees = sink_trees(c.analysis, work);
  const std::vector<LadderCell>& outputs = c.analysis.outputs;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    Wiring::Function& ref = **c.function_for(outputs[k], true);
    if (!ref.present) {
      trees[k].reset();
    } else if (!trees[k] || compare(c.wiring, *trees[k], ref) != Match::Equal) {
      trees[k] = c.wiring.take_tree(ref);
    }
  }
  return trees;
}

std::expected<Plans, RungError> checked_plan(Checked& c, LadderRef ladder, bool reuse) {
  Plans plans = plan_outputs(c.analysis);
  if (!plans) return Plans{};
  Wiring& w = c.wiring;
  std::vector<Wiring::Function*> refs;
  for (const OutputPlan& p : *plans) {
    auto ref = c.function_for(p.sink, reuse);
    if (!ref) return std::unexpected(error_for(c.analysis.ctx.group, ladder, ref.error(), &p.sink));
    refs.push_back(*ref);
  }
  auto matches = [&](std::size_t i, const BinTree& t) { return compare(w, t, *refs[i]) == Match::Equal; };
  // Complete trees of the entries.
  for (std::size_t i = 0; i < plans->size(); ++i) {
    const OutputPlan& p = (*plans)[i];
    if (p.full_tree && !matches(i, *p.full_tree)) return Plans{};
  }
  // Shared contact in series with every other entry's own branch.
  std::size_t anchors = 0, anchor = 0;
  for (std::size_t i = 0; i < plans->size(); ++i)
    if ((*plans)[i].split_anchor) {
      ++anchors;
      anchor = i;
    }
  if (anchors == 1 && (*plans)[anchor].stack_base) {
    const OutputPlan& a = (*plans)[anchor];
    bool every_single = true;
    for (std::size_t i = 0; i < plans->size(); ++i)
      if (i != anchor && (*plans)[i].branches.size() != 1) every_single = false;
    if (every_single) {
      if (a.branches.empty() || !matches(anchor, a.branches.front())) return Plans{};
      for (std::size_t i = 0; i < plans->size(); ++i) {
        if (i == anchor) continue;
        if (!matches(i, make_and_node(*a.stack_base, (*plans)[i].branches.front()))) return Plans{};
      }
    }
  }
  // The listing's reading of the plan.
  ListingReader reader(c.analysis.ctx.grid);
  if (!reader.read(*plans, matches)) return Plans{};
  return plans;
}

}  // namespace velkac::detail

namespace velkac {

using detail::Match;

std::expected<std::optional<BinTree>, RungError> wiring_tree(const RungGroup& group, const LadderCell& sink,
                                                             std::string_view ladder,
                                                             std::optional<std::size_t> ladder_index) {
  if (auto b = check_rung_bounds(group, ladder, ladder_index); !b) return std::unexpected(b.error());
  detail::GridResult g = detail::make_grid(group);
  if (!g.grid.inside(sink.row, sink.col)) return std::optional<BinTree>{};
  detail::Wiring w(g.grid);
  auto t = w.tree_for(sink);
  if (!t) return std::unexpected(detail::error_for(group, {ladder, ladder_index}, t.error(), &sink));
  return std::move(*t);
}

std::expected<bool, RungError> tree_matches_wiring(const RungGroup& group, const LadderCell& sink,
                                                   const std::optional<BinTree>& tree, std::string_view ladder,
                                                   std::optional<std::size_t> ladder_index) {
  auto ref = wiring_tree(group, sink, ladder, ladder_index);
  if (!ref) return std::unexpected(ref.error());
  if (!*ref || !tree) return !*ref && !tree;
  detail::GridResult g = detail::make_grid(group);
  detail::Wiring w(g.grid);
  return detail::compare(w, *tree, **ref) == Match::Equal;
}

}  // namespace velkac
