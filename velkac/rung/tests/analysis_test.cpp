// Worked examples of the rung analysis: nets, regions, contact graphs, the
// series-chain search, sink grouping, chain wrapping, convergence, region
// trees, the plan, and the places where the drawn wiring wins.
#include <gtest/gtest.h>

#include <set>

#include "grid_dsl.hpp"

namespace {

using namespace rung_test;

std::string share_text(const SinkShare& s) {
  std::string out = "rep " + std::to_string(s.representative);
  if (s.suffix) out += " suffix " + tree_text(*s.suffix);
  for (const BinTree& b : s.branches) out += " branch " + tree_text(b);
  return out;
}

std::vector<std::string> trees_of(const RungGroup& g) {
  std::vector<std::string> out;
  auto trees = build_sink_trees(g);
  EXPECT_TRUE(trees.has_value());
  if (trees)
    for (const auto& t : *trees) out.push_back(text(t));
  return out;
}

std::vector<std::string> unchecked_of(const RungGroup& g) {
  std::vector<std::string> out;
  for (const auto& t : build_sink_trees_unchecked(g)) out.push_back(text(t));
  return out;
}

using Strings = std::vector<std::string>;

TEST(Nets, TerminalsAndContacts) {
  const RungGroup g = group_of({"a:A - a:B o:Y -+ .", ". . . . . o:Z"});
  const auto e = contact_edges(g);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NE(e[0].left_net, e[0].right_net);
  EXPECT_EQ(e[0].right_net, e[1].left_net);
  // an output conducts in this model; a link reaches the row below
  EXPECT_EQ(terminal_net(g, 0, 3, TerminalSide::Left), terminal_net(g, 1, 4, TerminalSide::Right));
  // a gap cuts the line
  const RungGroup gap = group_of({"- . - o:Y"});
  EXPECT_NE(terminal_net(gap, 0, 0, TerminalSide::Right), terminal_net(gap, 0, 2, TerminalSide::Left));
  EXPECT_EQ(terminal_net(gap, 0, 0, TerminalSide::Right), terminal_net(gap, 0, 1, TerminalSide::Left));
  // a link on the upper cell joins right edges both ways, without a lower cell
  const RungGroup link = group_of({". . . -+", "a:X . . ."});
  EXPECT_EQ(terminal_net(link, 0, 3, TerminalSide::Right), terminal_net(link, 1, 3, TerminalSide::Right));
}

TEST(Regions, TraceAndConnect) {
  // an empty position is walked through, an output stops the walk
  EXPECT_EQ(trace_sink_region(group_of({"_ _ _ a:C . o:Y"}, 2), 2, 5).size(), 1u);
  EXPECT_TRUE(trace_sink_region(group_of({"_ _ _ a:C s:S o:Y"}, 2), 2, 5).empty());
  // contacts right of the output are never found
  EXPECT_TRUE(trace_sink_region(group_of({". . . . . . .", ". . . . o:Y . a:C"}, 2), 3, 4).empty());
  const RungGroup g = group_of({". . . a:A+ .", ". . . . a:B"}, 2);
  EXPECT_TRUE(terminals_connected(g, {2, 3}, {3, 4}));
  const RungGroup apart = group_of({". . . a:A .", ". . . . a:B"}, 2);
  EXPECT_FALSE(terminals_connected(apart, {2, 3}, {3, 4}));
  EXPECT_TRUE(terminals_connected(apart, {2, 0}, {2, 4}));
}

TEST(ContactGraphs, Cases) {
  EXPECT_TRUE(sink_contact_graphs(group_of({"- - o:Y"})).front().empty());
  EXPECT_TRUE(sink_contact_graphs(group_of({"a:A - -"})).empty());
  auto row = sink_contact_graphs(group_of({"a:A a:B o:Y"})).front();
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0].successors, std::vector<std::size_t>{1});
  EXPECT_EQ(row[1].predecessors, std::vector<std::size_t>{0});
  auto merge = sink_contact_graphs(group_of({"a:A+ a:C o:Y", "a:B . ."})).front();
  ASSERT_EQ(merge.size(), 3u);
  EXPECT_EQ(*merge[1].cell.code, "B");
  EXPECT_EQ(merge[2].predecessors, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(merge[0].successors, std::vector<std::size_t>{2});
  EXPECT_EQ(merge[1].successors, std::vector<std::size_t>{2});
  auto far = sink_contact_graphs(group_of({"a:A - a:B o:Y"})).front();
  EXPECT_TRUE(far[0].successors.empty());
  auto two = sink_contact_graphs(group_of({"a:A o:Y1 a:B o:Y2"}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(*two[1].front().cell.code, "B");
}

// Contact elements with hand-made nets: source 10, target 90.
ContactElement el(std::uint32_t row, std::uint32_t col, const char* code, NetId l, NetId r) {
  return ContactElement{contact(row, col, code), l, r};
}

TEST(SeriesChain, Cases) {
  struct Case {
    std::vector<ContactElement> elements;
    NetId source, target;
    std::vector<NetId> seeds;
    const char* want;
  };
  const Case cases[] = {
      {{el(0, 0, "A", 10, 90)}, 10, 10, {}, "none"},
      {{el(0, 0, "A", 20, 90)}, 10, 90, {}, "none"},
      {{el(0, 0, "A", 10, 90)}, 10, 90, {}, "A"},
      {{el(2, 0, "A", 10, 90), el(1, 0, "B", 10, 90)}, 10, 90, {}, "Or(B, A)"},
      {{el(0, 0, "A", 10, 20), el(0, 1, "B", 20, 30), el(0, 2, "C", 30, 40), el(0, 3, "D", 40, 90)},
       10, 90, {}, "And(And(And(A, B), C), D)"},
      {{el(0, 0, "A", 10, 20), el(0, 1, "B", 20, 30), el(0, 2, "C", 30, 40), el(0, 3, "D", 40, 50),
        el(0, 4, "E", 50, 90)},
       10, 90, {}, "none"},
      {{el(0, 0, "A", 10, 20), el(0, 1, "B", 20, 30), el(0, 2, "D", 30, 90), el(1, 1, "C", 20, 40),
        el(1, 2, "E", 40, 90)},
       10, 90, {}, "And(A, Or(And(B, D), And(C, E)))"},
      {{el(0, 0, "A", 10, 20), el(0, 1, "B", 20, 90), el(1, 0, "C", 10, 30), el(1, 1, "D", 30, 90)},
       10, 90, {}, "Or(And(A, B), And(C, D))"},
      {{el(0, 0, "A", 10, 20), el(0, 1, "B", 20, 90)}, 10, 90, {20}, "Or(And(A, B), B)"},
      {{el(0, 0, "S", 10, 10)}, 10, 90, {}, "none"},
      {{el(0, 0, "A", 10, 20)}, 10, 90, {90}, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(chain_bfs_to_blt(c.elements, c.source, c.target, c.seeds)), c.want);
}

TEST(SinkGrouping, SixGrids) {
  struct Case {
    Strings grid;
    Strings shares;
  };
  const Case cases[] = {
      {{"a:A o:Y0"}, {"rep 0"}},
      {{"a:A+ o:Y0", ". o:Y1"}, {"rep 0", "rep 0"}},
      {{"a:A+ o:Y0", ". F:Y1"}, {"rep 0", "rep 1"}},
      {{"a:A a:C+ - o:Y0", ". . a:B o:Y1"}, {"rep 0", "rep 0 suffix B"}},
      {{"a:A+ - o:Y0", ". a:B o:Y1"}, {"rep 0", "rep 1"}},
      {{"a:A a:C+ - o:Y0", ". . a:B+ o:Y1", "a:F - - ."}, {"rep 0", "rep 0 suffix B branch F"}},
  };
  for (const Case& c : cases) {
    Strings got;
    for (const SinkShare& s : group_sinks(group_of(c.grid))) got.push_back(share_text(s));
    EXPECT_EQ(got, c.shares) << c.grid.front();
  }
  // the rail branch in series and in parallel, and equal to the wiring:
  // power from F never runs back through B to Y0
  const RungGroup g = group_of({"a:A a:C+ - o:Y0", ". . a:B+ o:Y1", "a:F - - ."});
  EXPECT_EQ(unchecked_of(g), (Strings{"And(A, C)", "Or(And(And(A, C), B), F)"}));
  EXPECT_EQ(trees_of(g), unchecked_of(g));
}

TEST(ChainWrapping, Graphs) {
  const LadderCell sink = contact(0, 9, "Y", CellKind::OutCoil);
  EXPECT_EQ(text(wrap_with_chain({}, nullptr, sink)), "none");
  EXPECT_EQ(text(wrap_with_chain(graph_of({contact(0, 0, "A")}, {}), nullptr, sink)), "A");
  // two forks X and Y: three chunks, factored on X
  const ContactGraph forks = graph_of(
      {contact(0, 0, "X"), contact(0, 1, "Y"), contact(1, 1, "Z"), contact(0, 2, "T1"), contact(2, 2, "T2")},
      {{0, 1}, {0, 2}, {1, 3}, {1, 4}});
  EXPECT_EQ(text(wrap_with_chain(forks, nullptr, sink)), "And(X, Or(And(Y, Or(T1, T2)), Z))");
  // a merge: the run's tree on the left, the merge's inputs on the right
  const ContactGraph merge = graph_of({contact(0, 0, "p"), contact(1, 0, "q"), contact(0, 1, "m"), contact(0, 2, "t")},
                                      {{0, 2}, {1, 2}, {2, 3}});
  EXPECT_EQ(text(wrap_with_chain(merge, nullptr, sink)), "And(And(m, t), Or(p, q))");
  // terminals are taken in row order: rows 1 then 5
  const ContactGraph rows = graph_of({contact(5, 0, "low"), contact(1, 0, "high")}, {});
  EXPECT_EQ(text(wrap_with_chain(rows, nullptr, sink)), "Or(high, low)");
}

TEST(ChainWrapping, ShortcutOverWholeRung) {
  // one output and a series-parallel network: the tree of the grid nets
  const RungGroup g = group_of({"a:A+ a:C+ a:E o:Y", "a:B a:D ."});
  EXPECT_EQ(unchecked_of(g), Strings{"And(And(Or(A, B), Or(C, D)), E)"});
  EXPECT_EQ(trees_of(g), unchecked_of(g));
}

TEST(Convergence, SharedUpstream) {
  const ContactGraph g = graph_of({contact(0, 0, "A"), contact(0, 1, "B"), contact(1, 1, "C")}, {{0, 1}, {0, 2}});
  EXPECT_EQ(text(try_multi_sink_convergence(g, {1, 2})), "And(A, Or(B, C))");
  const ContactGraph apart = graph_of({contact(0, 0, "A"), contact(1, 0, "B")}, {});
  EXPECT_EQ(text(try_multi_sink_convergence(apart, {0, 1})), "none");
  const ContactGraph three = graph_of(
      {contact(0, 0, "A"), contact(0, 1, "B"), contact(1, 1, "C"), contact(2, 1, "D")}, {{0, 1}, {0, 2}, {0, 3}});
  EXPECT_EQ(text(try_multi_sink_convergence(three, {3, 1, 2})), "And(A, Or(Or(D, B), C))");
  EXPECT_EQ(reachable_upstream(three, 2), (std::vector<std::size_t>{2, 0}));
}

TEST(BranchTrees, RunsAndMarkers) {
  const ContactGraph row = graph_of({contact(0, 0, "X"), contact(0, 1, "A"), contact(0, 2, "B")}, {{0, 1}, {1, 2}});
  SeriesRun r = trace_series_run(row, 2);
  EXPECT_EQ(tree_text(r.tree), "And(And(X, A), B)");
  EXPECT_FALSE(r.and_marker || r.or_marker);
  const ContactGraph fork = graph_of({contact(0, 0, "A"), contact(0, 1, "B"), contact(1, 1, "C"), contact(2, 1, "D")},
                                     {{0, 1}, {0, 2}, {0, 3}});
  std::vector<std::size_t> starts{1, 2, 3};
  SeriesRun o = create_or_node(fork, starts);
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(tree_text(o.tree), "Or(Or(B, C), D)");
  EXPECT_EQ(o.and_marker, std::optional<std::size_t>{0});
  EXPECT_EQ(find_fork_above(fork, 2), std::optional<std::size_t>{0});
  const ContactGraph merge = graph_of({contact(0, 0, "p"), contact(1, 0, "q"), contact(0, 1, "m")}, {{0, 2}, {1, 2}});
  EXPECT_EQ(trace_series_run(merge, 2).or_marker, std::optional<std::size_t>{2});
  EXPECT_EQ(find_fork_above(merge, 2), std::nullopt);
  // placement beside the tree by column
  const BinTree span = make_and_node(item(0, 2, "l"), item(0, 4, "r"));
  EXPECT_EQ(text(create_bin_tree(graph_of({contact(0, 1, "S")}, {}), span, 0)), "And(S, And(l, r))");
  EXPECT_EQ(text(create_bin_tree(graph_of({contact(0, 6, "S")}, {}), span, 0)), "And(And(l, r), S)");
  EXPECT_EQ(text(create_bin_tree(graph_of({contact(0, 3, "S")}, {}), span, 0)), "none");
}

// A-B-(C|D): the fork B is preceded by a series contact. Each chain cell is
// placed beside the tree as it grows, so A lands left of B.
TEST(BranchTrees, ForkPrecededBySeriesContact) {
  const ContactGraph g = graph_of({contact(0, 0, "A"), contact(0, 1, "B"), contact(0, 2, "C"), contact(1, 2, "D")},
                                  {{0, 1}, {1, 2}, {1, 3}});
  BinTree cd = make_or_node(item(0, 2, "C"), item(1, 2, "D"));
  EXPECT_EQ(text(create_bin_tree(g, cd, 1)), "And(A, And(B, Or(C, D)))");
  EXPECT_EQ(text(wrap_with_chain(g, nullptr, contact(0, 3, "Y", CellKind::OutCoil))), "And(And(A, B), Or(C, D))");
}

TEST(RegionTrees, Cases) {
  const RungGroup wire = group_of({"- - o:Y"});
  EXPECT_EQ(text(build_region_tree(wire, 0, 2, {}, {})), "none");
  EXPECT_EQ(text(build_region_tree(group_of({"o:Y"}), 0, 0, {}, {})), "none");
  const RungGroup bridged = group_of({"a:A+ o:Y", "- ."});
  EXPECT_EQ(text(build_region_tree(bridged, 0, 1, {Pos{0, 0}}, {})), "none");
  const RungGroup dead = group_of({"a:A a:B . o:Y"});
  EXPECT_EQ(text(build_region_tree(dead, 0, 3, {Pos{0, 0}, Pos{0, 1}}, {})), "none");
  const RungGroup func = group_of({"a:A F:f a:B o:Y"});
  EXPECT_EQ(text(build_region_tree(func, 0, 1, {Pos{0, 0}}, {})), "A");
  EXPECT_EQ(text(build_region_tree(func, 0, 3, {Pos{0, 2}}, {})), "none");
  const RungGroup par = group_of({"a:A+ o:Y", "a:B ."});
  EXPECT_EQ(text(build_region_tree(par, 0, 1, {Pos{0, 0}, Pos{1, 0}}, {})), "Or(A, B)");
  // a shared contact's right edge counts as powered
  const RungGroup after = group_of({"a:A a:B o:Y"});
  EXPECT_EQ(text(build_region_tree(after, 0, 2, {Pos{0, 1}}, {Pos{0, 0}})), "B");
}

TEST(SharedPartition, Clusters) {
  // own contacts B and C in parallel after the shared A: one cluster
  const RungGroup par = group_of({"a:A+ a:B+ o:Y", ". a:C ."});
  PositionSet region{{0, 0}, {0, 1}, {1, 1}}, claimed{{0, 0}};
  auto one = build_own_branches(par, 0, 2, region, claimed);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(tree_text(one->front()), "Or(B, C)");
  // two own groups that meet only at the output: two clusters, upper first
  const RungGroup two = group_of({"a:A a:B a:C+ o:Y", "a:D a:E - ."});
  PositionSet r2{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}, c2{{0, 0}};
  auto b2 = build_own_branches(two, 0, 3, r2, c2);
  ASSERT_TRUE(b2);
  ASSERT_EQ(b2->size(), 2u);
  EXPECT_EQ(tree_text((*b2)[0]), "And(B, C)");
  EXPECT_EQ(tree_text((*b2)[1]), "And(D, E)");
  EXPECT_FALSE(build_own_branches(two, 0, 3, c2, c2));
}

TEST(RungPlan, StackBaseAndRepeats) {
  // A with a link feeds B-Y1 and C-Y2: the shared contact is the stack base
  auto plan = plan_rung_outputs(group_of({"a:A+ a:B o:Y1", ". a:C o:Y2"}));
  ASSERT_TRUE(plan && *plan);
  ASSERT_EQ((*plan)->size(), 2u);
  const OutputPlan& y1 = (**plan)[0];
  const OutputPlan& y2 = (**plan)[1];
  EXPECT_TRUE(y1.split_anchor);
  EXPECT_EQ(text(y1.stack_base), "A");
  EXPECT_EQ(tree_text(y1.branches.front()), "And(A, B)");
  EXPECT_FALSE(y2.split_anchor);
  EXPECT_EQ(tree_text(y2.branches.front()), "C");
  EXPECT_FALSE(y2.from_leader_input);
  // two separate regions: two anchors, no stack base
  auto apart = plan_rung_outputs(group_of({"a:A o:Y1 -+", "a:B o:Y2 ."}));
  ASSERT_TRUE(apart && *apart);
  EXPECT_TRUE((**apart)[0].split_anchor && (**apart)[1].split_anchor);
  EXPECT_FALSE((**apart)[0].stack_base);
  // outputs in parallel behind the same contact: repeats follow the first
  auto rep = plan_rung_outputs(group_of({"a:A a:B+ o:Y1", ". .+ o:Y2", ". . o:Y3"}));
  ASSERT_TRUE(rep && *rep);
  Strings order;
  for (const OutputPlan& p : **rep) order.push_back(*p.sink.code + (p.branches.empty() ? "-" : "+"));
  EXPECT_EQ(order, (Strings{"Y1+", "Y3-", "Y2-"}));
  // no plan for one output or for set and reset coils
  EXPECT_FALSE(*plan_rung_outputs(group_of({"a:A o:Y"})));
  EXPECT_FALSE(*plan_rung_outputs(group_of({"a:A+ s:Y1", ". r:Y2"})));
  EXPECT_FALSE(*plan_rung_outputs(group_of({"-+ o:Y1", "a:B o:Y2"})));
}

// Places where the construction's tree differs from the drawing; the
// checked trees follow the wiring.
TEST(DrawnLogic, Departures) {
  struct Case {
    const char* what;
    Strings grid;
    Strings construction;
    Strings checked;
  };
  const Case cases[] = {
      {"a contact that feeds no output is not taken as feeding it",
       {"a:A a:B+ o:Y0", "a:D . o:Y1"},
       {"Or(And(A, B), D)", "Or(And(A, B), D)"},
       {"And(A, B)", "And(A, B)"}},
      {"the upstream contacts of the second branch are kept (lchild-wins fallback)",
       {"a:A a:B+ o:Y0", "a:p+ a:D .", "a:q - o:Y1"},
       {"Or(And(A, B), D)", "Or(p, q)"},
       {"Or(And(A, B), And(Or(p, q), D))", "Or(p, q)"}},
      {"contacts before a merge do not vanish",
       {"a:p+ a:X+ a:Y+ a:T1+ o:Y0", "a:q _+ . a:T2+ .", ". . a:Z - o:Y1"},
       {"And(X, Or(And(Y, Or(T1, T2)), Z))", "And(X, Or(And(Y, Or(T1, T2)), Z))"},
       {"And(And(Or(p, q), X), Or(And(Y, Or(T1, T2)), Z))", "And(And(Or(p, q), X), Or(And(Y, Or(T1, T2)), Z))"}},
      {"no power passes through an output, the target included",
       {"a:A - o:Y -+", "a:B - - -"},
       {"Or(A, B)"},
       {"A"}},
      {"an output behind another output is never powered",
       {"a:A+ o:Y0 a:B o:Y1", ". o:Y2 . ."},
       {"A", "B", "A"},
       {"A", "none", "A"}},
      {"an output that a wire ties to the rail gets no tree",
       {"-+ o:Y0", "a:A o:Y1"},
       {"A", "A"},
       {"none", "none"}},
      {"a contact left dangling does not join the network",
       {"a:A+ a:C+ a:E o:Y", "a:B a:D+ .", ". a:F ."},
       {"And(E, Or(Or(C, D), F))"},
       {"And(And(Or(A, B), Or(C, D)), E)"}},
  };
  for (const Case& c : cases) {
    const RungGroup g = group_of(c.grid);
    EXPECT_EQ(unchecked_of(g), c.construction) << c.what;
    EXPECT_EQ(trees_of(g), c.checked) << c.what;
    const auto outs = collect_sink_cells(g.rows);
    auto trees = build_sink_trees(g);
    for (std::size_t k = 0; k < outs.size(); ++k)
      if ((*trees)[k]) {
        EXPECT_TRUE(*tree_matches_wiring(g, outs[k], (*trees)[k])) << c.what;
      }
  }
}

TEST(DrawnLogic, PlanWhoseListingDiffers) {
  // Y1 joins Y0's group with the branch C; its complete tree is right, but
  // the listing would put C in series after Y0's whole condition (A too)
  const RungGroup g = group_of({".+ a:A o:Y0", "a:B+ a:C o:Y1", "a:D a:E .+"});
  auto raw = plan_rung_outputs_unchecked(g);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 2u);
  EXPECT_EQ(tree_text((*raw)[1].branches.front()), "C");
  EXPECT_EQ(text((*raw)[1].full_tree), "And(Or(B, D), C)");
  EXPECT_TRUE(*tree_matches_wiring(g, (*raw)[1].sink, (*raw)[1].full_tree));
  auto checked = plan_rung_outputs(g);
  ASSERT_TRUE(checked);
  EXPECT_FALSE(*checked);
  EXPECT_EQ(trees_of(g), (Strings{"And(A, Or(B, D))", "And(C, Or(B, D))"}));
}

TEST(DrawnLogic, BridgeNeedsPaths) {
  // a bridge contact M between two parallel paths: no series/parallel form
  const RungGroup bridge = group_of({"a:A -+ a:C+ o:Y", "a:B+ a:M _+ .", ". a:D - ."});
  auto trees = build_sink_trees(bridge);
  ASSERT_TRUE(trees);
  const auto outs = collect_sink_cells(bridge.rows);
  for (std::size_t k = 0; k < outs.size(); ++k) {
    ASSERT_TRUE((*trees)[k]);
    EXPECT_TRUE(*tree_matches_wiring(bridge, outs[k], (*trees)[k]));
  }
}

// The value of a tree when the contacts named in `closed` are closed.
bool closed_path(const BinTree& t, const std::set<std::string>& closed) {
  switch (t.node_type) {
    case NodeType::Item: return closed.contains(*t.cell->code);
    case NodeType::And: return closed_path(*t.lchild, closed) && closed_path(*t.rchild, closed);
    case NodeType::Or: return closed_path(*t.lchild, closed) || closed_path(*t.rchild, closed);
  }
  return false;
}

TEST(DrawnLogic, SneakPathsDoNotConduct) {
  // the bridge above: power from A may reach Y only through C; the way
  // A, M, D would pass M from its right terminal to its left one
  const RungGroup bridge = group_of({"a:A -+ a:C+ o:Y", "a:B+ a:M _+ .", ". a:D - ."});
  auto trees = build_sink_trees(bridge);
  ASSERT_TRUE(trees);
  ASSERT_EQ(trees->size(), 1u);
  ASSERT_TRUE(trees->front());
  const std::vector<std::string> names{"A", "B", "C", "D", "M"};
  for (unsigned mask = 0; mask < 32; ++mask) {
    std::set<std::string> closed;
    for (unsigned i = 0; i < names.size(); ++i)
      if ((mask >> i) & 1) closed.insert(names[i]);
    auto on = [&](const char* n) { return closed.contains(n); };
    const bool want = (on("A") && on("C")) || (on("B") && on("D")) || (on("B") && on("M") && on("C"));
    EXPECT_EQ(closed_path(*trees->front(), closed), want) << tree_text(*trees->front()) << " mask " << mask;
  }
  // M passes B's power up to Y0, but not A's power down to Y1
  const RungGroup up = group_of({"a:A -+ o:Y0", ".+ a:M .", "a:B o:Y1 ."});
  EXPECT_EQ(trees_of(up), (Strings{"Or(A, And(B, M))", "B"}));
  // without B, Y1 could only be fed backwards through M: never powered
  const RungGroup only = group_of({"a:A -+ o:Y0", ".+ a:M .", ". o:Y1 ."});
  EXPECT_EQ(trees_of(only), (Strings{"A", "none"}));
  EXPECT_TRUE(*tree_matches_wiring(only, collect_sink_cells(only.rows)[1], std::nullopt));
}

TEST(Bounds, MeshBeyondPathBound) {
  // contacts linked in a brick pattern: a lattice of bridges with far more
  // rail-to-output paths than the bound
  Strings rows;
  for (int r = 0; r < 8; ++r) {
    std::string row;
    for (int c = 0; c < 16; ++c)
      row += "a:X" + std::to_string(r) + "_" + std::to_string(c) + (r < 7 && (r + c) % 2 == 0 ? "+ " : " ");
    rows.push_back(row + (r == 0 ? "o:Y" : "."));
  }
  auto r = build_sink_trees(group_of(rows), "main");
  ASSERT_FALSE(r);
  EXPECT_EQ(rung_error_code(r.error()), "rung-too-complex");
  EXPECT_EQ(localize_rung_error(r.error(), 1),
            "ladder `main`, rung at row 0: the wiring of the output at row 0, col 16 has more than 512 contact paths "
            "and cannot be compiled as drawn. Split it into simpler rungs");
  EXPECT_NE(localize_rung_error(r.error(), 0).find("0행 16열 출력"), std::string::npos);
  EXPECT_NE(localize_rung_error(r.error(), 2).find("0 行 16 列の出力"), std::string::npos);
}

// 128 rows of `stages` contacts, each linked to the one below (stages of
// 128 parallel contacts in series), an output behind them on every row:
// every output reads 128 x stages contacts.
RungGroup linked_grid(int stages) {
  Strings rows;
  for (int r = 0; r < 128; ++r) {
    std::string row;
    for (int c = 0; c < stages; ++c) row += "a:X" + std::to_string(r) + "_" + std::to_string(c) + (r < 127 ? "+ " : " ");
    rows.push_back(row + "o:Y" + std::to_string(r));
  }
  return group_of(rows);
}

TEST(Bounds, TermsOfAllOutputsTogether) {
  // two stages: 128 x 256 terms, the bound exactly
  const RungGroup at_bound = linked_grid(2);
  auto trees = build_sink_trees(at_bound, "main");
  ASSERT_TRUE(trees) << localize_rung_error(trees.error(), 1);
  ASSERT_EQ(trees->size(), 128u);
  EXPECT_EQ(leaf_positions(*trees->back()).size(), 256u);
  ASSERT_TRUE(analyse_rung(at_bound, "main"));
  ASSERT_TRUE(plan_rung_outputs(at_bound, "main"));
  // three stages: 384 terms an output; the 86th passes the bound, and every
  // entry point refuses the rung at it
  const RungGroup beyond = linked_grid(3);
  RungError want{RungErrorKind::TooComplex, "main", 0, 85, 3, 0, 0, 2, 0, 86 * 384};
  EXPECT_EQ(build_sink_trees(beyond, "main", 2).error(), want);
  EXPECT_EQ(analyse_rung(beyond, "main", 2).error(), want);
  EXPECT_EQ(plan_rung_outputs(beyond, "main", 2).error(), want);
  EXPECT_EQ(rung_error_code(want), "rung-too-complex");
  EXPECT_EQ(rung_error_position(want), (Pos{85, 3}));
  EXPECT_EQ(localize_rung_error(want, 1),
            "ladder `main`, rung at row 0: the conditions of the outputs up to the one at row 85, col 3 read 33024 "
            "contacts together, more than the 32768 one rung can compile to. Split it into smaller rungs");
  EXPECT_NE(localize_rung_error(want, 0).find("85행 3열 출력까지"), std::string::npos);
  EXPECT_NE(localize_rung_error(want, 2).find("85 行 3 列の出力まで"), std::string::npos);
}

TEST(Bounds, ErrorsCarryTheLadderAndPosition) {
  Strings rows;
  for (int r = 0; r < 8; ++r) {
    std::string row;
    for (int c = 0; c < 16; ++c)
      row += "a:X" + std::to_string(r) + "_" + std::to_string(c) + (r < 7 && (r + c) % 2 == 0 ? "+ " : " ");
    rows.push_back(row + (r == 0 ? "o:Y" : "."));
  }
  const RungGroup mesh = group_of(rows, 4);
  RungError want{RungErrorKind::TooComplex, "main", 4, 4, 16, 0, 0, 3, 0};
  EXPECT_EQ(build_sink_trees(mesh, "main", 3).error(), want);
  EXPECT_EQ(analyse_rung(mesh, "main", 3).error(), want);
  EXPECT_EQ(rung_error_position(want), (Pos{4, 16}));
  // without an index the error has none
  EXPECT_EQ(build_sink_trees(mesh, "main").error().ladder_index, std::nullopt);
  // beyond the extent: the rung's first cell
  RungGroup wide{{RungRow{7, {contact(7, 2, "A"), contact(7, 100000, "X")}}}, 7};
  const RungError large = build_sink_trees(wide, "aux", 0).error();
  EXPECT_EQ(large, (RungError{RungErrorKind::TooLarge, "aux", 7, 0, 0, 1, 100001, 0, 2}));
  EXPECT_EQ(rung_error_position(large), (Pos{7, 2}));
}

TEST(Bounds, FarCellsAreRefused) {
  LadderCell far = contact(0, 100000, "X");
  RungGroup wide{{RungRow{0, {contact(0, 0, "A"), far}}}, 0};
  auto r = build_sink_trees(wide, "main");
  ASSERT_FALSE(r);
  EXPECT_EQ(rung_error_code(r.error()), "rung-too-large");
  EXPECT_EQ(r.error().cols, 100001u);
  EXPECT_EQ(localize_rung_error(r.error(), 1),
            "ladder `main`, rung at row 0: the rung spans 1 rows and 100001 columns; at most 128 rows and 64 "
            "columns can be compiled. Split it into smaller rungs");
  EXPECT_NE(localize_rung_error(r.error(), 0).find("100001열"), std::string::npos);
  EXPECT_NE(localize_rung_error(r.error(), 2).find("100001 列"), std::string::npos);
  auto cells = cells_of({"a:A+ o:Y"});
  LadderCell low = contact(UINT32_MAX, 0, "B");
  cells[0].row = 5;
  cells[1].row = 5;
  cells.push_back(low);
  std::vector<LadderCell> tall = cells;
  tall[0].link_to_below = false;
  for (const RungGroup& g : group_rung_cells(tall)) EXPECT_TRUE(build_sink_trees(g));
  RungGroup spread{{RungRow{5, {cells[0], cells[1]}}, RungRow{UINT32_MAX, {low}}}, 5};
  auto t = plan_rung_outputs(spread, "main");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, RungErrorKind::TooLarge);
  RungGroup broken{{RungRow{1, {contact(2, 0, "A")}}}, 1};
  EXPECT_EQ(build_sink_trees(broken).error().kind, RungErrorKind::Malformed);
  // the building blocks give empty answers instead
  EXPECT_TRUE(trace_sink_region(wide, 0, 0).empty());
  EXPECT_TRUE(sink_contact_graphs(wide).empty());
}

}  // namespace
