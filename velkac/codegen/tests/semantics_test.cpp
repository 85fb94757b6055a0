// The generated scan code, compiled and run on the host: contacts and
// coils against a flood over the drawn grid, latches, edges, timers,
// counters and box functions against values computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include <velkac/codegen/ladder.hpp>

#include "fixture.hpp"
#include "host_rig.hpp"

namespace velkac {
namespace {

Board output_board() {
  Board b;
  b.board.id = "host";
  b.mcu.chip = "atmega2560";
  for (std::uint32_t i = 0; i < 4; ++i)
    b.pins.push_back(test::make_pin("Y" + std::to_string(i), std::to_string(30 + i), LdArea::P, 8 + i,
                                    PinDirection::OUT));
  return b;
}

std::string header_of(const std::vector<LadderCell>& cells, const Board& board, std::string& error) {
  std::vector<Ladder> ladders{{"Main", cells}};
  LadderHeaderInput in;
  in.project_name = "host";
  in.board = &board;
  in.ladders = &ladders;
  in.sizes = test::test_sizes();
  auto text = emit_ladder_header(in);
  if (!text) {
    error = to_string(text.error());
    return {};
  }
  return *text;
}

// ---- Contacts and coils against the drawn grid -------------------------------

struct Grid {
  std::vector<LadderCell> cells;  // rows 0.. of the grid
  std::uint32_t rows = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> outputs;  // (row, M index)
};

constexpr std::uint32_t kCols = 4;  // three contact columns, the output column
constexpr int kInputs = 6;          // M0..M5

// True when the left edge of (row, kCols - 1) is powered for the inputs.
bool powered(const Grid& g, std::uint32_t out_row, unsigned mask) {
  const std::uint32_t n = g.rows * kCols * 2;
  auto left = [](std::uint32_t r, std::uint32_t c) { return (r * kCols + c) * 2; };
  auto right = [](std::uint32_t r, std::uint32_t c) { return (r * kCols + c) * 2 + 1; };
  std::vector<std::vector<std::uint32_t>> adj(n);
  auto join = [&](std::uint32_t a, std::uint32_t b) {
    adj[a].push_back(b);
    adj[b].push_back(a);
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, const LadderCell*> at;
  for (const LadderCell& c : g.cells) at.emplace(std::make_pair(c.row, c.col), &c);
  for (std::uint32_t r = 0; r < g.rows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) {
      if (c + 1 < kCols) join(right(r, c), left(r, c + 1));
      auto it = at.find({r, c});
      if (it == at.end()) continue;  // an empty position breaks the row
      const LadderCell& cell = *it->second;
      if (cell.type == CellKind::LineH || cell.type == CellKind::LineV || cell.type == CellKind::Reverse)
        join(left(r, c), right(r, c));
      // A rising edge is read as on when its input is on: the scripts
      // raise inputs from off before the scan that is checked.
      if (cell.type == CellKind::ContactA || cell.type == CellKind::ContactB || cell.type == CellKind::RisingEdge) {
        const bool on = (mask >> std::stoi(cell.code->substr(1))) & 1;
        // A closed contact passes power from left to right only.
        if (cell.type == CellKind::ContactB ? !on : on) adj[left(r, c)].push_back(right(r, c));
      }
      if (cell.link_to_below && r + 1 < g.rows) join(right(r, c), right(r + 1, c));
    }
  std::vector<char> seen(n, 0);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    seen[left(r, 0)] = 1;
    stack.push_back(left(r, 0));
  }
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    for (std::uint32_t w : adj[v])
      if (!seen[w]) {
        seen[w] = 1;
        stack.push_back(w);
      }
  }
  return seen[left(out_row, kCols - 1)];
}

Grid random_grid(std::mt19937& rng, std::uint32_t& next_output) {
  Grid g;
  g.rows = 1 + rng() % 3;
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    for (std::uint32_t c = 0; c + 1 < kCols; ++c) {
      const unsigned pick = rng() % 8;
      LadderCell cell = test::cell(r, c, CellKind::LineH);
      if (pick == 0) continue;  // empty
      if (pick <= 3) cell.type = CellKind::ContactA;
      else if (pick <= 5) cell.type = CellKind::ContactB;
      if (cell.type != CellKind::LineH) cell.code = "M" + std::to_string(rng() % kInputs);
      cell.link_to_below = r + 1 < g.rows && rng() % 3 == 0;
      g.cells.push_back(cell);
    }
    if (rng() % 5 != 0 || r + 1 == g.rows) {
      const std::uint32_t m = 100 + next_output++;
      g.cells.push_back(test::cell(r, kCols - 1, CellKind::OutCoil, "M" + std::to_string(m)));
      g.outputs.emplace_back(r, m);
    }
  }
  return g;
}

