// Helpers of the project record: deep copies, cell-kind questions, and the
// is_default tests that decide which settings the project file writes.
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

bool is_default(const CommConfig& comm) {
  return !comm.serial1 && !comm.serial2 && !comm.serial3 && comm.protocol == CommProtocol::None;
}

bool is_default(const MonitoringConfig& monitoring) {
  return !monitoring.enabled && !monitoring.period_ms && monitoring.port == MonitorPort::Serial;
}

bool is_default(const RetainConfig& retain) {
  return !retain.option1 && !retain.option2 && !retain.power_pin && retain.detect_ms == 0 &&
         retain.entries.empty();
}

bool is_default(const SerialBufferConfig& buffers) {
  return !buffers.serial1 && !buffers.serial2 && !buffers.serial3;
}

bool is_default(const TimerConfig& timer) {
  return timer.t_tick_ms == 10 && timer.ta_tick_ms == 100;
}

}  // namespace velkac
