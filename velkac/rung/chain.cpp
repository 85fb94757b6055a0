// The tree builders of a rung's contact network: series-parallel reduction,
// series runs and forks, multi-output convergence and Or regrouping.
#include <algorithm>
#include <bit>
#include <deque>
#include <queue>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "internal.hpp"

namespace velkac {

namespace {

// The terms (not empty) joined by And, leaning left: ((a & b) & c) ...
BinTree left_fold_and(std::vector<BinTree> terms) {
  BinTree acc = std::move(terms.front());
  for (std::size_t i = 1; i < terms.size(); ++i) acc = make_and_node(std::move(acc), std::move(terms[i]));
  return acc;
}

}  // namespace

// The number of edges on a shortest path from `source` to `net`; SIZE_MAX
// when none joins them.
std::size_t net_distance(const std::vector<ChainEdge>& edges, NetId source, NetId net) {
  if (source == net) return 0;
  std::unordered_map<NetId, std::vector<NetId>> adj;
  for (const ChainEdge& e : edges) {
    adj[e.net_a].push_back(e.net_b);
    adj[e.net_b].push_back(e.net_a);
  }
  std::unordered_map<NetId, std::size_t> dist{{source, 0}};
  std::deque<NetId> queue{source};
  while (!queue.empty()) {
    const NetId v = queue.front();
    queue.pop_front();
    auto it = adj.find(v);
    if (it == adj.end()) continue;
    for (NetId w : it->second) {
      if (dist.contains(w)) continue;
      dist[w] = dist[v] + 1;
      if (w == net) return dist[w];
      queue.push_back(w);
    }
  }
  return SIZE_MAX;
}

namespace {

// True when the edge runs between nets a and b, either way round.
bool joins(const ChainEdge& e, NetId a, NetId b) {
  return (e.net_a == a && e.net_b == b) || (e.net_a == b && e.net_b == a);
}

// The edge list of the reduction with the order of a list from which merged
// edges are erased and their merge appended: every edge carries a sequence
// number, and list order is sequence order. Parallel pairs, net degrees and
// the edges at every net are kept up to date, so that each merge costs a
// few ordered-set operations.
class Reduction {
 public:
  Reduction(std::vector<ChainEdge> edges, const std::vector<NetId>& kept) {
    // dense net numbers in id order, so that "smallest id" stays the rule
    for (const ChainEdge& e : edges) {
      ids_.push_back(e.net_a);
      ids_.push_back(e.net_b);
    }
    for (NetId k : kept) ids_.push_back(k);
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    source_ = kept.empty() ? 0 : dense(kept.front());
    kept_.assign(ids_.size(), false);
    for (NetId k : kept) kept_[dense(k)] = true;
    at_.resize(ids_.size());
    edges_.reserve(2 * edges.size() + 1);
    by_key_.reserve(4 * edges.size() + 4);
    for (ChainEdge& e : edges) {
      e.net_a = dense(e.net_a);
      e.net_b = dense(e.net_b);
      add(std::move(e));
    }
  }

  void run() {
    while (true) {
      if (!pairs_.empty()) {
        const auto [i, j] = *pairs_.begin();
        merge_parallel(i, j);
        continue;
      }
      // smallest net that exactly two edges touch (stale entries skipped)
      while (!series_.empty() && at_[series_.top()].size() != 2) series_.pop();
      if (series_.empty()) return;
      const NetId v = series_.top();
      series_.pop();
      merge_series(v);
    }
  }

  std::vector<ChainEdge> take() {
    std::vector<ChainEdge> out;
    for (auto& e : edges_)
      if (e) {
        e->net_a = ids_[e->net_a];
        e->net_b = ids_[e->net_b];
        out.push_back(std::move(*e));
      }
    return out;
  }

 private:
  NetId dense(NetId id) const {
    return static_cast<NetId>(std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin());
  }
  std::uint64_t key_of(const ChainEdge& e) const {
    return std::min(e.net_a, e.net_b) * ids_.size() + std::max(e.net_a, e.net_b);
  }

  static void insert_sorted(std::vector<std::size_t>& v, std::size_t x) { v.insert(std::upper_bound(v.begin(), v.end(), x), x); }
  static void erase_value(std::vector<std::size_t>& v, std::size_t x) { v.erase(std::lower_bound(v.begin(), v.end(), x)); }

  void add(ChainEdge e) {
    const std::size_t seq = edges_.size();
    const std::uint64_t k = key_of(e);
    if (e.net_a != e.net_b) {
      touch(e.net_a, seq, true);
      touch(e.net_b, seq, true);
    }
    edges_.emplace_back(std::move(e));
    auto& members = by_key_[k];
    update_pair(members, false);
    insert_sorted(members, seq);
    update_pair(members, true);
  }

  ChainEdge remove(std::size_t seq) {
    ChainEdge e = std::move(*edges_[seq]);
    edges_[seq].reset();
    if (e.net_a != e.net_b) {
      touch(e.net_a, seq, false);
      touch(e.net_b, seq, false);
    }
    auto& members = by_key_[key_of(e)];
    update_pair(members, false);
    erase_value(members, seq);
    update_pair(members, true);
    return e;
  }

  void update_pair(const std::vector<std::size_t>& members, bool insert) {
    if (members.size() < 2) return;
    if (insert) pairs_.insert({members[0], members[1]});
    else pairs_.erase({members[0], members[1]});
  }

  void touch(NetId net, std::size_t seq, bool insert) {
    auto& at = at_[net];
    const bool was = at.size() == 2;
    if (insert) insert_sorted(at, seq);
    else erase_value(at, seq);
    if (kept_[net]) return;
    if (!was && at.size() == 2) series_.push(net);
  }

  static bool anchor_le(const ChainEdge& a, const ChainEdge& b) {
    return Pos{a.anchor_row, a.anchor_col} <= Pos{b.anchor_row, b.anchor_col};
  }

  void merge_parallel(std::size_t i, std::size_t j) {
    ChainEdge a = remove(i);
    ChainEdge b = remove(j);
    const bool a_first = anchor_le(a, b);
    ChainEdge& first = a_first ? a : b;
    ChainEdge& second = a_first ? b : a;
    ChainEdge m{make_or_node(std::move(first.tree), std::move(second.tree)), first.net_a, first.net_b,
                first.anchor_row, first.anchor_col};
    add(std::move(m));
  }

  void merge_series(NetId v) {
    const std::size_t s0 = at_[v][0];
    const std::size_t s1 = at_[v][1];
    const ChainEdge& e0 = *edges_[s0];
    const ChainEdge& e1 = *edges_[s1];
    auto far = [&](const ChainEdge& e) { return e.net_a == v ? e.net_b : e.net_a; };
    const Pos a0{e0.anchor_row, e0.anchor_col};
    const Pos a1{e1.anchor_row, e1.anchor_col};
    bool e0_first = true;
    if (a1 < a0) {
      e0_first = false;
    } else if (a0 == a1) {
      std::vector<ChainEdge> list;
      for (const auto& e : edges_)
        if (e) list.push_back(ChainEdge{BinTree{}, e->net_a, e->net_b, 0, 0});
      const std::size_t d0 = net_distance(list, source_, far(e0));
      const std::size_t d1 = net_distance(list, source_, far(e1));
      e0_first = !(d1 < d0);
    }
    ChainEdge x = remove(s0);
    ChainEdge y = remove(s1);
    ChainEdge& first = e0_first ? x : y;
    ChainEdge& second = e0_first ? y : x;
    const Pos anchor = std::min(a0, a1);
    const NetId fa = far(first), fb = far(second);
    add(ChainEdge{make_and_node(std::move(first.tree), std::move(second.tree)), fa, fb, anchor.row, anchor.col});
  }

