// Shared internals of the rung analysis: the grid of one rung group with
// its cell lookup, and the nets of the wire model, computed once per group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <velkac/rung/analysis.hpp>
#include <velkac/rung/topology.hpp>

namespace velkac::detail {

struct Grid {
  const RungGroup* group = nullptr;
  std::uint32_t first_row = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;
  std::size_t width = 1;
  std::size_t height = 1;
  std::vector<const LadderCell*> at;  // first cell of every position

  const LadderCell* cell(std::uint32_t r, std::uint32_t c) const {
    if (r < first_row || r > last_row || c > last_col) return nullptr;
    return at[(static_cast<std::size_t>(r - first_row)) * width + c];
  }
  std::size_t index(std::uint32_t r, std::uint32_t c) const {
    return static_cast<std::size_t>(r - first_row) * width + c;
  }
  std::size_t left(std::uint32_t r, std::uint32_t c) const { return 2 * index(r, c); }
  std::size_t right(std::uint32_t r, std::uint32_t c) const { return 2 * index(r, c) + 1; }
  std::size_t terminal_count() const { return 2 * width * height; }
  // The row numbers first_row..last_row, without stepping past the last.
  struct RowRange {
    std::uint32_t first;
    std::size_t count;
    struct It {
      std::uint32_t row;
      std::size_t left;
      std::uint32_t operator*() const { return row; }
      It& operator++() {
        --left;
        if (left) ++row;
        return *this;
      }
      bool operator!=(const It& o) const { return left != o.left; }
    };
    It begin() const { return {first, count}; }
    It end() const { return {first, 0}; }
  };
  RowRange rows() const { return {first_row, at.empty() ? 0 : height}; }
  bool inside(std::uint32_t r, std::uint32_t c) const {
    return r >= first_row && r <= last_row && c <= last_col;
  }
};

// The grid of a group; `ok` is false when the group is beyond the bounds.
struct GridResult {
  Grid grid;
  bool ok = false;
};
GridResult make_grid(const RungGroup& group);

// Work budget of the recursive tree builders: every builder call spends one
// unit; an exhausted budget makes the builders give no tree. The contact
// graphs and subgraphs the builders make, and the nets the series-chain
// search visits, draw on a second budget (list entries, two per link, and
// nets); when it runs out the first one is exhausted as well, so that a
// rung with a very large network gets the wiring's trees in bounded time
// and memory.
struct Work {
  std::size_t left = 200000;
  std::size_t entries = 4000000;
  bool cut = false;  // the second budget ran out
  bool spend(std::size_t n = 1) {
    if (left < n) {
      left = 0;
      return false;
    }
    left -= n;
    return true;
  }
  bool take(std::size_t n) {
    if (entries < n) {
      entries = 0;
      left = 0;
      cut = true;
      return false;
    }
    entries -= n;
    return true;
  }
};

// Per-group context: grid and the nets of the wire model (wires and outputs
// conduct, no rail).
struct Ctx {
  const RungGroup& group;
  Grid grid;
  std::vector<NetId> wire_net;  // root of every terminal
  Work work;
  std::size_t output_count = 0;  // output cells of the group
  explicit Ctx(const RungGroup& g);
  NetId net(std::uint32_t r, std::uint32_t c, TerminalSide s) const {
    return wire_net[s == TerminalSide::Left ? grid.left(r, c) : grid.right(r, c)];
  }
};

// One analysis of a rung group, shared by the trees and the plan: the
// context, the outputs in output order with the contact positions of their
// regions (region_positions, in the order found), and the nets of the plan's
// net model, made on first use.
struct Analysis {
  Ctx ctx;
  std::vector<LadderCell> outputs;
  std::vector<std::vector<Pos>> regions;
  explicit Analysis(const RungGroup& g);
  // Finds compress the paths of the table, which changes no root.
  std::vector<std::size_t>& nets() const;

