// The drawn logic of a rung and the comparison of trees with it.
#include <algorithm>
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

struct Edge {
  BinTree tree;
  NetId a = 0;
  NetId b = 0;
  Pos anchor;
};

}  // namespace

// The network of a rung group as drawn: wires and links join terminals,
// outputs join nothing, the left edges of column 0 are the rail.
struct Wiring {
  const Grid& grid;
  std::vector<NetId> net;
  std::vector<Edge> edges;            // one per contact position, row-major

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
      edges.push_back(Edge{make_item(*g.cell(p.row, p.col)), net[g.left(p.row, p.col)],
                           net[g.right(p.row, p.col)], p});
  }

  NetId rail() const { return net[0]; }
  NetId input_of(const LadderCell& sink) const { return net[grid.left(sink.row, sink.col)]; }

  // The rail component reduced once with the rail and every output input
  // kept; each output continues from there.
  std::vector<ChainEdge> base;
  std::unordered_map<NetId, bool> powered_side;  // nets of the rail component

  void prepare(const std::vector<LadderCell>& outputs) {
    std::vector<ChainEdge> es;
    for (const Edge& e : edges)
      if (e.a != e.b) es.push_back(ChainEdge{e.tree, e.a, e.b, e.anchor.row, e.anchor.col});
    std::unordered_map<NetId, std::vector<NetId>> adj;
    for (const ChainEdge& e : es) {
      adj[e.net_a].push_back(e.net_b);
      adj[e.net_b].push_back(e.net_a);
    }
    const NetId s = rail();
    powered_side = {{s, true}};
    std::vector<NetId> stack{s};
    while (!stack.empty()) {
      const NetId v = stack.back();
      stack.pop_back();
      for (NetId w : adj[v])
        if (powered_side.emplace(w, true).second) stack.push_back(w);
    }
    std::erase_if(es, [&](const ChainEdge& e) { return !powered_side.contains(e.net_a); });
    std::vector<NetId> kept{s};
    for (const LadderCell& o : outputs)
      if (grid.inside(o.row, o.col)) kept.push_back(input_of(o));
    base = reduce_to_fixpoint(std::move(es), kept);
    prepared = true;
  }
  bool prepared = false;
  // Steps of the path search left for the whole rung.
  std::size_t dfs_budget = 1000000;

  // Dead ends, parallel and series merges and loops until none applies.
  static std::vector<ChainEdge> reduce_to_fixpoint(std::vector<ChainEdge> es, const std::vector<NetId>& kept) {
    auto is_kept = [&](NetId v) { return std::find(kept.begin(), kept.end(), v) != kept.end(); };
    while (true) {
      std::unordered_map<NetId, std::size_t> degree;
      for (const ChainEdge& e : es) {
        ++degree[e.net_a];
        ++degree[e.net_b];
      }
      std::vector<NetId> dead;
      for (const auto& [v, d] : degree)
        if (d == 1 && !is_kept(v)) dead.push_back(v);
      std::vector<bool> gone(es.size(), false);
      while (!dead.empty()) {
        const NetId v = dead.back();
        dead.pop_back();
        for (std::size_t i = 0; i < es.size(); ++i) {
          if (gone[i] || (es[i].net_a != v && es[i].net_b != v)) continue;
          gone[i] = true;
          const NetId w = es[i].net_a == v ? es[i].net_b : es[i].net_a;
          if (--degree[w] == 1 && !is_kept(w)) dead.push_back(w);
          break;
        }
      }
      std::vector<ChainEdge> kept_edges;
      for (std::size_t i = 0; i < es.size(); ++i)
        if (!gone[i]) kept_edges.push_back(std::move(es[i]));
      es = reduce_series_parallel(std::move(kept_edges), kept);
      const std::size_t before = es.size();
      std::erase_if(es, [](const ChainEdge& e) { return e.net_a == e.net_b; });
      if (es.size() == before) return es;
    }
  }

  // A tree of the output's network; none when the output is never or always
  // powered; an error when the network is beyond MAX_RUNG_PATHS paths.
  std::expected<std::optional<BinTree>, RungErrorKind> tree_for(const LadderCell& sink) {
    const NetId s = rail();
    const NetId t = input_of(sink);
    if (s == t) return std::optional<BinTree>{};
    if (!prepared) prepare({sink});
    if (!powered_side.contains(t)) return std::optional<BinTree>{};
    std::vector<ChainEdge> es = reduce_to_fixpoint(base, {s, t});
    if (es.empty()) return std::optional<BinTree>{};
    if (es.size() == 1) {
      std::vector<BinTree> terms = flatten_and(std::move(es.front().tree));
      BinTree acc = std::move(terms.front());
      for (std::size_t i = 1; i < terms.size(); ++i) acc = make_and_node(std::move(acc), std::move(terms[i]));
      return std::optional<BinTree>{std::move(acc)};
    }
    // No series/parallel form: the Or of every simple rail-to-output path.
    std::map<NetId, std::vector<std::size_t>> adj;
    for (std::size_t i = 0; i < es.size(); ++i) {
      adj[es[i].net_a].push_back(i);
      adj[es[i].net_b].push_back(i);
    }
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
      for (std::size_t i : adj[v]) {
        const NetId w = es[i].net_a == v ? es[i].net_b : es[i].net_a;
        if (on_path[w]) continue;
        path.push_back(i);
        self(self, w);
        path.pop_back();
      }
      on_path[v] = false;
    };
    dfs(dfs, s);
    if (too_many) return std::unexpected(RungErrorKind::TooComplex);
    if (paths.empty()) return std::optional<BinTree>{};
    std::vector<BinTree> alts;
    for (const auto& p : paths) {
      BinTree acc = es[p.front()].tree;
      for (std::size_t k = 1; k < p.size(); ++k) acc = make_and_node(std::move(acc), es[p[k]].tree);
      alts.push_back(std::move(acc));
    }
    sort_by_leaf_positions(alts);
    return std::optional<BinTree>{fold_or(std::move(alts))};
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
bool leaves_valid(const Wiring& w, const BinTree& t, bool& once) {
  std::vector<Pos> seen;
  for (const BinTree* leaf : collect_leaves(t)) {
    const LadderCell* stored = w.grid.cell(leaf->cell->row, leaf->cell->col);
    if (!stored || !is_contact_kind(stored->type) || *stored != *leaf->cell) return false;
    seen.push_back(Pos{leaf->cell->row, leaf->cell->col});
  }
  std::sort(seen.begin(), seen.end());
  once = std::adjacent_find(seen.begin(), seen.end()) == seen.end();
  return true;
}

