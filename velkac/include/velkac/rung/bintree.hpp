// Boolean trees of rung outputs: series connection is And, parallel
// connection is Or, and every contact is an Item leaf holding a copy of its
// grid cell. Trees are owned values; copying a tree copies it deep.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <velkac/project/project.hpp>

namespace velkac {

// A grid position (row, col); ordered by row, then column.
struct Pos {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend auto operator<=>(const Pos&, const Pos&) = default;
};

struct PosHash {
  std::size_t operator()(const Pos& p) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{p.row} << 32) | p.col);
  }
};

enum class NodeType : std::uint8_t { Item, And, Or };

struct BinTree {
  NodeType node_type = NodeType::Item;
  std::optional<LadderCell> cell;
  std::unique_ptr<BinTree> lchild;
  std::unique_ptr<BinTree> rchild;

  BinTree() = default;
  BinTree(const BinTree& other);
  BinTree& operator=(const BinTree& other);
  BinTree(BinTree&&) noexcept = default;
  BinTree& operator=(BinTree&&) noexcept = default;
  ~BinTree();
};

// An Item leaf holding a copy of the cell.
BinTree make_item(const LadderCell& cell);
BinTree make_and_node(BinTree left, BinTree right);
BinTree make_or_node(BinTree left, BinTree right);
// Left fold with make_or_node; the list must not be empty.
BinTree fold_or(std::vector<BinTree> list);
// Parallel alternatives (Or nodes opened) or series elements (And nodes
// opened), left to right; never empty.
std::vector<BinTree> flatten_or(BinTree tree);
std::vector<BinTree> flatten_and(BinTree tree);
// Nodes that hold a cell, in pre-order.
std::vector<const BinTree*> collect_leaves(const BinTree& tree);
std::vector<Pos> leaf_positions(const BinTree& tree);
// Stable sort by the lists of leaf positions (a prefix sorts first).
void sort_by_leaf_positions(std::vector<BinTree>& list);
bool bintree_equal(const BinTree& a, const BinTree& b);
// The tree without the leaf at (row, col) when that leaf is reached from the
// root through the left children of And nodes alone; otherwise a copy.
BinTree strip_leading_leaf(const BinTree& tree, std::uint32_t row, std::uint32_t col);
// Smallest and largest column over the Item leaves.
std::pair<std::uint32_t, std::uint32_t> tree_col_span(const BinTree& tree);
// Number of nodes, and a compact text form for tests and diagnostics:
// a leaf is its code (or "r:c" without code), And(l, r), Or(l, r).
std::size_t tree_size(const BinTree& tree);
std::string tree_text(const BinTree& tree);

}  // namespace velkac
