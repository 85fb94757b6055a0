// The drawn logic of a rung and the comparison of trees with it.
#include <algorithm>
#include <map>
#include <unordered_map>

#include <velkac/rung/analysis.hpp>

#include "internal.hpp"

namespace velkac::detail {

namespace {

// Reduced binary decision diagrams over the contact positions of a group.
class Bdd {
 public:
  static constexpr std::uint32_t False = 0;
  static constexpr std::uint32_t True = 1;
  static constexpr std::size_t max_nodes = 1u << 18;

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
  Pos anchor;  // top-left contact of the edge
  Pos series_key;  // (col, row) of the leftmost contact
};

}  // namespace

// The network of a rung group as drawn: wires and links join terminals,
// outputs join nothing, the left edges of column 0 are the rail.
struct Wiring {
  const Grid& grid;
  std::vector<NetId> net;
  std::vector<Edge> edges;            // one per contact position, row-major
  std::map<Pos, std::uint32_t> var;   // contact position -> variable, (col, row) order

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
    std::vector<Pos> by_col = contacts;
    std::sort(by_col.begin(), by_col.end(),
              [](Pos x, Pos y) { return x.col != y.col ? x.col < y.col : x.row < y.row; });
    for (std::size_t i = 0; i < by_col.size(); ++i) var[by_col[i]] = static_cast<std::uint32_t>(i);
    for (const Pos& p : contacts)
      edges.push_back(Edge{make_item(*g.cell(p.row, p.col)), net[g.left(p.row, p.col)],
                           net[g.right(p.row, p.col)], p, Pos{p.col, p.row}});
  }

  NetId rail() const { return net[0]; }
  NetId input_of(const LadderCell& sink) const { return net[grid.left(sink.row, sink.col)]; }

