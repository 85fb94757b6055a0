// The rung groups of one ladder with the rung analysis of each, made once
// when first asked for, so that the parts of one build that read the same
// rungs (the ladder header and the listing) group and analyse them once.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include <velkac/project/project.hpp>
#include <velkac/rung/analysis.hpp>
#include <velkac/rung/grouping.hpp>

namespace velkac {

class LadderRungs {
 public:
  // group_rung_cells of the cells.
  explicit LadderRungs(const std::vector<LadderCell>& cells);

  const std::vector<RungGroup>& groups() const { return groups_; }

  // analyse_rung of group i. The ladder name and index of the first call
  // are those the error carries.
  const std::expected<RungAnalysis, RungError>& analysis(std::size_t i, std::string_view ladder = {},
                                                         std::optional<std::size_t> ladder_index = std::nullopt);

  // The trees of group i's analysis (RungAnalysis::trees), which must have
  // succeeded.
  const std::vector<std::optional<BinTree>>& trees(std::size_t i);

 private:
  std::vector<RungGroup> groups_;
  std::vector<std::optional<std::expected<RungAnalysis, RungError>>> analyses_;
  std::vector<std::optional<std::vector<std::optional<BinTree>>>> trees_;
};

// One per ladder, in order.
std::vector<LadderRungs> ladder_rungs_of(const std::vector<Ladder>& ladders);

}  // namespace velkac
