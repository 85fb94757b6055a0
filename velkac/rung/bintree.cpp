// Boolean trees of rung outputs: construction, deep copy, flattening of And
// and Or runs, leaf positions, equality and the text form for tests.
#include <velkac/rung/bintree.hpp>

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace velkac {

namespace {

[[noreturn]] void invariant_failure(const char* what) {
  // A broken tree invariant is a fault of the analysis, never of the input.
  (void)what;
  // Unlike assert, this also stops builds with NDEBUG. Since it never returns, callers may
  // dereference right after their check.
  std::abort();
}

}  // namespace

// Each node owns its children, so a copy clones the whole subtree recursively and shares nothing
// with the source.
BinTree::BinTree(const BinTree& other)
    : node_type(other.node_type),
      cell(other.cell),
      lchild(other.lchild ? std::make_unique<BinTree>(*other.lchild) : nullptr),
      rchild(other.rchild ? std::make_unique<BinTree>(*other.rchild) : nullptr) {}

// The copy is complete before the old children go, so a tree may be assigned from its own subtree,
// and a failed allocation leaves the target as it was.
BinTree& BinTree::operator=(const BinTree& other) {
  if (this != &other) {
    BinTree copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BinTree::~BinTree() = default;

BinTree make_item(const LadderCell& cell) {
  BinTree t;
  t.node_type = NodeType::Item;
  t.cell = cell;
  return t;
}

BinTree make_and_node(BinTree left, BinTree right) {
  BinTree t;
  t.node_type = NodeType::And;
  t.lchild = std::make_unique<BinTree>(std::move(left));
  t.rchild = std::make_unique<BinTree>(std::move(right));
  return t;
}

BinTree make_or_node(BinTree left, BinTree right) {
  BinTree t;
  t.node_type = NodeType::Or;
  t.lchild = std::make_unique<BinTree>(std::move(left));
  t.rchild = std::make_unique<BinTree>(std::move(right));
  return t;
}

// Leans left: a, b, c become Or(Or(a, b), c). A single branch comes back without an Or around it,
// and an empty list aborts.
BinTree fold_or(std::vector<BinTree> list) {
  if (list.empty()) invariant_failure("at least one branch");
  BinTree acc = std::move(list.front());
  for (std::size_t i = 1; i < list.size(); ++i) acc = make_or_node(std::move(acc), std::move(list[i]));
  return acc;
}

namespace {

// Opens nodes of the given type on both sides, left to right, and stops at any other node. For Or,
// the tree Or(Or(a, b), And(c, d)) gives a, b and And(c, d). A node that lacks a child is kept
// whole.
void flatten_into(BinTree&& tree, NodeType type, std::vector<BinTree>& out) {
  if (tree.node_type == type && tree.lchild && tree.rchild) {
    BinTree l = std::move(*tree.lchild);
    BinTree r = std::move(*tree.rchild);
    flatten_into(std::move(l), type, out);
    flatten_into(std::move(r), type, out);
  } else {
    out.push_back(std::move(tree));
  }
}

void leaves_into(const BinTree& t, std::vector<const BinTree*>& out) {
  if (t.cell) out.push_back(&t);
  if (t.lchild) leaves_into(*t.lchild, out);
  if (t.rchild) leaves_into(*t.rchild, out);
}

}  // namespace

std::vector<BinTree> flatten_or(BinTree tree) {
  std::vector<BinTree> out;
  flatten_into(std::move(tree), NodeType::Or, out);
  return out;
}

std::vector<BinTree> flatten_and(BinTree tree) {
  std::vector<BinTree> out;
  flatten_into(std::move(tree), NodeType::And, out);
  return out;
}

// The pointers refer into the caller's tree and hold only while its nodes stay alive and in place.
std::vector<const BinTree*> collect_leaves(const BinTree& tree) {
  std::vector<const BinTree*> out;
  leaves_into(tree, out);
  return out;
}

namespace {

void positions_into(const BinTree& t, std::vector<Pos>& out) {
  if (t.cell) out.push_back({t.cell->row, t.cell->col});
  if (t.lchild) positions_into(*t.lchild, out);
  if (t.rchild) positions_into(*t.rchild, out);
}

}  // namespace

// The list keeps the order of the leaves but not how they are joined: And(a, b) and Or(a, b) give
// the same positions.
std::vector<Pos> leaf_positions(const BinTree& tree) {
  std::vector<Pos> out;
  positions_into(tree, out);
  return out;
}

// Keys are computed once and sorted with their old indices, so no tree moves until the order is
// known. Lists compare element by element, a prefix before the longer list, and trees with equal
// keys keep their order.
void sort_by_leaf_positions(std::vector<BinTree>& list) {
  std::vector<std::pair<std::vector<Pos>, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(leaf_positions(list[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BinTree> sorted;
  sorted.reserve(list.size());
  for (auto& k : keys) sorted.push_back(std::move(list[k.second]));
  list = std::move(sorted);
}

// Compares shape as well as content: Or(a, b) differs from Or(b, a), and And(And(a, b), c) from
// And(a, And(b, c)).
bool bintree_equal(const BinTree& a, const BinTree& b) {
  if (a.node_type != b.node_type) return false;
  if (a.cell != b.cell) return false;
  if (static_cast<bool>(a.lchild) != static_cast<bool>(b.lchild)) return false;
  if (a.lchild && !bintree_equal(*a.lchild, *b.lchild)) return false;
  if (static_cast<bool>(a.rchild) != static_cast<bool>(b.rchild)) return false;
  if (a.rchild && !bintree_equal(*a.rchild, *b.rchild)) return false;
  return true;
}

// Returns a copy without the leftmost leaf if that leaf is at the given position. Stripping a from
// And(And(a, b), c) first turns the inner And into b, then rebuilds And(b, c). A lone leaf is
// returned as it is, even when it matches, since nothing would remain.
BinTree strip_leading_leaf(const BinTree& tree, std::uint32_t row, std::uint32_t col) {
  if (tree.node_type != NodeType::And) return tree;
  if (!tree.lchild) invariant_failure("And node has lchild");
  if (!tree.rchild) invariant_failure("And node has rchild");
  const BinTree& l = *tree.lchild;
  if (l.node_type == NodeType::Item) {
    if (!l.cell) invariant_failure("Item leaf has cell");
    if (l.cell->row == row && l.cell->col == col) return *tree.rchild;
    return tree;
  }
  // A tree that starts with an Or has no single leading leaf to remove.
  if (l.node_type == NodeType::Or) return tree;
  return make_and_node(strip_leading_leaf(l, row, col), *tree.rchild);
}

// Smallest and largest leaf column, both inclusive: leaves in columns 2, 5 and 3 give {2, 5}. The
// callers in chain.cpp use it to place a contact before or after the tree, and give up when its
// column lies within the span.
std::pair<std::uint32_t, std::uint32_t> tree_col_span(const BinTree& tree) {
  if (tree.node_type == NodeType::Item) {
    if (!tree.cell) invariant_failure("Item leaf has cell");
    return {tree.cell->col, tree.cell->col};
  }
  if (!tree.lchild) invariant_failure("And/Or has lchild");
  if (!tree.rchild) invariant_failure("And/Or has rchild");
  auto l = tree_col_span(*tree.lchild);
  auto r = tree_col_span(*tree.rchild);
  return {std::min(l.first, r.first), std::max(l.second, r.second)};
}

// Counts inner nodes as well as leaves, so And(a, b) has size 3.
std::size_t tree_size(const BinTree& tree) {
  return 1 + (tree.lchild ? tree_size(*tree.lchild) : 0) + (tree.rchild ? tree_size(*tree.rchild) : 0);
}

// A leaf without a code is written as its position, such as 2:5 for row 2, column 5. Missing parts
// get a mark instead of aborting: "?" for a leaf's cell, "-" for a child.
std::string tree_text(const BinTree& tree) {
  if (tree.node_type == NodeType::Item) {
    if (!tree.cell) return "?";
    if (tree.cell->code && !tree.cell->code->empty()) return *tree.cell->code;
    return std::to_string(tree.cell->row) + ":" + std::to_string(tree.cell->col);
  }
  std::string s = tree.node_type == NodeType::And ? "And(" : "Or(";
  s += tree.lchild ? tree_text(*tree.lchild) : "-";
  s += ", ";
  s += tree.rchild ? tree_text(*tree.rchild) : "-";
  s += ")";
  return s;
}

}  // namespace velkac
