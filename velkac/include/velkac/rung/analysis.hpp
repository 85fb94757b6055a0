// Rung analysis: from the cell grid of a rung group to one boolean tree per
// output, and the shared-network plan of a multi-output rung.
//
// Electrical model. Power enters at the left rail (the left edge of column
// 0 of every row of the group), runs along wires (LineH, LineV, Reverse),
// from a cell's right edge into the next cell's left edge, and along
// vertical links (link_to_below joins the right edges of a cell and of the
// cell below), and passes a closed contact from its left edge to its right
// edge, never back. An output is energised when its left edge is powered;
// no power passes through an output cell. Every tree handed out by
// build_sink_trees and every tree the plan of plan_rung_outputs implies
// equals, as a function of the contacts, this connectivity of the drawn
// grid. Where the tree construction would give a different function, the
// analysis builds an equal tree from the network itself; an output that is
// never or always powered gets no tree (the code generator reports it); an
// output whose network is beyond the bounds below refuses the rung with a
// RungError.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <support/language.hpp>
#include <velkac/rung/bintree.hpp>
#include <velkac/rung/grouping.hpp>

namespace velkac {

// Bounds of one rung group. The editor's grid has at most 32 columns; rows
// grow with the ladder, but one rung group of more than 128 rows is beyond
// anything drawn by hand.
inline constexpr std::uint32_t MAX_RUNG_COLUMNS = 64;
inline constexpr std::uint32_t MAX_RUNG_ROWS = 128;
// Largest number of rail-to-output contact paths of a network that no
// series/parallel reduction can express.
inline constexpr std::size_t MAX_RUNG_PATHS = 512;
// Largest number of contact terms of the conditions of all outputs of one
// rung group together (a contact counts once in every condition that reads
// it). The work of the analysis and the generated code grow with it; at
// the bound a rung group compiles in a fraction of a second. A bound on
// terms rather than on time, so that the answer is the same on every
// machine.
inline constexpr std::size_t MAX_RUNG_TERMS = 1 << 15;

enum class RungErrorKind : std::uint8_t {
  TooLarge,    // the group's extent is beyond MAX_RUNG_ROWS x MAX_RUNG_COLUMNS
  TooComplex,  // an output's network needs more than MAX_RUNG_PATHS paths, or
               // the conditions more than MAX_RUNG_TERMS terms
  Malformed,   // a group whose rows or cells contradict each other
};

struct RungError {
  RungErrorKind kind = RungErrorKind::TooLarge;
  std::string ladder;
  std::uint32_t rung_row = 0;      // first row of the group
  std::uint32_t output_row = 0;    // TooComplex: the output
  std::uint32_t output_col = 0;
  std::uint64_t rows = 0;          // TooLarge: the extent found
  std::uint64_t cols = 0;
  std::optional<std::size_t> ladder_index;  // in the project's ladder list, where the caller knows it
  std::uint32_t rung_col = 0;      // column of the first cell of the group's first row
  std::uint64_t terms = 0;         // TooComplex for the terms: those of the outputs up to the one named
  friend bool operator==(const RungError&, const RungError&) = default;
};

// "rung-too-large", "rung-too-complex", "rung-malformed".
std::string_view rung_error_code(const RungError& error);
// The grid position the error points at: the output for TooComplex, the
// first cell of the rung otherwise.
Pos rung_error_position(const RungError& error);
// The message in the language.
std::string localize_rung_error(const RungError& error, support::Language language);
// A language index: 0 Korean, 1 English, 2 Japanese, any other Korean.
inline std::string localize_rung_error(const RungError& error, int language) {
  return localize_rung_error(error, support::language_of(language, support::Language::ko));
}

// How an output builds on an earlier output's tree.
struct SinkShare {
  std::vector<BinTree> branches;
  std::optional<BinTree> suffix;
  std::size_t representative = 0;
};

struct OutputPlan {
  std::vector<BinTree> branches;
  LadderCell sink;
  std::optional<BinTree> stack_base;
  std::optional<BinTree> full_tree;
  bool split_anchor = false;
  bool from_leader_input = false;
};

// One optional tree per output, in output order (collect_sink_cells).
// `ladder` and `ladder_index` (its place in the project's ladder list) only
// name the ladder in errors.
std::expected<std::vector<std::optional<BinTree>>, RungError> build_sink_trees(
    const RungGroup& group, std::string_view ladder = {},
    std::optional<std::size_t> ladder_index = std::nullopt);

// The plan of a rung group with several OutCoil/Func outputs, or none. A
// plan is handed out only when every condition it implies for the code
// generator equals the wiring. A rung build_sink_trees refuses is refused
// with the same error.
std::expected<std::optional<std::vector<OutputPlan>>, RungError> plan_rung_outputs(
    const RungGroup& group, std::string_view ladder = {},
    std::optional<std::size_t> ladder_index = std::nullopt);

namespace detail {
class Checked;
// Deletes a Checked, whose type is complete only inside the rung library.
struct CheckedDelete {
  void operator()(Checked* checked) const noexcept;
};
using CheckedPtr = std::unique_ptr<Checked, CheckedDelete>;
}  // namespace detail

// Both of the above from one analysis of the group: the same plan, the
// same trees, made only when asked for, and the error build_sink_trees
// (and plan_rung_outputs) gives. It reads the group, which must outlive it.
class RungAnalysis {
 public:
  RungAnalysis(RungAnalysis&&) noexcept;
  RungAnalysis& operator=(RungAnalysis&&) noexcept;
  ~RungAnalysis();

  std::optional<std::vector<OutputPlan>> plan;
  std::size_t output_count() const;
  // The trees of build_sink_trees; made anew on every call.
  std::vector<std::optional<BinTree>> trees() const;

 private:
  explicit RungAnalysis(detail::CheckedPtr checked);
  friend std::expected<RungAnalysis, RungError> analyse_rung(const RungGroup&, std::string_view,
                                                             std::optional<std::size_t>);
  detail::CheckedPtr checked_;
};
std::expected<RungAnalysis, RungError> analyse_rung(const RungGroup& group, std::string_view ladder = {},
                                                    std::optional<std::size_t> ladder_index = std::nullopt);

// The tree constructions as such, without the comparison with the wiring.
std::vector<SinkShare> group_sinks(const RungGroup& group);
std::vector<std::optional<BinTree>> build_sink_trees_unchecked(const RungGroup& group);
std::optional<std::vector<OutputPlan>> plan_rung_outputs_unchecked(const RungGroup& group);

// The extent check that every entry point runs first.
std::expected<void, RungError> check_rung_bounds(const RungGroup& group,
                                                 std::string_view ladder = {},
                                                 std::optional<std::size_t> ladder_index = std::nullopt);

// A tree of the output's network built from the wiring alone (none when the
// output is never or always powered).
std::expected<std::optional<BinTree>, RungError> wiring_tree(const RungGroup& group,
                                                             const LadderCell& sink,
                                                             std::string_view ladder = {},
                                                             std::optional<std::size_t> ladder_index = std::nullopt);

// True when the tree, read with every leaf as its contact position, is the
// same function of the contacts as the wiring of the output. Trees over
// positions that hold no contact are never equal.
std::expected<bool, RungError> tree_matches_wiring(const RungGroup& group,
                                                   const LadderCell& sink,
                                                   const std::optional<BinTree>& tree,
                                                   std::string_view ladder = {},
                                                   std::optional<std::size_t> ladder_index = std::nullopt);

}  // namespace velkac