bool well_formed(const BinTree& t) {
  if (t.node_type == NodeType::Item) return t.cell && !t.lchild && !t.rchild;
  return !t.cell && t.lchild && t.rchild && well_formed(*t.lchild) && well_formed(*t.rchild);
}

// Canonical text of a formula in which every variable appears once: nested
// nodes of one kind flattened, operands sorted. Two such formulas are the
// same function exactly when their canonical texts are equal.
std::string canonical(const BinTree& t) {
  if (t.node_type == NodeType::Item) return std::to_string(t.cell->row) + ":" + std::to_string(t.cell->col);
  std::vector<const BinTree*> stack{&t};
  std::vector<std::string> parts;
  while (!stack.empty()) {
    const BinTree* n = stack.back();
    stack.pop_back();
    if (n->node_type == t.node_type) {
      stack.push_back(n->rchild.get());
      stack.push_back(n->lchild.get());
    } else {
      parts.push_back(canonical(*n));
    }
  }
  std::sort(parts.begin(), parts.end());
  std::string out = t.node_type == NodeType::And ? "&(" : "|(";
  for (const std::string& p : parts) {
    out += p;
    out += ',';
  }
  out += ')';
  return out;
}

Match compare(const Wiring& w, const BinTree& candidate, const BinTree& reference) {
  if (bintree_equal(candidate, reference)) return Match::Equal;
  bool cand_once = false, ref_once = false;
  if (!well_formed(candidate) || !leaves_valid(w, candidate, cand_once)) return Match::Different;
  if (!leaves_valid(w, reference, ref_once)) return Match::Unknown;
  if (cand_once && ref_once) return canonical(candidate) == canonical(reference) ? Match::Equal : Match::Different;
  Bdd bdd;
  std::map<Pos, std::uint32_t> order;
  for (const Pos& p : leaf_positions(reference)) order.emplace(p, static_cast<std::uint32_t>(order.size()));
  auto ref = w.function_of(bdd, reference, order);
  if (!ref) return Match::Unknown;
  auto cand = w.function_of(bdd, candidate, order);
  if (!cand) return Match::Unknown;
  return *cand == *ref ? Match::Equal : Match::Different;
}

