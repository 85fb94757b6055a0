// Tree model, leftmost-strip regrouping, leftmost-leaf factoring.
#include <gtest/gtest.h>

#include <random>

#include "grid_dsl.hpp"

namespace {

using namespace rung_test;

// A, B and C lie along row 0, D and E in row 1 below B and C; the positions are distinct.
BinTree A() { return item(0, 0, "A"); }
BinTree B() { return item(0, 1, "B"); }
BinTree C() { return item(0, 2, "C"); }
BinTree D() { return item(1, 1, "D"); }
BinTree E() { return item(1, 2, "E"); }
BinTree And(BinTree l, BinTree r) { return make_and_node(std::move(l), std::move(r)); }
BinTree Or(BinTree l, BinTree r) { return make_or_node(std::move(l), std::move(r)); }

std::vector<BinTree> list(std::vector<BinTree (*)()> makers) {
  std::vector<BinTree> out;
  for (auto m : makers) out.push_back(m());
  return out;
}

TEST(TreeModel, FoldAndFlatten) {
  EXPECT_EQ(tree_text(fold_or(list({A}))), "A");
  EXPECT_EQ(tree_text(fold_or(list({A, B, C}))), "Or(Or(A, B), C)");
  EXPECT_EQ(flatten_or(A()).size(), 1u);
  EXPECT_EQ(flatten_or(And(A(), B())).size(), 1u);
  // Only Or nodes reached through other Or nodes are opened, so And(C, Or(D, E)) stays one
  // alternative and the count is 3, not 4.
  auto alts = flatten_or(Or(Or(A(), B()), And(C(), Or(D(), E()))));
  ASSERT_EQ(alts.size(), 3u);
  EXPECT_EQ(tree_text(alts[0]) + " " + tree_text(alts[1]) + " " + tree_text(alts[2]), "A B And(C, Or(D, E))");
  auto series = flatten_and(And(And(A(), B()), Or(C(), D())));
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(tree_text(series[2]), "Or(C, D)");
}

TEST(TreeModel, EqualityComparesCellTexts) {
  EXPECT_TRUE(bintree_equal(And(A(), B()), And(A(), B())));
  BinTree other = And(A(), item(0, 1, "B2"));
  EXPECT_FALSE(bintree_equal(And(A(), B()), other));
  // An absent code and an empty one count as different, though both lack text.
  LadderCell absent = contact(0, 1, "");
  absent.code.reset();
  EXPECT_FALSE(bintree_equal(make_item(absent), item(0, 1, "")));
  EXPECT_FALSE(bintree_equal(And(A(), B()), Or(A(), B())));
}

TEST(TreeModel, StripLeadingLeaf) {
  // The leaf goes only when it stands at the given position at the far left of a chain of And
  // nodes. Below an Or, as a lone leaf, or at another position, the tree comes back unchanged.
  const BinTree x = item(0, 0, "x"), y = item(0, 1, "y"), z = item(0, 2, "z"), w = item(1, 0, "w");
  EXPECT_EQ(tree_text(strip_leading_leaf(And(And(x, y), z), 0, 0)), "And(y, z)");
  EXPECT_EQ(tree_text(strip_leading_leaf(And(Or(x, w), z), 0, 0)), "And(Or(x, w), z)");
  EXPECT_EQ(tree_text(strip_leading_leaf(x, 0, 0)), "x");
  EXPECT_EQ(tree_text(strip_leading_leaf(And(y, z), 0, 0)), "And(y, z)");
}

TEST(TreeModel, SortByLeafPositions) {
  std::vector<BinTree> l;
  // Both this tree and r start at 1,0; r has no further leaf and so sorts ahead, while s comes
  // first through its row 0.
  l.push_back(And(item(1, 0, "p"), item(1, 2, "q")));
  l.push_back(item(1, 0, "r"));
  l.push_back(item(0, 5, "s"));
  sort_by_leaf_positions(l);
  EXPECT_EQ(tree_text(l[0]) + " " + tree_text(l[1]) + " " + tree_text(l[2]), "s r And(p, q)");
}

TEST(TreeModel, SinkCells) {
  EXPECT_TRUE(collect_sink_cells(group_of({"a:A - ~"}).rows).empty());
  // Outputs are listed row by row, then by column, and a Func counts as one: Y0, Y1, Y2.
  auto sinks = collect_sink_cells(group_of({"a:A+ o:Y0 F:Y1", "a:B s:Y2 ."}).rows);
  ASSERT_EQ(sinks.size(), 3u);
  EXPECT_EQ(*sinks[1].code + *sinks[2].code, "Y1Y2");
}

// Leaves for the regrouping cases: A and A2 share a position.
BinTree Ax() { return item(0, 0, "A"); }
// Has A's position but another code, to show that left parts are matched by position and that the
// first member's leaf is the one kept.
BinTree A2() { return item(0, 0, "A2"); }
BinTree Bx() { return item(1, 0, "B"); }
BinTree x() { return item(0, 3, "x"); }
BinTree y() { return item(1, 3, "y"); }
BinTree z() { return item(2, 3, "z"); }
BinTree b() { return item(3, 0, "b"); }
BinTree c() { return item(3, 1, "c"); }

TEST(LeftmostStrip, Cases) {
  struct Case {
    BinTree in;
    const char* want;
  };
  // Alternatives with the same left part merge at the place of the first one, even across b in the
  // second case. The whole left part must match: And(A, B) and A share just their first leaf and
  // stay apart. The last case merges below an And.
  Case cases[] = {
      {Or(And(Ax(), x()), And(A2(), y())), "And(A, Or(x, y))"},
      {Or(Or(And(Ax(), x()), b()), And(Ax(), y())), "Or(And(A, Or(x, y)), b)"},
      {Or(And(Ax(), x()), And(Bx(), y())), "Or(And(A, x), And(B, y))"},
      {Or(b(), Or(c(), x())), "Or(Or(b, c), x)"},
      {Or(Or(And(Ax(), x()), And(Ax(), y())), And(Ax(), z())), "And(A, Or(Or(x, y), z))"},
      {Or(And(And(Ax(), Bx()), x()), And(Ax(), y())), "Or(And(And(A, B), x), And(A, y))"},
      {And(Ax(), And(b(), c())), "And(A, And(b, c))"},
      {And(Ax(), Or(And(Bx(), x()), And(Bx(), y()))), "And(A, And(B, Or(x, y)))"},
  };
  for (Case& c : cases) EXPECT_EQ(tree_text(regroup_leftmost_strip(std::move(c.in))), c.want);
}

// The regrouping as a plain bottom-up rewrite: children first, then every
// Or node's alternatives (Or nodes opened) grouped by the leaf positions of
// their left children, groups in the order of their first members.
BinTree regroup_reference(BinTree t) {
  if (t.node_type == NodeType::Item) return t;
  *t.lchild = regroup_reference(std::move(*t.lchild));
  *t.rchild = regroup_reference(std::move(*t.rchild));
  if (t.node_type == NodeType::And) return t;
  // Nested Or nodes become one list, so alternatives from different depths can meet in one group.
  std::vector<BinTree> alts = flatten_or(std::move(t));
  std::vector<std::vector<BinTree>> groups;
  for (BinTree& a : alts) {
    std::vector<BinTree>* into = nullptr;
    // A bare leaf has no left part and gets a group of its own. A new And group opens only when
    // none matched, so at most one group can match here.
    if (a.node_type == NodeType::And)
      for (auto& g : groups)
        if (g.front().node_type == NodeType::And && leaf_positions(*g.front().lchild) == leaf_positions(*a.lchild))
          into = &g;
    if (into) into->push_back(std::move(a));
    else groups.push_back({}), groups.back().push_back(std::move(a));
  }
  std::vector<BinTree> out;
  for (auto& g : groups) {
    if (g.size() == 1) {
      out.push_back(std::move(g.front()));
      continue;
    }
    std::vector<BinTree> rests;
    // Only the right children are moved out here; the first member's left child must still be
    // intact for the next step.
    for (BinTree& m : g) rests.push_back(std::move(*m.rchild));
    out.push_back(And(std::move(*g.front().lchild), fold_or(std::move(rests))));
  }
  return fold_or(std::move(out));
}

// Trees over four positions, so that left parts often repeat.
BinTree random_tree(std::mt19937& rng, int depth) {
  // The k-th leaf sits at row k / 2, column k % 2: k = 2 gives c at 1,0. One draw in four ends a
  // branch before the depth limit.
  if (depth == 0 || rng() % 4 == 0) {
    const std::uint32_t k = rng() % 4;
    return item(k / 2, k % 2, std::string(1, static_cast<char>('a' + k)));
  }
  BinTree l = random_tree(rng, depth - 1);
  BinTree r = random_tree(rng, depth - 1);
  return rng() % 2 ? Or(std::move(l), std::move(r)) : And(std::move(l), std::move(r));
}

TEST(LeftmostStrip, SameAsPlainRewrite) {
  // The fixed seed repeats the same trees on every run; depth limits cycle through 2 to 6.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const BinTree t = random_tree(rng, 2 + i % 5);
    EXPECT_EQ(tree_text(regroup_leftmost_strip(t)), tree_text(regroup_reference(t))) << tree_text(t);
  }
  // a long chain of alternatives, two of which share their left part
  std::vector<BinTree> alts;
  // Row 39 wraps to 39 % 39 = 0, so the first and last of the 40 alternatives share their left
  // part and have all the others between them.
  for (std::uint32_t r = 0; r < 40; ++r) alts.push_back(And(item(r % 39, 0, "s"), item(r, 1, "x")));
  const BinTree chain = fold_or(std::move(alts));
  EXPECT_EQ(tree_text(regroup_leftmost_strip(chain)), tree_text(regroup_reference(chain)));
}

