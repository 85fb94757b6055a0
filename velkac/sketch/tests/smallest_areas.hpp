// Projects for every board of boards/ with each memory area at its smallest
// count (0), every board pin in use and, on a board that takes option
// modules, one module of each kind with every channel in use. Their ladder
// moves the first digital input to the first digital output and the first
// analog input word to the first analog output word, with monitoring on, so
// that every pin section, the module sections and the monitoring frame run.
// Shared by the unit test of the generated text and the firmware test that
// runs it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <velkac/board/board.hpp>
#include <velkac/project/ld_address.hpp>
#include <velkac/project/module_pins.hpp>
#include <velkac/project/new_project.hpp>
#include <velkac/project/project.hpp>

namespace velkac::test {

struct SmallestAreasCase {
  std::string board_id;
  Board board;
  Project project;
};

inline std::vector<SmallestAreasCase> smallest_areas_cases(const std::filesystem::path& boards_dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(boards_dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".toml" && entry.path().stem() != "order")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<SmallestAreasCase> out;
  for (const auto& file : files) {
    auto board = load_board(file);
    if (!board) continue;
    SmallestAreasCase c{board->board.id, *board, default_project(board->board.id)};
    Project& p = c.project;
    p.memory = MemoryConfig{0, 0, 0, 0, 0, 0};
    p.monitoring.enabled = true;
    if (!board->arduino_cli.module_menus.empty()) {
      p.modules = ModuleConfig{};
      p.modules->x = 1;
      p.modules->y = 1;
      p.modules->f = 1;
      p.modules->k = 1;
      for (const ModulePin& pin : resolve_module_pins(*p.modules)) {
        ModulePinOverride use;
        use.pin = pin.key;
        use.usepin = true;
        p.pin_overrides.push_back(use);
      }
    }
    auto first = [&](PinKind kind, PinDirection direction) -> std::string {
      for (const Pin& pin : board->pins)
        if (pin.usepin && pin.ldindex && pin.kind == kind && pin.direction == direction)
          return fmt_ld_address(*pin.ldindex);
      return {};
    };
    std::vector<LadderCell> cells;
    auto cell = [&](std::uint32_t row, std::uint32_t col, CellKind kind, std::string code) {
      LadderCell x;
      x.row = row;
      x.col = col;
      x.type = kind;
      x.code = std::move(code);
      cells.push_back(std::move(x));
    };
    const std::string in = first(PinKind::DIGITAL, PinDirection::IN);
    const std::string out_pin = first(PinKind::DIGITAL, PinDirection::OUT);
    if (!in.empty() && !out_pin.empty()) {
      cell(0, 0, CellKind::ContactA, in);
      cell(0, 1, CellKind::OutCoil, out_pin);
    }
    const std::string ai = first(PinKind::ANALOG, PinDirection::IN);
    const std::string ao = first(PinKind::ANALOG, PinDirection::OUT);
    if (!ai.empty() && !ao.empty()) {
      cell(1, 0, CellKind::ContactA, "@ON");
      cell(1, 1, CellKind::Func, ao + " = " + ai);
    }
    p.ladders = {Ladder{"scan", std::move(cells)}};
    p.code = {Code{"main", CodeLanguage::Ino,
                   "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n\n"
                   "void setup() {\n}\n\nvoid loop() {\n  scan();\n}\n"}};
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace velkac::test