  // A tree of the output's network; none when the output is never or always
  // powered; an error when the network is beyond MAX_RUNG_PATHS paths.
  std::expected<std::optional<BinTree>, RungErrorKind> tree_for(const LadderCell& sink) const {
    const NetId s = rail();
    const NetId t = input_of(sink);
    if (s == t) return std::optional<BinTree>{};
    std::vector<Edge> es = edges;
    bool changed = true;
    while (changed) {
      changed = false;
      std::erase_if(es, [](const Edge& e) { return e.a == e.b; });
      // only the part connected to the rail matters
      std::map<NetId, std::vector<std::size_t>> adj;
      for (std::size_t i = 0; i < es.size(); ++i) {
        adj[es[i].a].push_back(i);
        adj[es[i].b].push_back(i);
      }
      std::map<NetId, bool> seen{{s, true}};
      std::vector<NetId> stack{s};
      while (!stack.empty()) {
        const NetId v = stack.back();
        stack.pop_back();
        for (std::size_t i : adj[v]) {
          const NetId w = es[i].a == v ? es[i].b : es[i].a;
          if (!seen.contains(w)) {
            seen[w] = true;
            stack.push_back(w);
          }
        }
      }
      if (!seen.contains(t)) return std::optional<BinTree>{};
      const std::size_t before = es.size();
      std::erase_if(es, [&](const Edge& e) { return !seen.contains(e.a); });
      if (es.size() != before) {
        changed = true;
        continue;
      }
      // dead ends
      std::map<NetId, std::size_t> degree;
      for (const Edge& e : es) {
        ++degree[e.a];
        ++degree[e.b];
      }
      for (std::size_t i = 0; i < es.size(); ++i) {
        const bool dead_a = es[i].a != s && es[i].a != t && degree[es[i].a] == 1;
        const bool dead_b = es[i].b != s && es[i].b != t && degree[es[i].b] == 1;
        if (dead_a || dead_b) {
          es.erase(es.begin() + static_cast<std::ptrdiff_t>(i));
          changed = true;
          break;
        }
      }
      if (changed) continue;
      // parallel pairs
      for (std::size_t i = 0; i < es.size() && !changed; ++i)
        for (std::size_t j = i + 1; j < es.size() && !changed; ++j) {
          const bool same = (es[i].a == es[j].a && es[i].b == es[j].b) || (es[i].a == es[j].b && es[i].b == es[j].a);
          if (!same) continue;
          const bool i_first = es[i].anchor <= es[j].anchor;
          Edge& f = i_first ? es[i] : es[j];
          Edge& g = i_first ? es[j] : es[i];
          Edge m{make_or_node(std::move(f.tree), std::move(g.tree)), f.a, f.b, std::min(f.anchor, g.anchor),
                 std::min(f.series_key, g.series_key)};
          es.erase(es.begin() + static_cast<std::ptrdiff_t>(j));
          es.erase(es.begin() + static_cast<std::ptrdiff_t>(i));
          es.push_back(std::move(m));
          changed = true;
        }
      if (changed) continue;
      // series pairs through a net that only they touch
      for (const auto& [v, d] : degree) {
        if (d != 2 || v == s || v == t) continue;
        std::size_t e0 = SIZE_MAX, e1 = SIZE_MAX;
        for (std::size_t i = 0; i < es.size(); ++i)
          if (es[i].a == v || es[i].b == v) (e0 == SIZE_MAX ? e0 : e1) = i;
        if (e1 == SIZE_MAX) continue;
        const bool first0 = es[e0].series_key <= es[e1].series_key;
        Edge& f = first0 ? es[e0] : es[e1];
        Edge& g = first0 ? es[e1] : es[e0];
        const NetId fa = f.a == v ? f.b : f.a;
        const NetId gb = g.a == v ? g.b : g.a;
        Edge m{make_and_node(std::move(f.tree), std::move(g.tree)), fa, gb, std::min(f.anchor, g.anchor),
               std::min(f.series_key, g.series_key)};
        es.erase(es.begin() + static_cast<std::ptrdiff_t>(e1));
        es.erase(es.begin() + static_cast<std::ptrdiff_t>(e0));
        es.push_back(std::move(m));
        changed = true;
        break;
      }
    }
    if (es.empty()) return std::optional<BinTree>{};
    if (es.size() == 1) return std::optional<BinTree>{std::move(es.front().tree)};
    // No series/parallel form: the Or of every simple rail-to-output path.
    std::map<NetId, std::vector<std::size_t>> adj;
    for (std::size_t i = 0; i < es.size(); ++i) {
      adj[es[i].a].push_back(i);
      adj[es[i].b].push_back(i);
    }
    std::vector<std::vector<std::size_t>> paths;
    std::vector<std::size_t> path;
    std::map<NetId, bool> on_path;
    std::size_t steps = 0;
    bool too_many = false;
    auto dfs = [&](auto& self, NetId v) -> void {
      if (too_many) return;
      if (++steps > 200000) {
        too_many = true;
        return;
      }
      if (v == t) {
        if (paths.size() >= MAX_RUNG_PATHS) too_many = true;
        else paths.push_back(path);
        return;
      }
      on_path[v] = true;
      for (std::size_t i : adj[v]) {
        const NetId w = es[i].a == v ? es[i].b : es[i].a;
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
  std::optional<std::uint32_t> function_of(Bdd& bdd, const BinTree& t) const {
    if (t.node_type == NodeType::Item) {
      if (!t.cell) return std::nullopt;
      const LadderCell* stored = grid.cell(t.cell->row, t.cell->col);
      if (!stored || !is_contact_kind(stored->type) || *stored != *t.cell) return std::nullopt;
      return bdd.var(var.at(Pos{t.cell->row, t.cell->col}));
    }
    if (!t.lchild || !t.rchild) return std::nullopt;
    auto l = function_of(bdd, *t.lchild);
    if (!l) return std::nullopt;
    auto r = function_of(bdd, *t.rchild);
    if (!r) return std::nullopt;
    const std::uint32_t res = bdd.apply(t.node_type == NodeType::And, *l, *r);
    if (bdd.overflow()) return std::nullopt;
    return res;
  }
};

namespace {

enum class Match { Equal, Different, Unknown };

Match compare(const Wiring& w, const BinTree& candidate, const BinTree& reference) {
  if (bintree_equal(candidate, reference)) return Match::Equal;
  Bdd bdd;
  auto ref = w.function_of(bdd, reference);
  if (!ref) return Match::Unknown;
  auto cand = w.function_of(bdd, candidate);
  if (!cand) return bdd.overflow() ? Match::Unknown : Match::Different;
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
  return plans;
}

}  // namespace velkac