  std::vector<NetId> ids_;  // the net id of every dense net number, ascending
  NetId source_ = 0;        // dense number of the first kept net
  std::vector<bool> kept_;  // per dense net: no series merge through it
  std::vector<std::optional<ChainEdge>> edges_;  // by sequence number; merged edges are empty
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_key_;  // edges per net pair, by sequence
  std::set<std::pair<std::size_t, std::size_t>> pairs_;  // first two edges of every pair with several
  std::vector<std::vector<std::size_t>> at_;  // per dense net: the edges touching it, by sequence
  std::priority_queue<NetId, std::vector<NetId>, std::greater<NetId>> series_;  // nets that had two edges
};

}  // namespace

std::vector<ChainEdge> reduce_series_parallel(std::vector<ChainEdge> edges, const std::vector<NetId>& kept) {
  Reduction r(std::move(edges), kept);
  r.run();
  return r.take();
}

std::optional<BinTree> chain_flatten(std::vector<ChainEdge> edges, NetId source, NetId target) {
  std::erase_if(edges, [&](const ChainEdge& e) {
    return e.net_a == e.net_b && e.net_a != source && e.net_a != target;
  });
  if (edges.empty()) return std::nullopt;
  {
    // A net other than source and target that only one edge touches keeps
    // an edge forever, so the reduction cannot end in one source-target
    // edge; answer at once.
    std::unordered_map<NetId, std::size_t> degree;
    for (const ChainEdge& e : edges) {
      if (e.net_a == e.net_b) continue;
      ++degree[e.net_a];
      ++degree[e.net_b];
    }
    for (const auto& [net, d] : degree)
      if (d == 1 && net != source && net != target) return std::nullopt;
  }
  edges = reduce_series_parallel(std::move(edges), {source, target});
  if (edges.size() != 1) return std::nullopt;
  const ChainEdge& e = edges.front();
  if (!joins(e, source, target)) return std::nullopt;
  std::vector<BinTree> terms = flatten_and(std::move(edges.front().tree));
  return left_fold_and(std::move(terms));
}

// An Or whose And alternatives share their leftmost leaf becomes that leaf
// And the Or of the rest, recursively; other trees stay as they are.
BinTree factor_leftmost_leaf(BinTree tree) {
  if (tree.node_type != NodeType::Or) return tree;
  std::vector<BinTree> alts = flatten_or(std::move(tree));
  if (alts.size() < 2) return fold_or(std::move(alts));
  auto key_of = [](const BinTree& t) -> std::optional<Pos> {
    const BinTree* n = &t;
    while (n->node_type == NodeType::And) n = n->lchild.get();
    if (n->node_type == NodeType::Item) return Pos{n->cell->row, n->cell->col};
    return std::nullopt;
  };
  struct Group {
    std::optional<Pos> key;         // the leftmost leaf's position, if it is a leaf
    std::vector<BinTree> members;   // the alternatives with that key, in order
  };
  std::vector<Group> groups;
  for (BinTree& a : alts) {
    std::optional<Pos> key = key_of(a);
    Group* g = nullptr;
    if (key) {
      for (Group& cand : groups)
        if (cand.key == key) {
          g = &cand;
          break;
        }
    }
    if (!g) {
      groups.push_back(Group{key, {}});
      g = &groups.back();
    }
    g->members.push_back(std::move(a));
  }
  std::vector<BinTree> results;
  for (Group& g : groups) {
    const bool all_and = std::all_of(g.members.begin(), g.members.end(),
                                     [](const BinTree& m) { return m.node_type == NodeType::And; });
    if (g.members.size() >= 2 && g.key && all_and) {
      const BinTree* n = &g.members.front();
      while (n->node_type == NodeType::And) n = n->lchild.get();
      BinTree item = make_item(*n->cell);
      std::vector<BinTree> stripped;
      for (const BinTree& m : g.members) stripped.push_back(strip_leading_leaf(m, g.key->row, g.key->col));
      results.push_back(make_and_node(std::move(item), factor_leftmost_leaf(fold_or(std::move(stripped)))));
    } else {
      results.push_back(fold_or(std::move(g.members)));
    }
  }
  return fold_or(std::move(results));
}

// The first node above `start`, along single links, that leads to more
// than one node; none when a node on the way has no or several
// predecessors.
std::optional<std::size_t> find_fork_above(const ContactGraph& nodes, std::size_t start) {
  std::size_t cur = start;
  for (std::size_t guard = 0; guard <= nodes.size(); ++guard) {
    if (nodes[cur].predecessors.size() != 1) return std::nullopt;
    const std::size_t p = nodes[cur].predecessors.front();
    if (nodes[p].successors.size() == 1) {
      cur = p;
      continue;
    }
    return p;
  }
  return std::nullopt;
}

// The series run that ends at `start`: the contacts above it along single
// links, as And in column order, and the node where the walk stopped (a
// fork: and_marker; a join of several predecessors: or_marker).
SeriesRun trace_series_run(const ContactGraph& nodes, std::size_t start) {
  SeriesRun run;
  std::vector<std::size_t> chain{start};
  std::size_t cur = start;
  for (std::size_t guard = 0; guard <= nodes.size(); ++guard) {
    const auto& preds = nodes[cur].predecessors;
    if (preds.size() == 1) {
      const std::size_t p = preds.front();
      if (nodes[p].successors.size() == 1) {
        chain.push_back(p);
        cur = p;
        continue;
      }
      if (!nodes[p].successors.empty()) run.and_marker = p;
      break;
    }
    if (preds.size() >= 2 && nodes[preds.front()].successors.size() == 1) run.or_marker = cur;
    break;
  }
  // The walk goes one column left per step, so the chain usually comes
  // sorted the other way round already.
  auto col_of = [&](std::size_t i) { return nodes[i].cell.col; };
  bool descending = true;
  for (std::size_t k = 1; k < chain.size() && descending; ++k) descending = col_of(chain[k]) < col_of(chain[k - 1]);
  if (descending) std::reverse(chain.begin(), chain.end());
  else std::stable_sort(chain.begin(), chain.end(), [&](std::size_t a, std::size_t b) { return col_of(a) < col_of(b); });
  run.tree = make_item(nodes[chain.front()].cell);
  for (std::size_t k = 1; k < chain.size(); ++k) run.tree = make_and_node(std::move(run.tree), make_item(nodes[chain[k]].cell));
  return run;
}

// The Or of the series runs ending at the starts (at least two), which are
// taken from `starts`.
SeriesRun create_or_node(const ContactGraph& nodes, std::vector<std::size_t>& starts) {
  std::vector<std::size_t> list = std::move(starts);
  starts.clear();
  SeriesRun left = trace_series_run(nodes, list.at(0));
  SeriesRun right = trace_series_run(nodes, list.at(1));
  // Runs that stopped for different reasons keep the first run's markers.
  SeriesRun out;
  out.and_marker = left.and_marker;
  out.or_marker = left.or_marker;
  out.tree = make_or_node(std::move(left.tree), std::move(right.tree));
  for (std::size_t i = 2; i < list.size(); ++i)
    out.tree = make_or_node(std::move(out.tree), trace_series_run(nodes, list[i]).tree);
  return out;
}

// The tree in series with the fork and the run above it; none when one of
// them lies within the tree's columns.
std::optional<BinTree> create_bin_tree(const ContactGraph& nodes, BinTree tree, std::size_t fork) {
  // The fork and the single-link run above it, each placed beside the tree
  // on the side its column lies.
  std::vector<std::size_t> chain{fork};
  std::size_t cur = fork;
  for (std::size_t guard = 0; guard <= nodes.size(); ++guard) {
    const auto& preds = nodes[cur].predecessors;
    if (preds.size() != 1 || nodes[preds.front()].successors.size() != 1) break;
    cur = preds.front();
    chain.push_back(cur);
  }
  for (std::size_t i : chain) {
    const auto [lo, hi] = tree_col_span(tree);
    const std::uint32_t c = nodes[i].cell.col;
    if (c < lo) tree = make_and_node(make_item(nodes[i].cell), std::move(tree));
    else if (c > hi) tree = make_and_node(std::move(tree), make_item(nodes[i].cell));
    else return std::nullopt;
  }
  return tree;
}

namespace {

// extract_subgraph; with a budget, the link entries are counted first and
// taken from it, and there is no subgraph when it does not hold them.
std::optional<Subgraph> extract(const ContactGraph& nodes, const std::vector<std::size_t>& members,
                                const std::vector<std::size_t>& terminals, detail::Work* work) {
  std::vector<std::size_t> sorted = members;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Position of a parent node in `sorted`: a table over the parent graph
  // when the members are a good part of it, else a search in the sorted
  // list.
  constexpr std::size_t none = SIZE_MAX;
  const bool table = sorted.size() * 16 >= nodes.size();
  std::vector<std::size_t> index(table ? nodes.size() : 0, none);
  if (table)
    for (std::size_t i = 0; i < sorted.size(); ++i) index[sorted[i]] = i;
  auto position = [&](std::size_t parent) -> std::size_t {
    if (table) return parent < index.size() ? index[parent] : none;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), parent);
    return it != sorted.end() && *it == parent ? static_cast<std::size_t>(it - sorted.begin()) : none;
  };
  std::vector<std::size_t> term = terminals;
  std::sort(term.begin(), term.end());
  // the length of every list, so that each is allocated once
  std::vector<std::size_t> lengths(2 * sorted.size(), 0);
  std::size_t total = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ContactNode& src = nodes[sorted[i]];
    if (!std::binary_search(term.begin(), term.end(), sorted[i]))
      for (std::size_t s : src.successors) lengths[2 * i] += position(s) != none;
    for (std::size_t p : src.predecessors) lengths[2 * i + 1] += position(p) != none;
    total += lengths[2 * i] + lengths[2 * i + 1];
  }
  if (work && !work->take(total)) return std::nullopt;
  Subgraph sub;
  sub.parent_index = sorted;
  sub.nodes.resize(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ContactNode& src = nodes[sorted[i]];
    ContactNode& dst = sub.nodes[i];
    dst.cell = src.cell;
    dst.successors.reserve(lengths[2 * i]);
    dst.predecessors.reserve(lengths[2 * i + 1]);
    if (lengths[2 * i])
      for (std::size_t s : src.successors)
        if (const std::size_t k = position(s); k != none) dst.successors.push_back(k);
    for (std::size_t p : src.predecessors)
      if (const std::size_t k = position(p); k != none) dst.predecessors.push_back(k);
  }
  return sub;
}

}  // namespace