 private:
  mutable std::vector<std::size_t> nets_;
};

std::vector<LadderCell> trace_sink_region(const Grid& grid, std::uint32_t row, std::uint32_t col);
// The positions of trace_sink_region, in the same order.
void region_positions(const Grid& grid, std::uint32_t row, std::uint32_t col, std::vector<Pos>& out);
std::vector<ContactElement> contact_edges(const Ctx& ctx);
bool terminals_connected(const Ctx& ctx, Pos from, Pos to);
ContactGraph contact_graph(const Ctx& ctx, const LadderCell& sink);
// The graph over the positions of an output's region; none when it would
// hold more than `max_entries` link entries.
std::optional<ContactGraph> contact_graph(const Ctx& ctx, std::vector<Pos> region, std::size_t max_entries);
// A subgraph (see extract_subgraph) whose link entries are taken from the
// budget; none when the budget does not hold them.
std::optional<Subgraph> extract_subgraph(const ContactGraph& nodes, const std::vector<std::size_t>& members,
                                         const std::vector<std::size_t>& terminals, Work& work);
// Contact elements by the net of their left terminal, in list order.
using LeftIndex = std::unordered_map<NetId, std::vector<std::size_t>>;
LeftIndex index_by_left(const std::vector<ContactElement>& elements);
std::optional<BinTree> chain_bfs(const std::vector<ContactElement>& elements, const LeftIndex& index,
                                 NetId source, NetId target, std::span<const NetId> seeds, Work& work);

std::optional<BinTree> wrap_with_chain(const ContactGraph& nodes, const Ctx* ctx,
                                       const LadderCell& sink, Work& work);
std::optional<BinTree> single_sink_tree(const ContactGraph& nodes, std::size_t node, Work& work);
std::optional<BinTree> try_multi_sink_convergence(const ContactGraph& nodes,
                                                  const std::vector<std::size_t>& sinks,
                                                  Work& work);

// Union-find over the nets of the net model of the plan (wires and outputs
// conduct, left edges of column 0 form the rail).
std::vector<std::size_t> plan_nets(const Grid& grid);

// Trees of regions reduced earlier in one analysis; with it, an output
// whose region reads the same as an earlier one's gets a copy of its tree.
class RegionTrees;
std::optional<BinTree> build_region_tree(const Grid& grid, std::uint32_t row, std::uint32_t col,
                                         const PositionSet& admitted,
                                         const std::vector<Pos>& sources, RegionTrees* known = nullptr);
std::optional<std::vector<BinTree>> build_own_branches(const Grid& grid, std::uint32_t row,
                                                       std::uint32_t col,
                                                       const PositionSet& region,
                                                       const PositionSet& claimed,
                                                       RegionTrees* known = nullptr);

// `positions`: the input positions of every output, sorted.
std::vector<SinkShare> group_sinks(const Ctx& ctx, const std::vector<LadderCell>& outputs,
                                   const std::vector<std::vector<Pos>>& positions, Work& work);
std::vector<std::vector<Pos>> sorted_regions(const Analysis& analysis);
std::vector<std::optional<BinTree>> sink_trees(const Analysis& analysis, Work& work);
std::optional<std::vector<OutputPlan>> plan_outputs(const Analysis& analysis);

// ---- The comparison with the wiring (wiring.cpp) ----------------------------

// The ladder of the rung, for errors.
struct LadderRef {
  std::string_view name;
  std::optional<std::size_t> index;
};

RungError error_for(const RungGroup& group, LadderRef ladder, RungErrorKind kind, const LadderCell* sink);

// The analysis of a rung group with its wiring, and the function of every
// output's network once found.
CheckedPtr check_group(const RungGroup& group);
std::size_t output_count(const Checked& c);
// The function of every output's network, in output order: the first
// output beyond the bounds refuses the rung, and so does the output at
// which the terms of all conditions so far pass MAX_RUNG_TERMS.
std::expected<void, RungError> check_outputs(Checked& c, LadderRef ladder);
// The trees of the construction, each replaced by the wiring's tree where
// the two differ.
std::vector<std::optional<BinTree>> checked_trees(Checked& c);
// The plan of the construction, when the wiring confirms it. `reuse`: the
// functions of check_outputs serve.
std::expected<std::optional<std::vector<OutputPlan>>, RungError> checked_plan(Checked& c, LadderRef ladder,
                                                                               bool reuse);

}  // namespace velkac::detail
