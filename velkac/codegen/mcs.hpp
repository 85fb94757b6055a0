// Master-control and jump rungs of the scan function.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <velkac/codegen/ladder.hpp>

namespace velkac {

struct McsRung {
  enum class Kind : std::uint8_t { NotMcs, Mcs, McsClr };
  Kind kind = Kind::NotMcs;
  std::uint8_t level = 0;
  LadderCell cell;
};

struct JumpAt {
  JumpBox jump;
  LadderCell cell;
};

// What the checks of one ladder hand to its emission.
struct McsPlan {
  bool hoisting = false;       // the ladder has jumps: flags declared up front
  std::size_t mcs_rungs = 0;
  std::set<std::string> labels;
};

CgResult<McsRung> classify_mcs_rung(const RungGroup& group);
CgResult<std::optional<JumpAt>> find_jump_box(const RungGroup& group);
CgResult<std::vector<JumpAt>> collect_rung_jumps(const RungGroup& group);
std::optional<std::pair<std::string, LadderCell>> match_label_rung(const RungGroup& group,
                                                                  const std::set<std::string>* labels);
std::string format_jump_statement(const JumpBox& jump, std::string_view condition,
                                  const std::optional<std::string>& gate);
CgResult<std::string> series_condition_left_of(const std::vector<LadderCell>& cells, std::uint32_t col,
                                               const ContactContext& context);
CgResult<McsPlan> validate_ladder_control(const std::vector<RungGroup>& groups);

}  // namespace velkac