Subgraph extract_subgraph(const ContactGraph& nodes, const std::vector<std::size_t>& members,
                          const std::vector<std::size_t>& terminals) {
  return *extract(nodes, members, terminals, nullptr);
}

namespace detail {

std::optional<Subgraph> extract_subgraph(const ContactGraph& nodes, const std::vector<std::size_t>& members,
                                         const std::vector<std::size_t>& terminals, Work& work) {
  return extract(nodes, members, terminals, &work);
}

}  // namespace detail

std::vector<std::size_t> reachable_upstream(const ContactGraph& nodes, std::size_t start) {
  std::vector<bool> seen(nodes.size(), false);
  std::vector<std::size_t> out{start};
  seen[start] = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t p : nodes[out[i]].predecessors) {
      if (!seen[p]) {
        seen[p] = true;
        out.push_back(p);
      }
    }
  }
  return out;
}

namespace detail {

namespace {

// The sets reachable_upstream gives for each of a list of starts, without
// a search per start: starts with the same predecessors share the set of
// those predecessors' upstream nodes, held as one bit per node and set.
// Where every predecessor has a smaller index than its node (contact graphs
// are sorted by column, and their subgraphs keep that order) all sets come
// from one backward pass; otherwise from one search per set.
class UpstreamSets {
 public:
  UpstreamSets(const ContactGraph& nodes, const std::vector<std::size_t>& starts)
      : starts_(starts), group_(starts.size()), count_(nodes.size(), 0) {
    std::map<std::vector<std::size_t>, std::size_t> by_preds;
    std::vector<std::vector<std::size_t>> preds;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      std::vector<std::size_t> key = nodes[starts[i]].predecessors;
      std::sort(key.begin(), key.end());
      key.erase(std::unique(key.begin(), key.end()), key.end());
      auto [it, fresh] = by_preds.emplace(key, preds.size());
      if (fresh) {
        preds.push_back(std::move(key));
        sizes_.push_back(0);
      }
      group_[i] = it->second;
      ++sizes_[it->second];
    }
    words_ = (preds.size() + 63) / 64;
    bits_.assign(nodes.size() * words_, 0);
    bool ordered = true;
    for (std::size_t n = 0; n < nodes.size() && ordered; ++n)
      for (std::size_t p : nodes[n].predecessors) ordered = ordered && p < n;
    if (ordered) {
      for (std::size_t g = 0; g < preds.size(); ++g)
        for (std::size_t p : preds[g]) set(g, p);
      for (std::size_t n = nodes.size(); n-- > 0;) {
        const std::uint64_t* from = &bits_[n * words_];
        if (std::all_of(from, from + words_, [](std::uint64_t w) { return w == 0; })) continue;
        for (std::size_t p : nodes[n].predecessors)
          for (std::size_t w = 0; w < words_; ++w) bits_[p * words_ + w] |= bits_[n * words_ + w];
      }
    } else {
      std::vector<std::size_t> queue;
      for (std::size_t g = 0; g < preds.size(); ++g) {
        queue.clear();
        for (std::size_t p : preds[g])
          if (!test(g, p)) {
            set(g, p);
            queue.push_back(p);
          }
        for (std::size_t k = 0; k < queue.size(); ++k)
          for (std::size_t q : nodes[queue[k]].predecessors)
            if (!test(g, q)) {
              set(g, q);
              queue.push_back(q);
            }
      }
    }
    for (std::size_t n = 0; n < nodes.size(); ++n)
      for (std::size_t w = 0; w < words_; ++w)
        for (std::uint64_t m = bits_[n * words_ + w]; m; m &= m - 1)
          count_[n] += sizes_[w * 64 + static_cast<std::size_t>(std::countr_zero(m))];
    for (std::size_t i = 0; i < starts.size(); ++i)
      if (!test(group_[i], starts[i])) ++count_[starts[i]];
  }