TEST(CodegenSemantics, ContactsAndCoilsMatchTheDrawnGrid) {
  std::mt19937 rng(20261215);
  const Board board = output_board();
  std::vector<Grid> grids;
  std::vector<LadderCell> all;
  std::uint32_t next_output = 0, row = 0;
  int rejected = 0;
  while (grids.size() < 80) {
    Grid g = random_grid(rng, next_output);
    // Keep grids whose every output the emitter accepts on its own.
    std::vector<LadderCell> probe = g.cells;
    std::string error;
    if (header_of(probe, board, error).empty()) {
      ++rejected;
      continue;
    }
    for (LadderCell c : g.cells) {
      c.row += row;
      all.push_back(c);
    }
    row += g.rows + 1;
    grids.push_back(std::move(g));
  }
  std::string error;
  const std::string header = header_of(all, board, error);
  ASSERT_FALSE(header.empty()) << error;
  std::string log;
  const std::string exe = test::build_host_program("grid", header, "Main", "", log);
  ASSERT_FALSE(exe.empty()) << log;
  std::string script = "I\n";
  for (unsigned mask = 0; mask < (1u << kInputs); ++mask) {
    for (int i = 0; i < kInputs; ++i) script += "S M " + std::to_string(i) + " " + std::to_string((mask >> i) & 1) + "\n";
    script += "R\n";
    for (const Grid& g : grids)
      for (const auto& [r, m] : g.outputs) script += "G M " + std::to_string(m) + "\n";
  }
  const std::vector<double> got = test::run_host_program(exe, script);
  std::size_t k = 0;
  int checked = 0;
  for (unsigned mask = 0; mask < (1u << kInputs); ++mask)
    for (std::size_t gi = 0; gi < grids.size(); ++gi)
      for (const auto& [r, m] : grids[gi].outputs) {
        ASSERT_LT(k, got.size());
        const bool ok = (got[k++] != 0) == powered(grids[gi], r, mask);
        EXPECT_TRUE(ok) << "grid " << gi << " output M" << m << " mask " << mask;
        if (!ok && getenv("VELKA_DUMP")) {
          for (const LadderCell& c : grids[gi].cells)
            fprintf(stderr, "  (%u,%u) %d %s%s\n", c.row, c.col, static_cast<int>(c.type),
                    c.code ? c.code->c_str() : "-", c.link_to_below ? " |" : "");
          std::string e;
          fprintf(stderr, "%s\n", header_of(grids[gi].cells, board, e).c_str());
        }
        ++checked;
      }
  EXPECT_GT(checked, 5000);
  EXPECT_LT(rejected, 400);
}

