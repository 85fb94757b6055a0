#include "velkac/project/project.hpp"

namespace velkac {

Project clone_project(const Project& project) { return project; }

std::vector<LadderCell> clone_ladder_cells(const std::vector<LadderCell>& cells) { return cells; }

bool is_output_kind(CellKind kind) {
  switch (kind) {
    case CellKind::OutCoil:
    case CellKind::SetCoil:
    case CellKind::ResetCoil:
    case CellKind::Func:
      return true;
    default:
      return false;
  }
}

bool needs_operand(CellKind kind) {
  switch (kind) {
    case CellKind::ContactA:
    case CellKind::ContactB:
    case CellKind::RisingEdge:
    case CellKind::FallingEdge:
    case CellKind::OutCoil:
    case CellKind::SetCoil:
    case CellKind::ResetCoil:
    case CellKind::Func:
      return true;
    default:
      return false;
  }
}

bool pin_overrides_equal(const std::vector<ModulePinOverride>& a,
                         const std::vector<ModulePinOverride>& b) {
  // Field by field, absent equals only absent: exactly the record's own
  // equality.
  return a == b;
}

}  // namespace velkac