  // Number of starts whose set holds node n.
  std::size_t count(std::size_t n) const { return count_[n]; }

  // The nodes of start i's set that are not excluded, ascending.
  std::vector<std::size_t> members_of(std::size_t i, const std::vector<bool>& excluded) const {
    std::vector<std::size_t> out;
    const std::size_t g = group_[i];
    bool start_seen = false;
    for (std::size_t n = 0; n < count_.size(); ++n) {
      if (!test(g, n)) continue;
      start_seen = start_seen || n == starts_[i];
      if (!excluded[n]) out.push_back(n);
    }
    if (!start_seen && !excluded[starts_[i]]) out.insert(std::upper_bound(out.begin(), out.end(), starts_[i]), starts_[i]);
    return out;
  }

 private:
  bool test(std::size_t g, std::size_t n) const { return (bits_[n * words_ + g / 64] >> (g % 64)) & 1; }
  void set(std::size_t g, std::size_t n) { bits_[n * words_ + g / 64] |= std::uint64_t{1} << (g % 64); }

  const std::vector<std::size_t>& starts_;
  std::vector<std::size_t> group_;  // set of every start
  std::vector<std::size_t> sizes_;  // starts per set
  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;  // words_ per node
  std::vector<std::size_t> count_;  // per node: the starts whose set holds it
};

}  // namespace

std::optional<BinTree> single_sink_tree(const ContactGraph& nodes, std::size_t t, Work& work) {
  if (!work.spend()) return std::nullopt;
  const auto& preds = nodes[t].predecessors;
  if (preds.empty()) return make_item(nodes[t].cell);
  if (preds.size() == 1) {
    const std::size_t p = preds.front();
    if (nodes[p].successors.size() == 1) {
      auto up = single_sink_tree(nodes, p, work);
      if (!up) return std::nullopt;
      return make_and_node(std::move(*up), make_item(nodes[t].cell));
    }
    return wrap_with_chain(nodes, nullptr, nodes[t].cell, work);
  }
  // everything upstream of the predecessors, in one search from all of them
  std::vector<std::size_t> members;
  std::vector<char> in(nodes.size(), 0);
  for (std::size_t p : preds)
    if (!in[p]) {
      in[p] = 1;
      members.push_back(p);
    }
  for (std::size_t i = 0; i < members.size(); ++i)
    for (std::size_t q : nodes[members[i]].predecessors)
      if (!in[q]) {
        in[q] = 1;
        members.push_back(q);
      }
  std::erase(members, t);
  std::optional<Subgraph> extracted = extract_subgraph(nodes, members, preds, work);
  if (!extracted) return std::nullopt;
  Subgraph& sub = *extracted;
  if (sub.nodes.empty()) return std::nullopt;
  std::vector<std::size_t> mapped;
  for (std::size_t p : preds) {
    auto it = std::lower_bound(sub.parent_index.begin(), sub.parent_index.end(), p);
    mapped.push_back(static_cast<std::size_t>(it - sub.parent_index.begin()));
  }
  auto tree = try_multi_sink_convergence(sub.nodes, mapped, work);
  if (!tree) tree = wrap_with_chain(sub.nodes, nullptr, nodes[t].cell, work);
  if (!tree) return std::nullopt;
  return make_and_node(std::move(*tree), make_item(nodes[t].cell));
}

