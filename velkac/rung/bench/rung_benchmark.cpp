// Analysis time of one large rung: 20 rows by 30 columns with 200 contacts.
#include <benchmark/benchmark.h>

#include <velkac/rung/analysis.hpp>

namespace {

std::string code(char area, std::uint32_t index) {
  std::string s(1, area);
  s += std::to_string(index);
  return s;
}

using velkac::CellKind;
using velkac::LadderCell;

// Every row: ten contacts, a vertical link after the fifth joining all rows
// into one rung, wire up to column 28 and an output in column 29.
std::vector<LadderCell> big_rung(std::uint32_t outputs_every) {
  std::vector<LadderCell> cells;
  for (std::uint32_t r = 0; r < 20; ++r) {
    for (std::uint32_t c = 0; c < 10; ++c) {
      LadderCell cell{r, c, (r + c) % 3 == 0 ? CellKind::ContactB : CellKind::ContactA,
                      code('M', r * 10 + c), std::nullopt, c == 4 && r < 19};
      cells.push_back(cell);
    }
    const bool output = r % outputs_every == 0;
    for (std::uint32_t c = 10; c < 29; ++c) cells.push_back(LadderCell{r, c, CellKind::LineH, {}, {}, false});
    cells.push_back(LadderCell{r, 29, output ? CellKind::OutCoil : CellKind::LineH,
                               output ? std::optional<std::string>(code('P', r)) : std::nullopt, {}, false});
  }
  return cells;
}

void BM_SinkTrees(benchmark::State& state) {
  const auto groups = velkac::group_rung_cells(big_rung(static_cast<std::uint32_t>(state.range(0))));
  for (auto _ : state) {
    auto trees = velkac::build_sink_trees(groups.front(), "main");
    benchmark::DoNotOptimize(trees);
  }
}
BENCHMARK(BM_SinkTrees)->Arg(20)->Arg(5)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Plan(benchmark::State& state) {
  const auto groups = velkac::group_rung_cells(big_rung(static_cast<std::uint32_t>(state.range(0))));
  for (auto _ : state) {
    auto plan = velkac::plan_rung_outputs(groups.front(), "main");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_Plan)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