// One-row rungs conduct only where the row is drawn closed: a position
// without a contact or a wire between the rail and the output cuts it off,
// and such a rung is refused rather than compiled as the series of its
// contacts.
TEST(CodegenSemantics, SingleRowsFollowTheirWiring) {
  struct Row {
    const char* text;  // three positions in front of the output
    int open_col;      // -1: drawn closed
  };
  const Row rows[] = {
      {"A:M0 A:M1 A:M2", -1}, {"A:M0 - B:M1", -1},  {"- A:M0 -", -1},     {"A:M0 V A:M1", -1},
      {"B:M0 R A:M1", -1},    {"U:M0 - -", -1},     {"A:M0 . A:M1", 1},   {"A:M0 N A:M1", 1},
      {". A:M0 A:M1", 0},     {"A:M0 A:M1 .", 2},   {"A:M0 - N", 2},      {"N - A:M2", 0},
  };
  const Board board = output_board();
  std::vector<LadderCell> all;
  struct Compiled {
    Grid grid;
    std::uint32_t target;
    char area;  // where the output lands: M or D
  };
  std::vector<Compiled> compiled;
  std::uint32_t target = 100;
  for (const Row& row : rows)
    for (const char* out : {"O:M{}", "F:SET_M{}", "F:D{}_=_1", "F:TON_T{}_0"}) {
      ++target;
      std::string text = std::string(row.text) + " " + fmt::format(fmt::runtime(out), target);
      Grid g;
      g.rows = 1;
      g.cells = test::row_cells(0, text);
      std::string error;
      const bool ok = !header_of(g.cells, board, error).empty();
      if (row.open_col >= 0) {
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(error, fmt::format("expression parse error at row 0, col 3: rung is open at column {}: the output is not "
                                     "connected to the left rail",
                                     row.open_col));
        for (unsigned mask = 0; mask < 8; ++mask) EXPECT_FALSE(powered(g, 0, mask)) << text;
        continue;
      }
      ASSERT_TRUE(ok) << text << ": " << error;
      const std::uint32_t at = static_cast<std::uint32_t>(compiled.size()) * 2;
      for (LadderCell c : g.cells) {
        c.row = at;
        all.push_back(c);
      }
      compiled.push_back({std::move(g), target, out[2] == 'D' ? 'D' : out[2] == 'T' ? 't' : 'M'});
    }
  std::string error;
  const std::string header = header_of(all, board, error);
  ASSERT_FALSE(header.empty()) << error;
  std::string log;
  const std::string exe = test::build_host_program("single_rows", header, "Main", "", log);
  ASSERT_FALSE(exe.empty()) << log;
  // Two scans per input mask: the first with M0 off, so that the rising
  // edge of M0 fires in the second; the outputs are cleared in between.
  std::string script = "I\n";
  for (unsigned mask = 0; mask < 8; ++mask) {
    script += fmt::format("S M 0 0\nS M 1 {}\nS M 2 {}\nR\n", (mask >> 1) & 1, (mask >> 2) & 1);
    for (const Compiled& c : compiled)
      if (c.area != 't') script += fmt::format("S {} {} 0\n", c.area, c.target);
    script += fmt::format("S M 0 {}\nR\n", mask & 1);
    for (const Compiled& c : compiled) script += fmt::format("G {} {}\n", c.area, c.target);
  }
  const std::vector<double> got = test::run_host_program(exe, script);
  ASSERT_EQ(got.size(), 8 * compiled.size());
  std::size_t k = 0;
  for (unsigned mask = 0; mask < 8; ++mask)
    for (const Compiled& c : compiled) {
      bool expect = powered(c.grid, 0, mask);
      for (const LadderCell& cell : c.grid.cells)
        if (cell.type == CellKind::Reverse) expect = !expect;
      EXPECT_EQ(got[k++] != 0, expect) << "output " << c.area << c.target << " mask " << mask;
    }
}

// ---- Latches, edges, timers, counters, box functions -----------------------

struct Step {
  std::string actions;                  // script lines before the scan(s)
  std::vector<std::string> reads;       // "M 200" ...
  std::vector<double> expected;
};

