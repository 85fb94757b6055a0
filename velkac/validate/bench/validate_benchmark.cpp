// Compiling and validating a project of many ladders of many rungs: a
// start/stop rung, a timer, a counter, a comparison and a move box in turn.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <velkac/names/globals_scan.hpp>
#include <velkac/project/new_project.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/validate/validator.hpp>

namespace {

using namespace velkac;

LadderCell cell(std::uint32_t row, std::uint32_t col, CellKind type, std::string code = {}) {
  LadderCell c;
  c.row = row;
  c.col = col;
  c.type = type;
  if (!code.empty()) c.code = std::move(code);
  return c;
}

// Rung r of ladder l, two rows each; every coil, timer and counter of the
// project its own.
void add_rung(Ladder& ladder, std::uint32_t l, std::uint32_t r) {
  const std::uint32_t row = r * 2;
  const std::uint32_t n = l * 100 + r;
  const std::uint32_t m = n;
  const std::uint32_t k = n;
  auto& cells = ladder.cells;
  switch (r % 5) {
    case 0:
      cells.push_back(cell(row, 0, CellKind::ContactA, fmt::format("P{}", r % 16)));
      cells.back().link_to_below = true;
      cells.push_back(cell(row, 1, CellKind::ContactB, fmt::format("P{}", (r + 1) % 16)));
      cells.push_back(cell(row, 2, CellKind::OutCoil, fmt::format("M{}", m)));
      cells.push_back(cell(row + 1, 0, CellKind::ContactA, fmt::format("M{}", m)));
      break;
    case 1:
      cells.push_back(cell(row, 0, CellKind::ContactA, fmt::format("M{}", m - 1)));
      cells.push_back(cell(row, 1, CellKind::Func, fmt::format("TON T{} 100", k)));
      break;
    case 2:
      cells.push_back(cell(row, 0, CellKind::RisingEdge, fmt::format("P{}", r % 16)));
      cells.push_back(cell(row, 1, CellKind::Func, fmt::format("CTU C{} D{}", k, k)));
      break;
    case 3:
      cells.push_back(cell(row, 0, CellKind::ContactA, fmt::format("D{} > 100", k)));
      cells.push_back(cell(row, 1, CellKind::SetCoil, fmt::format("M{}", m)));
      break;
    default:
      cells.push_back(cell(row, 0, CellKind::ContactA, fmt::format("T{}", k)));
      cells.push_back(cell(row, 1, CellKind::Func, fmt::format("MOV D{} D{}", k, k + 100)));
      break;
  }
}

Project make_project(std::uint32_t ladders, std::uint32_t rungs) {
  Project project = default_project("plc2560");
  const std::uint32_t size = ladders * 100 + 100;
  project.memory.m_count = size;
  project.memory.t_count = size;
  project.memory.c_count = size;
  project.memory.d_count = size + 100;
  std::string loop;
  for (std::uint32_t l = 0; l < ladders; ++l) {
    Ladder ladder;
    ladder.name = fmt::format("ladder{}", l);
    for (std::uint32_t r = 0; r < rungs; ++r) add_rung(ladder, l, r);
    project.ladders.push_back(std::move(ladder));
    loop += fmt::format("  ladder{}();\n", l);
  }
  project.code = {Code{"main", CodeLanguage::Ino, "void setup() {}\nvoid loop() {\n" + loop + "}\n"}};
  return project;
}

Board board() {
  auto loaded = load_board_file(std::filesystem::path(VELKA_SOURCE_DIR) / "boards", "plc2560");
  if (!loaded) throw std::runtime_error("plc2560 does not load");
  return std::move(*loaded);
}

void BM_Compile(benchmark::State& state) {
  const Project project = make_project(static_cast<std::uint32_t>(state.range(0)), 100);
  const Board b = board();
  sketch::BuildOptions options;
  for (auto _ : state) {
    const auto globals = scan_arduino_globals(project.code);
    auto out = sketch::generate_project_sketch(project, b, options, globals);
    if (!out) state.SkipWithError(to_string(out.error()).c_str());
    benchmark::DoNotOptimize(out);
  }
}

void BM_Validate(benchmark::State& state) {
  const Project project = make_project(static_cast<std::uint32_t>(state.range(0)), 100);
  const std::optional<Board> b = board();
  for (auto _ : state) {
    auto diagnostics = validate_project_ladders(project, b, true);
    if (!diagnostics.empty()) {
      state.SkipWithError(localize_diagnostic(diagnostics.front(), kLangEn).c_str());
    }
    benchmark::DoNotOptimize(diagnostics);
  }
}

BENCHMARK(BM_Compile)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
