// Analysis time of large rungs: 20 rows by 30 columns with 200 contacts,
// and rungs at the bounds of one rung group drawn to make the analysis work
// hard, refused or just accepted (run by hand; compare times and, with
// /usr/bin/time -v and one benchmark at a time, peak memory).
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
// last column of the first `outputs` rows. With `split`, the contacts of
// the last stage are not linked: every output has an input of its own
// behind the shared stages. Every output reads rows x (cols - 2) contacts
// or more.
std::vector<LadderCell> linked_grid(std::uint32_t rows, std::uint32_t cols, bool split, std::uint32_t outputs) {
  std::vector<LadderCell> cells;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c + 1 < cols; ++c)
      cells.push_back(LadderCell{r, c, CellKind::ContactA, code('M', (r * 7 + c) % 896), std::nullopt,
                                 !(split && c + 2 == cols)});
    if (r < outputs)
      cells.push_back(LadderCell{r, cols - 1, CellKind::OutCoil, code('M', 896 + r), std::nullopt, false});
  }
  return cells;
}

std::vector<velkac::RungGroup> linked_groups(const benchmark::State& state) {
  return velkac::group_rung_cells(linked_grid(static_cast<std::uint32_t>(state.range(0)),
                                              static_cast<std::uint32_t>(state.range(1)), state.range(2) != 0,
                                              static_cast<std::uint32_t>(state.range(3))));
}

// Dense rungs at the bounds of a rung group: with an output on every row
// they read more terms than MAX_RUNG_TERMS and are refused; with 8 (32
// columns) or 4 (64 columns) outputs they stay just within it.
void linked_grid_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t split : {0, 1}) {
    b->Args({128, 32, split, 128});
    b->Args({128, 64, split, 128});
    b->Args({128, 32, split, 8});
    b->Args({128, 64, split, 4});
  }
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
// columns, split, outputs; the counter tells a refused rung.
void BM_LinkedGrid(benchmark::State& state) {
  const auto groups = linked_groups(state);
  bool refused = false;
  for (auto _ : state) {
    auto analysis = velkac::analyse_rung(groups.front(), "main");
    refused = !analysis;
    if (analysis && !analysis->plan) {
      auto trees = analysis->trees();
      benchmark::DoNotOptimize(trees);
    }
    benchmark::DoNotOptimize(analysis);
  }
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_LinkedGrid)->Apply(linked_grid_args)->Unit(benchmark::kMillisecond);

// The trees per output alone (the listing's fallback), on the same grids.
void BM_LinkedGridTrees(benchmark::State& state) {
  const auto groups = linked_groups(state);
  bool refused = false;
  for (auto _ : state) {
    auto trees = velkac::build_sink_trees(groups.front(), "main");
    refused = !trees;
    benchmark::DoNotOptimize(trees);
  }
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_LinkedGridTrees)->Apply(linked_grid_args)->Unit(benchmark::kMillisecond);

}  // namespace