TEST(CodegenSemantics, BehaviourTable) {
  const std::vector<std::string> rows = {
      "A:M0 S:M200",                       // 0 latch set
      "A:M1 X:M200",                       // 1 latch reset
      "U:M2 F:D0_+=_1",                    // 2 rising edges counted
      "D:M2 F:D1_+=_1",                    // 3 falling edges counted
      "A:M3 F:TON_T0_100",                 // 4 on-delay 1 s
      "A:T0 O:M201",                       // 5
      "A:M4 F:TOFF_T1_50",                 // 6 off-delay 0.5 s
      "A:T1 O:M202",                       // 7
      "A:M5 F:TPL_T2_30",                  // 8 pulse 0.3 s
      "A:T2 O:M203",                       // 9
      "A:M6 F:CTU_C0_3",                   // 10 up counter to 3
      "A:C0 O:M204",                       // 11
      "A:M7 X:C0",                         // 12
      "A:M8 F:CTD_C1_2",                   // 13 down counter from 2
      "A:C1 O:M205",                       // 14
      "A:M9 X:C1",                         // 15 reload preset
      "F:CTUD_C2_M10_M11_2",               // 16 up/down counter
      "A:C2 O:M206",                       // 17
      "F:ADD_D10_D11_D30",                 // 18
      "F:SUB_D10_D11_D31",                 // 19
      "F:MUL_D10_D11_D32",                 // 20
      "F:DIV_D10_D11_D33",                 // 21
      "F:MOD_D10_D11_D34",                 // 22
      "F:MOV_D10_D35",                     // 23
      "F:ROL_D10_3_D36",                   // 24
      "F:ROR_D10_010_D37",                 // 25 count 010 is ten
      "F:H2D_D12_D38",                     // 26
      "F:D2H_D13_D39",                     // 27
      "A:D10_>_D11 O:M207",                // 28 comparison contact
      "B:D10_==_D11 O:M208",               // 29
      "A:M12 F:GMOV_D40_D42_5",            // 30 overlapping copy upwards
      "A:M13 F:GMOV_D60_D62_D59",          // 31 the same with a memory count
      "A:M14 F:FMOV_40000_D70_3",          // 32 fill, wrapped constant
      "A:M15 F:DD40_=_D10_*_1000",         // 33 double word store
      "A:M16 F:WM4_=_D10",                 // 34 view scatter
      "A:M17 F:D90.3_=_M18",               // 35 word bit store
      "A:M20 A:M21 O:P8",                  // 36 output pin Y0
      "A:M22 F:TAON_T3_3",                 // 37 ta tick on-delay 0.3 s
      "A:T3 O:M209",                       // 38
      "A:D10_/_D11_>_5 O:M210",            // 39 a comparison over a division
      "B:D10_/_D11_>_5 O:M211",            // 40
      "A:P0| B:P1 O:P9",                   // 41 start/stop seal-in on pins 22, 23 -> 31
      "A:P9",                              // 42
      "A:M50 F:TMON_T6_30",                // 43 monostable 0.3 s
      "A:T6 O:M212",                       // 44
      "A:M51 F:TMR_T7_50",                 // 45 retentive 0.5 s
      "A:T7 O:M213",                       // 46
      "A:M52 X:T7",                        // 47
      "A:M53 F:TON_DT8_70000",             // 48 32-bit on-delay
      "A:T8 O:M214",                       // 49
      "A:M54 F:CTUD_C3_M55_M56_2",         // 50 up/down counter with enable
      "A:C3 O:M215",                       // 51
      "A:M58 X:C3",                        // 52
      "A:M57 F:CTU_DC4_5",                 // 53 32-bit up counter
      "A:C4 O:M216",                       // 54
  };
  Board board = output_board();
  board.pins.push_back(test::make_pin("X0", "22", LdArea::P, 0, PinDirection::IN));
  board.pins.push_back(test::make_pin("X1", "23", LdArea::P, 1, PinDirection::IN));
  std::vector<LadderCell> cells;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto r = test::row_cells(static_cast<std::uint32_t>(i), rows[i]);
    cells.insert(cells.end(), r.begin(), r.end());
  }
  std::string error;
  const std::string header = header_of(cells, board, error);
  ASSERT_FALSE(header.empty()) << error;
  std::string log;
  const std::string exe = test::build_host_program("behaviour", header, "Main", "", log);
  ASSERT_FALSE(exe.empty()) << log << header;

  const std::vector<Step> steps = {
      {"S M 0 1\nR\nS M 0 0\nR\n", {"M 200"}, {1}},
      {"S M 1 1\nR\nS M 1 0\nR\n", {"M 200"}, {0}},
      // Edges fire once per edge.
      {"S M 2 1\nR\nR\nR\n", {"D 0", "D 1"}, {1, 0}},
      {"S M 2 0\nR\nR\n", {"D 0", "D 1"}, {1, 1}},
      {"S M 2 1\nR\nS M 2 0\nR\nS M 2 1\nR\n", {"D 0", "D 1"}, {3, 2}},
      // On-delay: 100 ticks of 10 ms.
      {"T 1000\nR\nS M 3 1\nR\nT 1990\nR\n", {"M 201", "T 0"}, {0, 99}},
      {"T 2000\nR\n", {"M 201", "T 0"}, {1, 100}},
      {"S M 3 0\nR\n", {"M 201", "T 0"}, {0, 0}},
      // Off-delay: on at once, off 50 ticks after the input drops.
      {"S M 4 1\nR\n", {"M 202"}, {1}},
      {"T 3000\nR\nS M 4 0\nR\nT 3490\nR\n", {"M 202"}, {1}},
      {"T 3500\nR\n", {"M 202"}, {0}},
      // Pulse: on at the rising edge, off after 30 ticks or when the input
      // drops, whichever comes first.
      {"T 4000\nS M 5 1\nR\nT 4290\nR\n", {"M 203"}, {1}},
      {"T 4300\nR\n", {"M 203", "T 2"}, {0, 30}},
      {"S M 5 0\nR\nT 4400\nS M 5 1\nR\n", {"M 203"}, {1}},
      {"S M 5 0\nT 4410\nR\n", {"M 203"}, {0}},
      // Up counter: done at 3, saturating count, reset clears.
      {"S M 6 1\nR\nS M 6 0\nR\nS M 6 1\nR\nS M 6 0\nR\n", {"C 0", "M 204"}, {2, 0}},
      {"S M 6 1\nR\nS M 6 0\nR\n", {"C 0", "M 204"}, {3, 1}},
      {"S M 6 1\nR\nS M 6 0\nR\n", {"C 0", "M 204"}, {4, 1}},
      {"S M 7 1\nR\nS M 7 0\nR\n", {"C 0", "M 204"}, {0, 0}},
      {"S C 0 -1\nS M 6 1\nR\nS M 6 0\nR\n", {"C 0"}, {-1}},
      // Down counter: preset loaded at set-up, done at 0, saturates at 0.
      {"S M 8 1\nR\nS M 8 0\nR\n", {"C 1", "M 205"}, {1, 0}},
      {"S M 8 1\nR\nS M 8 0\nR\nS M 8 1\nR\nS M 8 0\nR\n", {"C 1", "M 205"}, {0, 1}},
      {"S M 9 1\nR\nS M 9 0\nR\n", {"C 1", "M 205"}, {2, 0}},
      // Up/down counter: the done bit stays set until a reset.
      {"S M 10 1\nR\nS M 10 0\nR\nS M 10 1\nR\nS M 10 0\nR\n", {"C 2", "M 206"}, {2, 1}},
      {"S M 11 1\nR\nS M 11 0\nR\n", {"C 2", "M 206"}, {1, 1}},
      {"S M 11 1\nR\nS M 11 0\nR\nS M 11 1\nR\nS M 11 0\nR\n", {"C 2"}, {0}},
      // Box functions on D10 = 1234, D11 = 100, BCD 0x1234, 5678.
      {"S D 10 1234\nS D 11 100\nS D 12 4660\nS D 13 5678\nR\n",
       {"D 30", "D 31", "D 32", "D 33", "D 34", "D 35", "D 36", "D 37", "D 38", "D 39", "M 207", "M 208", "M 210"},
       {1334, 1134, static_cast<double>(static_cast<std::int16_t>(123400 & 0xFFFF)), 12, 34, 1234,
        static_cast<double>(static_cast<std::int16_t>(((1234 << 3) | (1234 >> 13)) & 0xFFFF)),
        static_cast<double>(static_cast<std::int16_t>(((1234 >> 10) | (1234 << 6)) & 0xFFFF)), 1234, 22136, 1, 1, 1}},
      {"S D 11 1234\nR\n", {"M 207", "M 208", "D 33", "D 34", "M 210", "M 211"}, {0, 0, 1, 0, 0, 1}},
      // A zero divisor leaves DIV and MOD destinations as they were and
      // makes a comparison over the division false.
      {"S D 11 0\nS M 210 1\nR\n", {"D 33", "D 34", "M 210", "M 211", "D 30"}, {1, 0, 0, 1, 1234}},
      {"S D 11 -1\nR\n", {"D 33", "D 34", "M 210", "M 211"}, {-1234, 0, 0, 1}},
      // Overlapping block copies upwards keep the source words.
      {"S D 40 1\nS D 41 2\nS D 42 3\nS D 43 4\nS D 44 5\nS D 45 6\nS D 46 7\nS M 12 1\nR\nS M 12 0\n",
       {"D 40", "D 41", "D 42", "D 43", "D 44", "D 45", "D 46"}, {1, 2, 1, 2, 3, 4, 5}},
      {"S D 59 4\nS D 60 1\nS D 61 2\nS D 62 3\nS D 63 4\nS D 64 5\nS D 65 6\nS M 13 1\nR\nS M 13 0\n",
       {"D 60", "D 61", "D 62", "D 63", "D 64", "D 65"}, {1, 2, 1, 2, 3, 4}},
      {"S M 14 1\nR\n", {"D 70", "D 71", "D 72", "D 73"}, {-25536, -25536, -25536, 0}},
      {"S D 10 1234\nS M 15 1\nR\n", {"D 80", "D 81"},
       {static_cast<double>(static_cast<std::int16_t>(1234000 & 0xFFFF)), static_cast<double>(1234000 >> 16)}},
      {"S M 16 1\nR\n", {"M 64", "M 65", "M 66", "M 67", "M 70", "M 74", "M 75"}, {0, 1, 0, 0, 1, 1, 0}},
      {"S M 17 1\nS M 18 1\nS D 90 0\nR\n", {"D 90"}, {8}},
      {"S M 18 0\nR\n", {"D 90"}, {0}},
      // The output pin follows its memory at the end of the scan.
      {"S M 20 1\nS M 21 1\nR\n", {"P 8", "Y 30"}, {1, 1}},
      {"S M 21 0\nR\n", {"P 8", "Y 30"}, {0, 0}},
      // ta tick: 3 ticks of 100 ms.
      {"T 10000\nR\nS M 22 1\nR\nT 10290\nR\n", {"M 209"}, {0}},
      {"T 10300\nR\n", {"M 209"}, {1}},
      // Start/stop seal-in through the pins.
      {"S Y 22 1\nR\nS Y 22 0\nR\n", {"Y 31", "P 9"}, {1, 1}},
      {"S Y 23 1\nR\n", {"Y 31"}, {0}},
      {"S Y 23 0\nR\n", {"Y 31"}, {0}},
      {"S Y 22 1\nS Y 23 1\nR\nS Y 22 0\nS Y 23 0\nR\n", {"Y 31"}, {0}},
      // Monostable: held for 30 ticks from the rising edge, not retriggered.
      {"T 11000\nR\nS M 50 1\nR\n", {"M 212"}, {1}},
      {"S M 50 0\nT 11100\nR\nS M 50 1\nT 11200\nR\nT 11290\nR\n", {"M 212", "T 6"}, {1, 29}},
      {"T 11300\nR\n", {"M 212", "T 6"}, {0, 30}},
      // Retentive: keeps its time while the input is off; a reset clears it.
      {"T 12000\nR\nS M 51 1\nR\nT 12200\nR\nS M 51 0\nR\n", {"T 7", "M 213"}, {20, 0}},
      {"T 13000\nR\nS M 51 1\nR\nT 13290\nR\n", {"T 7", "M 213"}, {49, 0}},
      {"T 13300\nR\nS M 51 0\nT 14000\nR\n", {"T 7", "M 213"}, {50, 1}},
      {"S M 52 1\nR\nS M 52 0\nR\n", {"T 7", "M 213"}, {0, 0}},
      // 32-bit on-delay over the word pair T8, T9.
      {"T 20000\nR\nS M 53 1\nR\nT 719990\nR\n", {"T 8", "T 9", "M 214"}, {4463, 1, 0}},
      {"T 720000\nR\n", {"T 8", "T 9", "M 214"}, {4464, 1, 1}},
      // Up/down counter with enable: edges while disabled are remembered,
      // not counted; simultaneous edges cancel; both ends saturate.
      {"S M 55 1\nR\nS M 54 1\nR\n", {"C 3"}, {0}},
      {"S M 55 0\nR\nS M 55 1\nR\nS M 55 0\nR\nS M 55 1\nR\nS M 55 0\nR\n", {"C 3", "c 3"}, {2, 1}},
      {"S M 56 1\nR\nS M 56 0\nR\n", {"C 3", "M 215"}, {1, 1}},
      {"S M 55 1\nS M 56 1\nR\nS M 55 0\nS M 56 0\nR\n", {"C 3"}, {1}},
      {"S M 56 1\nR\nS M 56 0\nR\nS M 56 1\nR\nS M 56 0\nR\n", {"C 3"}, {0}},
      {"S C 3 -1\nS M 55 1\nR\nS M 55 0\nR\n", {"C 3"}, {-1}},
      {"S M 58 1\nR\nS M 58 0\nR\n", {"C 3", "c 3"}, {0, 0}},
      // 32-bit up counter: carries into the high word and stops at the top.
      {"S C 4 -1\nS M 57 1\nR\nS M 57 0\nR\n", {"C 4", "C 5", "M 216"}, {0, 1, 1}},
      {"S C 4 -1\nS C 5 -1\nS M 57 1\nR\nS M 57 0\nR\n", {"C 4", "C 5"}, {-1, -1}},
  };
  std::string script = "I\n";
  for (const Step& s : steps) {
    script += s.actions;
    for (const std::string& r : s.reads) script += "G " + r + "\n";
  }
  const std::vector<double> got = test::run_host_program(exe, script);
  std::size_t k = 0;
  for (std::size_t i = 0; i < steps.size(); ++i)
    for (std::size_t j = 0; j < steps[i].reads.size(); ++j) {
      ASSERT_LT(k, got.size());
      EXPECT_EQ(got[k++], steps[i].expected[j]) << "step " << i << " read " << steps[i].reads[j];
    }
  EXPECT_EQ(k, got.size());
  EXPECT_GT(k, 100u);
}