std::optional<BinTree> try_multi_sink_convergence(const ContactGraph& nodes,
                                                  const std::vector<std::size_t>& sinks, Work& work) {
  if (sinks.size() < 2 || !work.spend()) return std::nullopt;
  const UpstreamSets up(nodes, sinks);
  std::vector<bool> is_sink(nodes.size(), false);
  for (std::size_t s : sinks) is_sink[s] = true;
  std::vector<bool> shared(nodes.size(), false);
  bool any_shared = false;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (!is_sink[n] && up.count(n) == sinks.size()) {
      shared[n] = true;
      any_shared = true;
    }
  }
  if (!any_shared) return std::nullopt;
  std::vector<bool> in_branch(nodes.size(), false);
  for (std::size_t n = 0; n < nodes.size(); ++n) in_branch[n] = !shared[n] && up.count(n) > 0;
  std::vector<std::size_t> virtual_sinks, shared_members;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (!shared[n]) continue;
    shared_members.push_back(n);
    for (std::size_t s : nodes[n].successors)
      if (in_branch[s]) {
        virtual_sinks.push_back(n);
        break;
      }
  }
  if (virtual_sinks.empty()) return std::nullopt;
  std::optional<Subgraph> shared_part = extract_subgraph(nodes, shared_members, virtual_sinks, work);
  if (!shared_part) return std::nullopt;
  const Subgraph& ssub = *shared_part;
  auto map_index = [](const Subgraph& sg, std::size_t parent) {
    auto it = std::lower_bound(sg.parent_index.begin(), sg.parent_index.end(), parent);
    return static_cast<std::size_t>(it - sg.parent_index.begin());
  };
  std::optional<BinTree> shared_tree;
  if (virtual_sinks.size() >= 2) {
    std::vector<std::size_t> mapped;
    for (std::size_t v : virtual_sinks) mapped.push_back(map_index(ssub, v));
    shared_tree = try_multi_sink_convergence(ssub.nodes, mapped, work);
    if (!shared_tree) shared_tree = wrap_with_chain(ssub.nodes, nullptr, ssub.nodes.front().cell, work);
  } else {
    shared_tree = single_sink_tree(ssub.nodes, map_index(ssub, virtual_sinks.front()), work);
  }
  if (!shared_tree) return std::nullopt;
  std::vector<BinTree> branches;
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    std::vector<std::size_t> members = up.members_of(i, shared);
    std::optional<Subgraph> bsub = extract_subgraph(nodes, members, {sinks[i]}, work);
    if (!bsub) return std::nullopt;
    auto b = single_sink_tree(bsub->nodes, map_index(*bsub, sinks[i]), work);
    if (!b) return std::nullopt;
    branches.push_back(std::move(*b));
  }
  BinTree acc = std::move(branches.front());
  for (std::size_t i = 1; i < branches.size(); ++i) acc = make_or_node(std::move(acc), std::move(branches[i]));
  return make_and_node(std::move(*shared_tree), std::move(acc));
}

namespace {

// The run completed at the node where its walk stopped: in series with the
// fork above (and_marker) or with the Or of the runs that join
// (or_marker). `failed` is set when the fork cannot be placed.
BinTree completion(const ContactGraph& nodes, SeriesRun run, bool& failed) {
  if (run.and_marker) {
    auto t = create_bin_tree(nodes, std::move(run.tree), *run.and_marker);
    if (!t) {
      failed = true;
      return BinTree{};
    }
    return std::move(*t);
  }
  if (run.or_marker) {
    std::vector<std::size_t> preds = nodes[*run.or_marker].predecessors;
    std::stable_sort(preds.begin(), preds.end(),
                     [&](std::size_t a, std::size_t b) { return nodes[a].cell.row < nodes[b].cell.row; });
    SeriesRun upstream = preds.size() >= 2 ? create_or_node(nodes, preds) : trace_series_run(nodes, preds.front());
    return make_and_node(std::move(run.tree), std::move(upstream.tree));
  }
  return std::move(run.tree);
}

// As create_bin_tree, but the chain above the fork `f` follows every single
// predecessor, whatever the predecessor's other successors.
std::optional<BinTree> wrap_with_fork_chain(const ContactGraph& nodes, BinTree tree, std::size_t f) {
  std::vector<std::size_t> chain{f};
  std::size_t cur = f;
  for (std::size_t guard = 0; guard <= nodes.size() && nodes[cur].predecessors.size() == 1; ++guard) {
    cur = nodes[cur].predecessors.front();
    chain.push_back(cur);
  }
  for (std::size_t i : chain) {
    const auto [lo, hi] = tree_col_span(tree);
    const std::uint32_t c = nodes[i].cell.col;
    if (c < lo) tree = make_and_node(make_item(nodes[i].cell), std::move(tree));
    else if (c > hi) tree = make_and_node(std::move(tree), make_item(nodes[i].cell));
    else return std::nullopt;
  }
  return tree;
}

// The tree of end nodes below different forks: the ends grouped by equal
// predecessors, each group's runs joined by Or per fork, in series with
// the fork's chain, and the chunks joined by Or.
std::optional<BinTree> multi_fork_assembly(const ContactGraph& nodes, const std::vector<std::size_t>& terms) {
  std::vector<std::vector<std::size_t>> groups;
  std::vector<bool> grouped(nodes.size(), false);
  auto sorted_preds = [&](std::size_t n) {
    std::vector<std::size_t> p = nodes[n].predecessors;
    std::sort(p.begin(), p.end());
    return p;
  };
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::size_t t = terms[i];
    if (grouped[t]) continue;
    grouped[t] = true;
    groups.push_back({t});
    if (nodes[t].predecessors.size() < 2) continue;
    const auto key = sorted_preds(t);
    for (std::size_t j = i + 1; j < terms.size(); ++j) {
      const std::size_t u = terms[j];
      if (grouped[u] || nodes[u].predecessors.size() < 2) continue;
      if (sorted_preds(u) == key) {
        grouped[u] = true;
        groups.back().push_back(u);
      }
    }
  }
  struct Record {
    BinTree tree;                     // a group's tree or one end's series run
    std::optional<std::size_t> fork;  // the fork above it, if any
  };
  std::vector<Record> records;
  for (const auto& g : groups) {
    bool single = g.size() == 1;
    if (!single) {
      const auto& p = nodes[g.front()].predecessors;
      const auto f0 = find_fork_above(nodes, p.front());
      bool same = true;
      for (std::size_t k = 1; k < p.size() && same; ++k) same = find_fork_above(nodes, p[k]) == f0;
      if (same) {
        std::vector<BinTree> pi, mi;
        for (std::size_t x : p) pi.push_back(make_item(nodes[x].cell));
        for (std::size_t x : g) mi.push_back(make_item(nodes[x].cell));
        records.push_back({make_and_node(fold_or(std::move(pi)), fold_or(std::move(mi))), f0});
        continue;
      }
    }
    for (std::size_t t : g) {
      SeriesRun run = trace_series_run(nodes, t);
      records.push_back({std::move(run.tree), run.and_marker});
    }
  }
  std::vector<BinTree> chunk_trees;
  std::size_t i = 0;
  while (i < records.size()) {
    std::size_t j = i + 1;
    while (j < records.size() && records[j].fork == records[j - 1].fork) ++j;
    BinTree t = std::move(records[i].tree);
    for (std::size_t k = i + 1; k < j; ++k) t = make_or_node(std::move(t), std::move(records[k].tree));
    if (records[i].fork) {
      auto w = wrap_with_fork_chain(nodes, std::move(t), *records[i].fork);
      if (!w) return std::nullopt;
      t = std::move(*w);
    }
    chunk_trees.push_back(std::move(t));
    i = j;
  }
  return factor_leftmost_leaf(fold_or(std::move(chunk_trees)));
}

}  // namespace

