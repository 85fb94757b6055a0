// Generating ladder_generated.h for a ladder of N rungs (mixed contacts,
// coils, edges, boxes and two-row groups).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <velkac/codegen/ladder.hpp>

namespace {

using namespace velkac;

// Times emit_ladder_header on ladders built in memory, with the building done before the timed
// loop. One benchmark grows the rung count to show how the cost scales, the other stresses a
// single densely linked rung. Both create their cells through the same helper, which leaves the
// code unset when the text is empty, and both keep the board and ladders in locals because the
// input refers to them by pointer.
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

// The rung number modulo five selects the shape, so every run of five rungs holds one of each. One
// shape takes two rows, which makes 500 rungs fill 600 rows.
std::vector<LadderCell> ladder_of(std::uint32_t rungs) {
  std::vector<LadderCell> cells;
  std::uint32_t row = 0;
  for (std::uint32_t i = 0; i < rungs; ++i) {
    // The modulo limits the addresses to M0..M899 and D0..D149, so a larger ladder reuses
    // addresses instead of needing larger areas.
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
        // Timers repeat after 120 rungs: rungs 2 and 122 both use T2.
        cells.push_back(make(row, 1, CellKind::Func, "TON T" + std::to_string(i % 120) + " 100"));
        break;
      case 3:
        // The link flag ties this contact to the one in the row below. The extra row step here and
        // the common one after the switch account for both rows.
        cells.push_back(make(row, 0, CellKind::ContactA, m, true));
        cells.push_back(make(row, 1, CellKind::OutCoil, name("M", ((i + 3)) % 900)));
        ++row;
        cells.push_back(make(row, 0, CellKind::ContactA, name("M", ((i + 5)) % 900)));
        cells.push_back(make(row, 1, CellKind::SetCoil, name("M", ((i + 9)) % 900)));
        break;
      default:
        cells.push_back(make(row, 0, CellKind::ContactA, "D" + d + " > 10"));
        // The destination is the next D word and wraps at the end: rung 149 adds to D149 and
        // stores in D0.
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
  // The fitted N is the number of rungs, not of rows or cells.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LadderHeader)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();

// One rung at the bounds of a rung group: `rows` x `cols`, contacts in every
// column but the last, each linked to the cell below (cols - 1 stages of
// `rows` parallel contacts; with `split` the last stage is not linked), an
// output in the last column of the first `outputs` rows. Accepted or
// refused (the counter), the header must come in well under a second.
void BM_LinkedGridHeader(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto cols = static_cast<std::uint32_t>(state.range(1));
  const bool split = state.range(2) != 0;
  const auto outputs = static_cast<std::uint32_t>(state.range(3));
  std::vector<LadderCell> cells;
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Written as c + 1 < cols so that a zero column count cannot wrap. With 32 columns the
    // contacts fill 0 to 30, and split unlinks column 30. Contacts use M0..M895 and outputs start
    // at M896, so no output drives a contact.
    for (std::uint32_t c = 0; c + 1 < cols; ++c)
      cells.push_back(make(r, c, CellKind::ContactA, name("M", (r * 7 + c) % 896), !(split && c + 2 == cols)));
    if (r < outputs) cells.push_back(make(r, cols - 1, CellKind::OutCoil, name("M", 896 + r)));
  }
  Board board;
  board.board.id = "bench";
  board.mcu.chip = "atmega2560";
  std::vector<Ladder> ladders{{"Main", std::move(cells)}};
  LadderHeaderInput in;
  in.project_name = "bench";
  in.board = &board;
  in.ladders = &ladders;
  in.sizes = AreaSizes{64, 1024, 200, 100, 128, 50};
  bool refused = false;
  for (auto _ : state) {
    auto header = emit_ladder_header(in);
    // A refusal is a valid outcome here, so it is recorded for the counter and not raised as an
    // error.
    refused = !header;
    benchmark::DoNotOptimize(header);
  }
  state.counters["refused"] = refused ? 1 : 0;
}
// Arguments follow the state.range order of rows, columns, split and outputs: {128, 64, 1, 4} is a
// 128 by 64 grid with its last stage unlinked and four outputs.
BENCHMARK(BM_LinkedGridHeader)
    ->Args({128, 32, 0, 128})
    ->Args({128, 64, 0, 128})
    ->Args({128, 32, 0, 8})
    ->Args({128, 64, 0, 4})
    ->Args({128, 32, 1, 8})
    ->Args({128, 64, 1, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace
