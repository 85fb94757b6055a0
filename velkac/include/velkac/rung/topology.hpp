// The building blocks of the rung analysis: terminals and nets of a rung
// group, the input region and contact graph of an output, and the tree
// builders that work on them. The entry points are in analysis.hpp; these
// are public so that they can be tested one by one.
//
// Terminals: every grid position (r, c) of a group has a left and a right
// terminal, numbered 2 * ((r - first_row) * W + c) and that plus one, with
// W = largest column + 1. The number order equals the (row, col, side)
// order, so the smallest terminal of a net both names the net and orders it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <velkac/rung/bintree.hpp>
#include <velkac/rung/grouping.hpp>

namespace velkac {

using NetId = std::uint64_t;

enum class TerminalSide : std::uint8_t { Left, Right };

bool is_contact_kind(CellKind kind);
bool is_output_kind_cell(CellKind kind);

// One contact of a rung group with the nets of its two terminals.
struct ContactElement {
  LadderCell cell;
  NetId left_net = 0;
  NetId right_net = 0;
};

// One contact of an output's input region; links join neighbouring columns.
struct ContactNode {
  std::vector<std::size_t> successors;
  std::vector<std::size_t> predecessors;
  LadderCell cell;
};
using ContactGraph = std::vector<ContactNode>;

// An edge of a two-terminal network between two nets.
struct ChainEdge {
  BinTree tree;
  NetId net_a = 0;
  NetId net_b = 0;
  std::uint32_t anchor_row = 0;
  std::uint32_t anchor_col = 0;
};

// Result of a series walk upstream from a contact.
struct SeriesRun {
  std::optional<std::size_t> and_marker;
  BinTree tree;
  std::optional<std::size_t> or_marker;
};

// Largest depth of the breadth-first series-chain search.
inline constexpr unsigned MAX_DEPTH = 4;

// Nets in the model where wires and outputs conduct and the left rail is no
// terminal. Two terminals are in one net when the ids are equal.
NetId terminal_net(const RungGroup& group, std::uint32_t row, std::uint32_t col,
                   TerminalSide side);
std::vector<ContactElement> contact_edges(const RungGroup& group);
bool terminals_connected(const RungGroup& group, Pos from, Pos to);

// Contacts of an output's input region, in the order found.
std::vector<LadderCell> trace_sink_region(const RungGroup& group, std::uint32_t row,
                                          std::uint32_t col);
// Output cells in output order, and one contact graph per output.
std::vector<LadderCell> collect_sink_cells(const std::vector<RungRow>& rows);
std::vector<ContactGraph> sink_contact_graphs(const RungGroup& group);

std::optional<BinTree> chain_bfs_to_blt(const std::vector<ContactElement>& elements,
                                        NetId source, NetId target,
                                        const std::vector<NetId>& seeds);
BinTree and_chain_suffix(const BinTree& chain, std::size_t k);

// Union-find union: the smaller root becomes the parent.
void union_nets(std::vector<std::size_t>& parent, std::size_t a, std::size_t b);
std::size_t find_net(std::vector<std::size_t>& parent, std::size_t a);

std::optional<BinTree> chain_flatten(std::vector<ChainEdge> edges, NetId source, NetId target);
// The parallel and series merges of chain_flatten until none applies; the
// edges left, in list order. No series merge goes through a kept net; the
// first kept net is the source that orders equal anchors by distance.
std::vector<ChainEdge> reduce_series_parallel(std::vector<ChainEdge> edges, const std::vector<NetId>& kept);
std::size_t net_distance(const std::vector<ChainEdge>& edges, NetId source, NetId net);
BinTree factor_leftmost_leaf(BinTree tree);
std::optional<std::size_t> find_fork_above(const ContactGraph& nodes, std::size_t start);

SeriesRun trace_series_run(const ContactGraph& nodes, std::size_t start);
SeriesRun create_or_node(const ContactGraph& nodes, std::vector<std::size_t>& starts);
std::optional<BinTree> create_bin_tree(const ContactGraph& nodes, BinTree tree,
                                       std::size_t fork);

struct Subgraph {
  ContactGraph nodes;
  std::vector<std::size_t> parent_index;
};
Subgraph extract_subgraph(const ContactGraph& nodes, const std::vector<std::size_t>& members,
                          const std::vector<std::size_t>& terminals);
std::vector<std::size_t> reachable_upstream(const ContactGraph& nodes, std::size_t start);

std::optional<BinTree> single_sink_tree(const ContactGraph& nodes, std::size_t node);
std::optional<BinTree> try_multi_sink_convergence(const ContactGraph& nodes,
                                                  const std::vector<std::size_t>& sinks);
std::optional<BinTree> wrap_with_chain(const ContactGraph& nodes, const RungGroup* group,
                                       const LadderCell& sink);

BinTree regroup_leftmost_strip(BinTree tree);

// Output networks over a set of admitted contact positions.
std::optional<BinTree> build_region_tree(const RungGroup& group, std::uint32_t row,
                                         std::uint32_t col, const PositionSet& admitted,
                                         const std::vector<Pos>& sources);
std::optional<std::vector<BinTree>> build_own_branches(const RungGroup& group,
                                                       std::uint32_t row, std::uint32_t col,
                                                       const PositionSet& region,
                                                       const PositionSet& claimed);

}  // namespace velkac
