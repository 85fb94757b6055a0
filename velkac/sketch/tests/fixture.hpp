// Helpers of the sketch tests: shipped boards and small projects.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velkac/board/board.hpp>
#include <velkac/diag/warning.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/new_project.hpp>
#include <velkac/project/project.hpp>

namespace velkac {

// Warnings in test failures: the English message.
inline void PrintTo(const Warning& warning, std::ostream* os) { *os << to_string(warning); }

}  // namespace velkac

namespace velkac::sketch::test {

inline Board shipped_board(const std::string& id) {
  auto board = load_board(std::filesystem::path(VELKA_SOURCE_DIR) / "boards" / (id + ".toml"));
  if (!board) ADD_FAILURE() << "board " << id << " does not load";
  return board ? *board : Board{};
}

// One cell per entry, rows 0, 1, ...: "<kind>:<code>" with kinds A
// (ContactA), B (ContactB), O (OutCoil), S (SetCoil), R (ResetCoil), F
// (Func); '_' in the code stands for a space.
inline std::vector<LadderCell> cells(const std::vector<std::string>& rows) {
  std::vector<LadderCell> out;
  std::uint32_t row = 0;
  for (const auto& entry : rows) {
    LadderCell cell;
    cell.row = row++;
    cell.col = 0;
    switch (entry[0]) {
      case 'A': cell.type = CellKind::ContactA; break;
      case 'B': cell.type = CellKind::ContactB; break;
      case 'O': cell.type = CellKind::OutCoil; break;
      case 'S': cell.type = CellKind::SetCoil; break;
      case 'R': cell.type = CellKind::ResetCoil; break;
      default: cell.type = CellKind::Func; break;
    }
    std::string code = entry.substr(2);
    for (char& c : code) {
      if (c == '_') c = ' ';
    }
    cell.code = code;
    out.push_back(std::move(cell));
  }
  return out;
}

inline Project project_with_rows(const std::vector<std::string>& rows) {
  Project project = default_project("plc2560");
  project.project.format_version = 2;
  project.ladders.push_back(Ladder{"main", cells(rows)});
  return project;
}

inline LdAddress first_module_ld(const ModuleConfig& modules) {
  for (const auto& pin : resolve_module_pins(modules)) {
    if (pin.ldindex) return *pin.ldindex;
  }
  ADD_FAILURE() << "no module pin with an LD address";
  return {};
}

}  // namespace velkac::sketch::test
