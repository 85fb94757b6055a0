// The rung groups of a ladder, each group's analysis and trees made on
// first use and kept.
#include <velkac/rung/ladder_rungs.hpp>

namespace velkac {

LadderRungs::LadderRungs(const std::vector<LadderCell>& cells)
    : groups_(group_rung_cells(cells)), analyses_(groups_.size()), trees_(groups_.size()) {}

const std::expected<RungAnalysis, RungError>& LadderRungs::analysis(std::size_t i, std::string_view ladder,
                                                                    std::optional<std::size_t> ladder_index) {
  if (!analyses_[i]) analyses_[i].emplace(analyse_rung(groups_[i], ladder, ladder_index));
  return *analyses_[i];
}

const std::vector<std::optional<BinTree>>& LadderRungs::trees(std::size_t i) {
  if (!trees_[i]) trees_[i].emplace(analysis(i)->trees());
  return *trees_[i];
}

std::vector<LadderRungs> ladder_rungs_of(const std::vector<Ladder>& ladders) {
  std::vector<LadderRungs> out;
  out.reserve(ladders.size());
  for (const Ladder& ladder : ladders) out.emplace_back(ladder.cells);
  return out;
}

}  // namespace velkac
