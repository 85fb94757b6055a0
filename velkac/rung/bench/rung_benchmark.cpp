// Analysis time of large rungs: 20 rows by 30 columns with 200 contacts,
// and rungs at the bounds of one rung group drawn to make the analysis work
// hard (run by hand; compare times and, with /usr/bin/time -v, peak
// memory).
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

// `rows` x `cols`: contacts in every column but the last, each linked to the
// cell below (cols - 1 stages of `rows` parallel contacts), an output in the
// last column of every row. With `split`, the contacts of the last stage
// are not linked: every output has an input of its own behind the shared
// stages.
std::vector<LadderCell> linked_grid(std::uint32_t rows, std::uint32_t cols, bool split) {
  std::vector<LadderCell> cells;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c + 1 < cols; ++c)
      cells.push_back(LadderCell{r, c, CellKind::ContactA, code('M', (r * 7 + c) % 896), std::nullopt,
                                 !(split && c + 2 == cols)});
    cells.push_back(LadderCell{r, cols - 1, CellKind::OutCoil, code('M', 896 + r), std::nullopt, false});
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

// What the code generator runs for a rung: the analysis for the plan, then
// the trees per output where the plan does not serve. Arguments: rows,
// columns, split.
void BM_LinkedGrid(benchmark::State& state) {
  const auto groups = velkac::group_rung_cells(linked_grid(static_cast<std::uint32_t>(state.range(0)),
                                                           static_cast<std::uint32_t>(state.range(1)),
                                                           state.range(2) != 0));
  for (auto _ : state) {
    auto analysis = velkac::analyse_rung(groups.front(), "main");
    if (!analysis) {
      state.SkipWithError("rung refused");
      break;
    }
    if (!analysis->plan) {
      auto trees = analysis->trees();
      benchmark::DoNotOptimize(trees);
    }
    benchmark::DoNotOptimize(analysis);
  }
}
BENCHMARK(BM_LinkedGrid)
    ->Args({128, 32, 0})
    ->Args({128, 64, 0})
    ->Args({128, 32, 1})
    ->Args({128, 64, 1})
    ->Unit(benchmark::kMillisecond);

// The trees per output alone (the listing's fallback), on the same grids.
void BM_LinkedGridTrees(benchmark::State& state) {
  const auto groups = velkac::group_rung_cells(linked_grid(static_cast<std::uint32_t>(state.range(0)),
                                                           static_cast<std::uint32_t>(state.range(1)),
                                                           state.range(2) != 0));
  for (auto _ : state) {
    auto trees = velkac::build_sink_trees(groups.front(), "main");
    benchmark::DoNotOptimize(trees);
  }
}
BENCHMARK(BM_LinkedGridTrees)->Args({128, 32, 0})->Args({128, 32, 1})->Unit(benchmark::kMillisecond);

}  // namespace