TEST(LeftmostLeaf, Factoring) {
  const BinTree a = item(0, 0, "a");
  // The two alternatives starting with a merge across b, at the place of the first.
  EXPECT_EQ(tree_text(factor_leftmost_leaf(Or(Or(And(a, x()), b()), And(a, y())))), "Or(And(a, Or(x, y)), b)");
  // The bare a has nothing left once the leaf is taken out, and the tree stays as it was.
  EXPECT_EQ(tree_text(factor_leftmost_leaf(Or(And(a, x()), a))), "Or(And(a, x), a)");
  EXPECT_EQ(tree_text(factor_leftmost_leaf(And(a, x()))), "And(a, x)");
  LadderCell full = contact(0, 0, "a");
  // The factored leaf must be the first alternative's own cell, with its pending text, not one
  // rebuilt from position and code.
  full.pending = "sym";
  BinTree f = factor_leftmost_leaf(Or(And(make_item(full), x()), And(a, y())));
  ASSERT_EQ(f.node_type, NodeType::And);
  EXPECT_EQ(f.lchild->cell->pending, "sym");
}

TEST(UnionNets, SmallerRootWins) {
  std::vector<std::size_t> parent(6);
  for (std::size_t i = 0; i < 6; ++i) parent[i] = i;
  union_nets(parent, 5, 3);
  EXPECT_EQ(parent[5], 3u);
  // The root of 5 is 3 by now, so 1 becomes the parent of 3 and reaches 5 through it.
  union_nets(parent, 1, 5);
  EXPECT_EQ(find_net(parent, 5), 1u);
  EXPECT_EQ(find_net(parent, 3), 1u);
}