std::optional<BinTree> wrap_with_chain(const ContactGraph& nodes, const Ctx* ctx, const LadderCell& sink,
                                       Work& work) {
  if (nodes.empty() || !work.spend()) return std::nullopt;
  std::vector<std::size_t> terms;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].successors.empty()) terms.push_back(i);
  std::stable_sort(terms.begin(), terms.end(),
                   [&](std::size_t a, std::size_t b) { return nodes[a].cell.row < nodes[b].cell.row; });
  if (ctx && !ctx->group.rows.empty() && !ctx->grid.at.empty()) {
    const Grid& g = ctx->grid;
    if (ctx->output_count == 1 && g.inside(sink.row, sink.col)) {
      std::vector<std::size_t> parent = plan_nets(g);
      const NetId rail = find_net(parent, 0);
      const NetId out = find_net(parent, g.left(sink.row, sink.col));
      if (rail != out) {
        std::vector<ChainEdge> edges;
        for (std::uint32_t r : g.rows())
          for (std::uint32_t c = 0; c <= g.last_col; ++c) {
            const LadderCell* cell = g.cell(r, c);
            if (!cell || !is_contact_kind(cell->type)) continue;
            edges.push_back(ChainEdge{make_item(*cell), find_net(parent, g.left(r, c)),
                                      find_net(parent, g.right(r, c)), r, c});
          }
        if (!edges.empty()) {
          if (auto t = chain_flatten(std::move(edges), rail, out)) return t;
        }
      }
    }
  }
  SeriesRun run;
  if (terms.size() == 1) {
    run = trace_series_run(nodes, terms.front());
  } else {
    std::set<std::optional<std::size_t>> forks;
    for (std::size_t t : terms) forks.insert(find_fork_above(nodes, t));
    if (forks.size() >= 2) return multi_fork_assembly(nodes, terms);
    if (auto t = try_multi_sink_convergence(nodes, terms, work)) return t;
    std::vector<std::size_t> list = terms;
    run = create_or_node(nodes, list);
  }
  bool failed = false;
  BinTree t = completion(nodes, std::move(run), failed);
  if (failed) return std::nullopt;
  return t;
}

std::vector<std::size_t> plan_nets(const Grid& g) {
  std::vector<std::size_t> parent(g.terminal_count());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (std::uint32_t r : g.rows()) {
    for (std::uint32_t c = 0; c <= g.last_col; ++c) {
      const LadderCell* cell = g.cell(r, c);
      if (cell && (cell->type == CellKind::LineH || cell->type == CellKind::LineV ||
                   cell->type == CellKind::Reverse || is_output_kind_cell(cell->type)))
        union_nets(parent, g.left(r, c), g.right(r, c));
      if (c < g.last_col) union_nets(parent, g.right(r, c), g.left(r, c + 1));
      if (r < g.last_row && cell && cell->link_to_below) union_nets(parent, g.right(r, c), g.right(r + 1, c));
    }
    if (r != g.first_row) union_nets(parent, g.left(g.first_row, 0), g.left(r, 0));
  }
  return parent;
}

}  // namespace detail

