// Generating ladder_generated.h for a ladder of N rungs (mixed contacts,
// coils, edges, boxes and two-row groups).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <velkac/codegen/ladder.hpp>

namespace {

using namespace velkac;

LadderCell make(std::uint32_t row, std::uint32_t col, CellKind kind, std::string code, bool link = false) {
  LadderCell c;
  c.row = row;
  c.col = col;
  c.type = kind;
  if (!code.empty()) c.code = std::move(code);
  c.link_to_below = link;
  return c;
}

std::string name(const char* letter, std::uint32_t n) {
  std::string out(letter);
  out += std::to_string(n);
  return out;
}

std::vector<LadderCell> ladder_of(std::uint32_t rungs) {
  std::vector<LadderCell> cells;
  std::uint32_t row = 0;
  for (std::uint32_t i = 0; i < rungs; ++i) {
    const std::string m = name("M", (i) % 900);
    const std::string d = std::to_string(i % 150);
    switch (i % 5) {
      case 0:
        cells.push_back(make(row, 0, CellKind::ContactA, m));
        cells.push_back(make(row, 1, CellKind::ContactB, name("M", ((i + 1)) % 900)));
        cells.push_back(make(row, 2, CellKind::OutCoil, name("M", ((i + 7)) % 900)));
        break;
      case 1:
        cells.push_back(make(row, 0, CellKind::RisingEdge, m));
        cells.push_back(make(row, 1, CellKind::Func, "D" + d + " = D" + d + " + 1"));
        break;
      case 2:
        cells.push_back(make(row, 0, CellKind::ContactA, m));
        cells.push_back(make(row, 1, CellKind::Func, "TON T" + std::to_string(i % 120) + " 100"));
        break;
      case 3:
        cells.push_back(make(row, 0, CellKind::ContactA, m, true));
        cells.push_back(make(row, 1, CellKind::OutCoil, name("M", ((i + 3)) % 900)));
        ++row;
        cells.push_back(make(row, 0, CellKind::ContactA, name("M", ((i + 5)) % 900)));
        cells.push_back(make(row, 1, CellKind::SetCoil, name("M", ((i + 9)) % 900)));
        break;
      default:
        cells.push_back(make(row, 0, CellKind::ContactA, "D" + d + " > 10"));
        cells.push_back(make(row, 1, CellKind::Func, "ADD D" + d + " 1 D" + std::to_string((i + 1) % 150)));
        break;
    }
    ++row;
  }
  return cells;
}

void BM_LadderHeader(benchmark::State& state) {
  Board board;
  board.board.id = "bench";
  board.mcu.chip = "atmega2560";
  std::vector<Ladder> ladders{{"Main", ladder_of(static_cast<std::uint32_t>(state.range(0)))}};
  LadderHeaderInput in;
  in.project_name = "bench";
  in.board = &board;
  in.ladders = &ladders;
  in.sizes = AreaSizes{64, 1024, 200, 100, 128, 50};
  for (auto _ : state) {
    auto header = emit_ladder_header(in);
    if (!header) state.SkipWithError("header failed");
    benchmark::DoNotOptimize(header);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LadderHeader)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
