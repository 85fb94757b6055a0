// The entry points of the rung analysis: the bounds check, then the trees
// and the plan of a rung group, each confirmed against the group's wiring.
#include <algorithm>
#include <memory>

#include <velkac/rung/analysis.hpp>

#include "internal.hpp"

namespace velkac {

// make_grid alone decides whether the group is accepted. The scan after it runs only on a refusal,
// to measure the extent and choose the error kind.
std::expected<void, RungError> check_rung_bounds(const RungGroup& group, std::string_view ladder,
                                                 std::optional<std::size_t> ladder_index) {
  detail::GridResult g = detail::make_grid(group);
  if (g.ok) return {};
  RungError e = detail::error_for(group, {ladder, ladder_index}, RungErrorKind::TooLarge, nullptr);
  // Starting at first_row keeps the subtraction below from wrapping, even when there are no rows
  // or some lie above first_row.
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
  // Both ends count, so rows 3 to 5 give 3. Widening before the addition keeps a last row of
  // 4294967295 with first row 0 from wrapping to 0.
  e.rows = std::uint64_t{last_row} - group.first_row + 1;
  e.cols = std::uint64_t{last_col} + 1;
  // A group that was refused although its extent fits both limits counts as malformed too.
  // Malformed also wins when the group is too large as well.
  e.kind = malformed || (e.rows <= MAX_RUNG_ROWS && e.cols <= MAX_RUNG_COLUMNS) ? RungErrorKind::Malformed
                                                                                : RungErrorKind::TooLarge;
  return std::unexpected(std::move(e));
}

std::expected<std::vector<std::optional<BinTree>>, RungError> build_sink_trees(
    const RungGroup& group, std::string_view ladder, std::optional<std::size_t> ladder_index) {
  if (auto b = check_rung_bounds(group, ladder, ladder_index); !b) return std::unexpected(b.error());
  auto c = detail::check_group(group);
  if (auto ok = detail::check_outputs(*c, {ladder, ladder_index}); !ok) return std::unexpected(ok.error());
  return detail::checked_trees(*c);
}

// The outer expected carries a refusal. The inner optional may be empty for an accepted rung, and
// the caller then falls back to the trees.
std::expected<std::optional<std::vector<OutputPlan>>, RungError> plan_rung_outputs(
    const RungGroup& group, std::string_view ladder, std::optional<std::size_t> ladder_index) {
  if (auto b = check_rung_bounds(group, ladder, ladder_index); !b) return std::unexpected(b.error());
  auto c = detail::check_group(group);
  if (auto ok = detail::check_outputs(*c, {ladder, ladder_index}); !ok) return std::unexpected(ok.error());
  return detail::checked_plan(*c, {ladder, ladder_index}, true);
}

RungAnalysis::RungAnalysis(detail::CheckedPtr checked) : checked_(std::move(checked)) {}
RungAnalysis::RungAnalysis(RungAnalysis&&) noexcept = default;
RungAnalysis& RungAnalysis::operator=(RungAnalysis&&) noexcept = default;
RungAnalysis::~RungAnalysis() = default;

// Reads the state kept from the analysis without testing the pointer, so it must not be called on
// a moved-from object.
std::size_t RungAnalysis::output_count() const { return detail::output_count(*checked_); }

// Needs no error return, because analyse_rung hands out an object only after check_outputs has
// passed.
std::vector<std::optional<BinTree>> RungAnalysis::trees() const { return detail::checked_trees(*checked_); }

std::expected<RungAnalysis, RungError> analyse_rung(const RungGroup& group, std::string_view ladder,
                                                    std::optional<std::size_t> ladder_index) {
  if (auto b = check_rung_bounds(group, ladder, ladder_index); !b) return std::unexpected(b.error());
  auto c = detail::check_group(group);
  // Every output's function first, in output order, as build_sink_trees
  // finds them: the plan and the trees then only read them.
  if (auto ok = detail::check_outputs(*c, {ladder, ladder_index}); !ok) return std::unexpected(ok.error());
  auto plan = detail::checked_plan(*c, {ladder, ladder_index}, true);
  if (!plan) return std::unexpected(plan.error());
  // The plan has to be computed before this line, which gives the checked state away to the
  // result.
  RungAnalysis out(std::move(c));
  out.plan = std::move(*plan);
  return out;
}

}  // namespace velkac