std::optional<BinTree> single_sink_tree(const ContactGraph& nodes, std::size_t node) {
  detail::Work work;
  return detail::single_sink_tree(nodes, node, work);
}

std::optional<BinTree> try_multi_sink_convergence(const ContactGraph& nodes,
                                                  const std::vector<std::size_t>& sinks) {
  detail::Work work;
  return detail::try_multi_sink_convergence(nodes, sinks, work);
}

std::optional<BinTree> wrap_with_chain(const ContactGraph& nodes, const RungGroup* group,
                                       const LadderCell& sink) {
  detail::Work work;
  if (!group) return detail::wrap_with_chain(nodes, nullptr, sink, work);
  detail::Ctx ctx(*group);
  return detail::wrap_with_chain(nodes, &ctx, sink, work);
}

namespace {

// An owned subtree, moved rather than copied while regrouping.
using Node = std::unique_ptr<BinTree>;

// An Or node with both children.
bool binary_or(const BinTree* n) { return n && n->node_type == NodeType::Or && n->lchild && n->rchild; }

// Appends the alternatives of a tree, binary Or nodes opened.
void open_or(Node n, std::vector<Node>& out) {
  if (!binary_or(n.get())) {
    out.push_back(std::move(n));
    return;
  }
  open_or(std::move(n->lchild), out);
  open_or(std::move(n->rchild), out);
}

// A left-leaning chain of Or nodes over the list (not empty).
Node chain_or(std::vector<Node>& list) {
  Node acc = std::move(list.front());
  for (std::size_t i = 1; i < list.size(); ++i) {
    Node n = std::make_unique<BinTree>();
    n->node_type = NodeType::Or;
    n->lchild = std::move(acc);
    n->rchild = std::move(list[i]);
    acc = std::move(n);
  }
  return acc;
}

// One regrouping pass over the alternatives of an Or: And alternatives
// whose left children have the same leaf positions become one And of that
// left child and the Or of their right children, at the place of the first.
Node group_alternatives(std::vector<Node> alts) {
  struct Entry {
    Node alt;
    std::size_t group = 0;
  };
  std::vector<Entry> entries;
  std::map<std::vector<Pos>, std::size_t> index;
  std::vector<std::vector<Node>> groups;
  for (Node& a : alts) {
    if (a->node_type == NodeType::And && a->lchild) {
      auto [it, fresh] = index.emplace(leaf_positions(*a->lchild), groups.size());
      if (fresh) {
        groups.emplace_back();
        entries.push_back(Entry{nullptr, it->second});
      }
      groups[it->second].push_back(std::move(a));
    } else {
      entries.push_back(Entry{std::move(a), 0});
    }
  }
  std::vector<Node> result;
  result.reserve(entries.size());
  for (Entry& e : entries) {
    if (e.alt) {
      result.push_back(std::move(e.alt));
      continue;
    }
    auto& members = groups[e.group];
    if (members.size() == 1) {
      result.push_back(std::move(members.front()));
      continue;
    }
    std::vector<Node> rests;
    rests.reserve(members.size());
    for (Node& m : members) rests.push_back(m->rchild ? std::move(m->rchild) : std::make_unique<BinTree>());
    Node grouped = std::move(members.front());  // keeps its left child, the common strip
    grouped->cell.reset();
    grouped->rchild = chain_or(rests);
    result.push_back(std::move(grouped));
  }
  return chain_or(result);
}

// Bottom-up: children first, then the pass over every Or. A pass leaves no
// alternative that is an Or, and a group it forms keeps the key of its
// first member, so a pass over the alternatives of a regrouped left child
// followed by more alternatives equals one pass over all of them. The Or
// nodes of a left spine thus share one pass, which keeps long Or chains
// linear; an Or right child is regrouped on its own first. Subtrees are
// moved by their owning pointers, never copied.
void regroup(Node& tree) {
  if (tree->node_type == NodeType::Item) return;
  if (!binary_or(tree.get())) {
    if (tree->lchild) regroup(tree->lchild);
    if (tree->rchild) regroup(tree->rchild);
    return;
  }
  // the Or nodes of the left spine, top first
  std::vector<BinTree*> spine{tree.get()};
  while (binary_or(spine.back()->lchild.get())) spine.push_back(spine.back()->lchild.get());
  std::vector<Node> alts;
  Node first = std::move(spine.back()->lchild);
  regroup(first);
  alts.push_back(std::move(first));
  for (std::size_t i = spine.size(); i-- > 0;) {
    Node r = std::move(spine[i]->rchild);
    regroup(r);
    open_or(std::move(r), alts);
  }
  tree = group_alternatives(std::move(alts));
}

}  // namespace

BinTree regroup_leftmost_strip(BinTree tree) {
  Node root = std::make_unique<BinTree>(std::move(tree));
  regroup(root);
  return std::move(*root);
}

}  // namespace velkac