RungError error_for(const RungGroup& group, std::string_view ladder, RungErrorKind kind,
                    const LadderCell* sink) {
  RungError e;
  e.kind = kind;
  e.ladder = std::string(ladder);
  e.rung_row = group.first_row;
  if (sink) {
    e.output_row = sink->row;
    e.output_col = sink->col;
  }
  return e;
}

// The plan as the instruction-list listing writes it (logic stack with
// PUSH, MPOP and POP), read back into one tree per entry. Leaves carry
// their position as operand, so that the lines can be read back.
class ListingReader {
 public:
  explicit ListingReader(const Grid& grid) : grid_(grid) {}

  // One tree per plan entry, or none when the lines do not read back.
  std::optional<std::vector<std::optional<BinTree>>> read(const std::vector<OutputPlan>& plans) {
    std::string il;
    write(plans, il);
    std::vector<std::optional<BinTree>> out(plans.size());
    std::optional<BinTree> acc;
    std::vector<BinTree> blocks, logic;
    std::size_t pos = 0;
    while (pos < il.size()) {
      const std::size_t nl = il.find('\n', pos);
      const std::string line = il.substr(pos, nl - pos);
      pos = nl + 1;
      if (line.starts_with("=> ")) {
        out[std::stoul(line.substr(3))] = acc;
        continue;
      }
      if (line == "PUSH") {
        if (!acc) return std::nullopt;
        logic.push_back(*acc);
        continue;
      }
      if (line == "MPOP" || line == "POP") {
        if (logic.empty()) return std::nullopt;
        acc = logic.back();
        if (line == "POP") logic.pop_back();
        continue;
      }
      if (line == "AND LD" || line == "OR LD") {
        if (blocks.empty() || !acc) return std::nullopt;
        BinTree top = std::move(blocks.back());
        blocks.pop_back();
        acc = line == "AND LD" ? make_and_node(std::move(top), std::move(*acc)) : make_or_node(std::move(top), std::move(*acc));
        continue;
      }
      const std::size_t sp = line.find(' ');
      if (sp == std::string::npos) return std::nullopt;
      const std::string m = line.substr(0, sp);
      const std::string operand = line.substr(sp + 1);
      const std::size_t colon = operand.find(':');
      if (operand.size() < 2 || operand[0] != '#' || colon == std::string::npos) return std::nullopt;
      const auto row = static_cast<std::uint32_t>(std::stoul(operand.substr(1, colon - 1)));
      const auto col = static_cast<std::uint32_t>(std::stoul(operand.substr(colon + 1)));
      const LadderCell* cell = grid_.cell(row, col);
      if (!cell) return std::nullopt;
      BinTree leaf = make_item(*cell);
      if (m.starts_with("LD")) {
        if (acc) blocks.push_back(std::move(*acc));
        acc = std::move(leaf);
      } else if (!acc) {
        return std::nullopt;
      } else if (m.starts_with("AND")) {
        acc = make_and_node(std::move(*acc), std::move(leaf));
      } else {
        acc = make_or_node(std::move(*acc), std::move(leaf));
      }
    }
    return out;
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

}  // namespace velkac::detail

namespace velkac {

using detail::Match;

std::expected<void, RungError> check_rung_bounds(const RungGroup& group, std::string_view ladder) {
  detail::GridResult g = detail::make_grid(group);
  if (g.ok) return {};
  RungError e;
  e.ladder = std::string(ladder);
  e.rung_row = group.first_row;
  std::uint32_t last_row = group.first_row, last_col = 0;
  bool malformed = false;
  for (const RungRow& rr : group.rows) {
    if (rr.row < group.first_row) malformed = true;
    last_row = std::max(last_row, rr.row);
    for (const LadderCell& c : rr.cells) {
      if (c.row != rr.row) malformed = true;
      last_col = std::max(last_col, c.col);
    }
  }
  e.rows = std::uint64_t{last_row} - group.first_row + 1;
  e.cols = std::uint64_t{last_col} + 1;
  e.kind = malformed || (e.rows <= MAX_RUNG_ROWS && e.cols <= MAX_RUNG_COLUMNS) ? RungErrorKind::Malformed
                                                                                : RungErrorKind::TooLarge;
  return std::unexpected(std::move(e));
}

std::expected<std::optional<BinTree>, RungError> wiring_tree(const RungGroup& group, const LadderCell& sink,
                                                             std::string_view ladder) {
  if (auto b = check_rung_bounds(group, ladder); !b) return std::unexpected(b.error());
  detail::GridResult g = detail::make_grid(group);
  if (!g.grid.inside(sink.row, sink.col)) return std::optional<BinTree>{};
  detail::Wiring w(g.grid);
  auto t = w.tree_for(sink);
  if (!t) return std::unexpected(detail::error_for(group, ladder, t.error(), &sink));
  return std::move(*t);
}

std::expected<bool, RungError> tree_matches_wiring(const RungGroup& group, const LadderCell& sink,
                                                   const std::optional<BinTree>& tree, std::string_view ladder) {
  auto ref = wiring_tree(group, sink, ladder);
  if (!ref) return std::unexpected(ref.error());
  if (!*ref || !tree) return !*ref && !tree;
  detail::GridResult g = detail::make_grid(group);
  detail::Wiring w(g.grid);
  return detail::compare(w, *tree, **ref) == Match::Equal;
}

std::expected<std::vector<std::optional<BinTree>>, RungError> build_sink_trees(const RungGroup& group,
                                                                               std::string_view ladder) {
  if (auto b = check_rung_bounds(group, ladder); !b) return std::unexpected(b.error());
  detail::Ctx ctx(group);
  detail::Work work;
  std::vector<std::optional<BinTree>> trees = detail::sink_trees(ctx, work);
  const std::vector<LadderCell> outputs = collect_sink_cells(group.rows);
  detail::Wiring w(ctx.grid);
  w.prepare(outputs);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    auto ref = w.tree_for(outputs[k]);
    if (!ref) return std::unexpected(detail::error_for(group, ladder, ref.error(), &outputs[k]));
    if (!*ref) {
      trees[k].reset();
    } else if (!trees[k] || detail::compare(w, *trees[k], **ref) != Match::Equal) {
      trees[k] = std::move(**ref);
    }
  }
  return trees;
}

std::expected<std::optional<std::vector<OutputPlan>>, RungError> plan_rung_outputs(const RungGroup& group,
                                                                                   std::string_view ladder) {
  using Result = std::optional<std::vector<OutputPlan>>;
  if (auto b = check_rung_bounds(group, ladder); !b) return std::unexpected(b.error());
  detail::Ctx ctx(group);
  Result plans = detail::plan_outputs(ctx);
  if (!plans) return Result{};
  detail::Wiring w(ctx.grid);
  w.prepare(collect_sink_cells(group.rows));
  std::vector<std::optional<BinTree>> refs;
  for (const OutputPlan& p : *plans) {
    auto ref = w.tree_for(p.sink);
    if (!ref) return std::unexpected(detail::error_for(group, ladder, ref.error(), &p.sink));
    refs.push_back(std::move(*ref));
  }
  auto matches = [&](std::size_t i, const BinTree& t) {
    return refs[i] && detail::compare(w, t, *refs[i]) == Match::Equal;
  };
  // Complete trees of the entries.
  for (std::size_t i = 0; i < plans->size(); ++i) {
    const OutputPlan& p = (*plans)[i];
    if (p.full_tree && !matches(i, *p.full_tree)) return Result{};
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
      if (a.branches.empty() || !matches(anchor, a.branches.front())) return Result{};
      for (std::size_t i = 0; i < plans->size(); ++i) {
        if (i == anchor) continue;
        if (!matches(i, make_and_node(*a.stack_base, (*plans)[i].branches.front()))) return Result{};
      }
    }
  }
  // The listing's reading of the plan.
  detail::ListingReader reader(ctx.grid);
  auto listed = reader.read(*plans);
  if (!listed) return Result{};
  for (std::size_t i = 0; i < plans->size(); ++i) {
    const auto& t = (*listed)[i];
    if (!t || !matches(i, *t)) return Result{};
  }
  return plans;
}

}  // namespace velkac