ChainEdge edge(BinTree t, NetId a, NetId b) {
  // The position is read before the tree is moved into the edge. It serves as the edge's anchor,
  // so the tree must be a single item.
  const Pos p{t.cell->row, t.cell->col};
  return ChainEdge{std::move(t), a, b, p.row, p.col};
}

TEST(ChainFlatten, Cases) {
  // rail 0, target 9
  auto run = [](std::vector<ChainEdge> e) { return text(chain_flatten(std::move(e), 0, 9)); };
  std::vector<ChainEdge> parallel;
  parallel.push_back(edge(item(1, 0, "Q"), 0, 9));
  // Its nets are given in reverse, yet it still counts as parallel to Q; the lower anchor puts P
  // first.
  parallel.push_back(edge(item(0, 0, "P"), 9, 0));
  EXPECT_EQ(run(std::move(parallel)), "Or(P, Q)");
  std::vector<ChainEdge> series;
  // Added out of order on purpose: the anchors put L, M and R back in column order.
  series.push_back(edge(item(0, 2, "R"), 5, 9));
  series.push_back(edge(item(0, 0, "L"), 0, 4));
  series.push_back(edge(item(0, 1, "M"), 4, 5));
  EXPECT_EQ(run(std::move(series)), "And(And(L, M), R)");
  // anchor order, not power order: the row-1 contact feeds the row-0 one
  std::vector<ChainEdge> cross;
  cross.push_back(edge(item(1, 0, "Low"), 0, 4));
  cross.push_back(edge(item(0, 1, "High"), 4, 9));
  EXPECT_EQ(run(std::move(cross)), "And(High, Low)");
  std::vector<ChainEdge> shorted;
  shorted.push_back(edge(item(0, 0, "S"), 0, 9));
  // Both ends lie on net 4, so T cannot affect the path and is dropped.
  shorted.push_back(edge(item(0, 1, "T"), 4, 4));
  EXPECT_EQ(run(std::move(shorted)), "S");
  std::vector<ChainEdge> on_rail;
  on_rail.push_back(edge(item(0, 0, "S"), 0, 9));
  // A contact with both ends on the rail, unlike one on an inner net, makes the whole result none.
  on_rail.push_back(edge(item(0, 1, "T"), 0, 0));
  EXPECT_EQ(run(std::move(on_rail)), "none");
  std::vector<ChainEdge> bridge;
  bridge.push_back(edge(item(0, 0, "a"), 0, 4));
  bridge.push_back(edge(item(1, 0, "b"), 0, 5));
  bridge.push_back(edge(item(0, 2, "c"), 4, 9));
  bridge.push_back(edge(item(1, 2, "d"), 5, 9));
  // m ties the two paths together in the middle, which leaves no series or parallel pair to
  // reduce.
  bridge.push_back(edge(item(0, 1, "m"), 4, 5));
  EXPECT_EQ(run(std::move(bridge)), "none");
  std::vector<ChainEdge> dangling;
  dangling.push_back(edge(item(0, 0, "a"), 0, 9));
  // Net 6 leads nowhere, and this leftover edge is enough to refuse the result, though a alone
  // would join rail and target.
  dangling.push_back(edge(item(1, 0, "b"), 9, 6));
  EXPECT_EQ(run(std::move(dangling)), "none");
  EXPECT_EQ(run({}), "none");
  std::vector<ChainEdge> elsewhere;
  // The edge touches neither the rail nor the target.
  elsewhere.push_back(edge(item(0, 0, "a"), 3, 4));
  EXPECT_EQ(run(std::move(elsewhere)), "none");
}

TEST(ChainFlatten, EqualAnchorsOrderedByDistance) {
  std::vector<ChainEdge> e;
  // Both edges have anchor 0,0, so the distance from the rail decides: near starts at the rail and
  // far one edge away, though far was added first.
  e.push_back(edge(item(0, 0, "far"), 4, 9));
  e.push_back(edge(item(0, 0, "near"), 0, 4));
  EXPECT_EQ(text(chain_flatten(std::move(e), 0, 9)), "And(near, far)");
  std::vector<ChainEdge> d;
  d.push_back(edge(item(0, 0, "x"), 0, 4));
  EXPECT_EQ(net_distance(d, 0, 4), 1u);
  EXPECT_EQ(net_distance(d, 0, 0), 0u);
  // An unreachable net has distance SIZE_MAX, greater than that of any net that can be reached.
  EXPECT_EQ(net_distance(d, 0, 7), SIZE_MAX);
}

}  // namespace