// A coil fed by a word-valued contact (an analog pin bound to a D word)
// stores the truth of the word, not its low byte.
TEST(CodegenSemantics, WordConditionIntoBitCell) {
  Board board = output_board();
  board.pins.push_back(test::make_pin("AI9", "A9", LdArea::D, 20, PinDirection::IN, PinKind::ANALOG));
  EmitNames names;
  RungEmitContext ctx;
  ctx.contact = ContactContext{&board, test::test_sizes(), nullptr, &names};
  CounterTable counters;
  ctx.counters = &counters;
  const auto groups = group_rung_cells(test::ladder_cells({"A:D20 O:P8", "A:D20 O:M300"}));
  std::string extra;
  for (const RungGroup& g : groups) extra += *emit_rung_group(g, ctx) + "\n";
  std::string log;
  const std::string exe = test::build_host_program(
      "word_condition",
      "#include \"velka_runtime.h\"\ninline void MainSetup() { velka_runtime_begin(); }\ninline void Main() {}\n",
      "Main", extra, log);
  ASSERT_FALSE(exe.empty()) << log;
  const auto got = test::run_host_program(exe, "I\nS D 20 256\nX\nG P 8\nG M 300\nS D 20 0\nX\nG P 8\nG M 300\n");
  EXPECT_EQ(got, (std::vector<double>{1, 1, 0, 0}));
}

}  // namespace
}  // namespace velkac
