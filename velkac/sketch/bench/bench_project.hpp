// The project of the compiler benchmarks: ladders of rungs that take turns
// at a start/stop latch, a timer, a counted edge, a comparison with a set
// coil and a move box, every coil, timer and counter its own, and one ino
// tab that includes the generated headers and whose loop calls every
// ladder. Timers and counters are numbered densely, so that a sketch of
// 1,000 rungs still fits the processor's memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <velkac/board/board.hpp>
#include <velkac/project/new_project.hpp>
#include <velkac/project/project.hpp>

namespace velkac::bench {

inline LadderCell bench_cell(std::uint32_t row, std::uint32_t col, CellKind type,
                             std::string code = {}) {
  LadderCell c;
  c.row = row;
  c.col = col;
  c.type = type;
  if (!code.empty()) c.code = std::move(code);
  return c;
}

// Rung r of ladder l, two rows each.
inline void add_bench_rung(Ladder& ladder, std::uint32_t l, std::uint32_t r) {
  const std::uint32_t row = r * 2;
  const std::uint32_t n = l * 100 + r;
  const std::uint32_t k = n / 5;  // one timer and one counter every five rungs
  auto& cells = ladder.cells;
  switch (r % 5) {
    case 0:
      cells.push_back(bench_cell(row, 0, CellKind::ContactA, fmt::format("P{}", r % 16)));
      cells.back().link_to_below = true;
      cells.push_back(bench_cell(row, 1, CellKind::ContactB, fmt::format("P{}", (r + 1) % 16)));
      cells.push_back(bench_cell(row, 2, CellKind::OutCoil, fmt::format("M{}", n)));
      cells.push_back(bench_cell(row + 1, 0, CellKind::ContactA, fmt::format("M{}", n)));
      break;
    case 1:
      cells.push_back(bench_cell(row, 0, CellKind::ContactA, fmt::format("M{}", n - 1)));
      cells.push_back(bench_cell(row, 1, CellKind::Func, fmt::format("TON T{} 100", k)));
      break;
    case 2:
      cells.push_back(bench_cell(row, 0, CellKind::RisingEdge, fmt::format("P{}", r % 16)));
      cells.push_back(bench_cell(row, 1, CellKind::Func, fmt::format("CTU C{} D{}", k, n)));
      break;
    case 3:
      cells.push_back(bench_cell(row, 0, CellKind::ContactA, fmt::format("D{} > 100", n)));
      cells.push_back(bench_cell(row, 1, CellKind::SetCoil, fmt::format("M{}", n)));
      break;
    default:
      cells.push_back(bench_cell(row, 0, CellKind::ContactA, fmt::format("T{}", k)));
      cells.push_back(bench_cell(row, 1, CellKind::Func, fmt::format("MOV D{} D{}", n, n + 100)));
      break;
  }
}

// `ladders` ladders of `rungs` rungs each on the plc2560 board, the memory
// areas large enough for every address.
inline Project bench_project(std::uint32_t ladders, std::uint32_t rungs) {
  Project project = default_project("plc2560");
  const std::uint32_t size = ladders * 100 + 100;
  project.memory.m_count = size;
  project.memory.t_count = size / 5;
  project.memory.c_count = size / 5;
  project.memory.d_count = size + 100;
  std::string loop;
  for (std::uint32_t l = 0; l < ladders; ++l) {
    Ladder ladder;
    ladder.name = fmt::format("ladder{}", l);
    for (std::uint32_t r = 0; r < rungs; ++r) add_bench_rung(ladder, l, r);
    project.ladders.push_back(std::move(ladder));
    loop += fmt::format("  ladder{}();\n", l);
  }
  project.code = {Code{"main", CodeLanguage::Ino,
                       "#include \"velka_runtime.h\"\n#include \"ladder_generated.h\"\n\n"
                       "void setup() {}\nvoid loop() {\n" + loop + "}\n"}};
  return project;
}

inline Board bench_board(const std::filesystem::path& source_dir) {
  auto loaded = load_board_file(source_dir / "boards", "plc2560");
  if (!loaded) throw std::runtime_error("plc2560 does not load");
  return std::move(*loaded);
}

}  // namespace velkac::bench
