// The compiler's outputs of large and varied projects, byte for byte: a
// digest of every generated file, the build warnings, the build for its
// outcome alone, the listing and the validator's reply in the three
// languages, against output_digests.txt beside this file. The digests were
// taken from the compiler before its speed work. A change that alters
// generated text on purpose writes the file anew with
//
//   VELKA_WRITE_DIGESTS=1 velkac_validate_tests --gtest_filter='OutputDigest.*'
//
// and the difference of the file shows which outputs moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include <velkac/codegen/listing.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/project_reader/load.hpp>
#include <velkac/sketch/driver.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/validate/validator.hpp>

#include "bench_project.hpp"

namespace velkac {
namespace {

// 64-bit FNV-1a.
std::string digest_of(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

// Part name to digest.
using Digests = std::map<std::string, std::string>;

Board board_of(const std::string& id) {
  auto board = load_board_file(std::filesystem::path(VELKA_SOURCE_DIR) / "boards", id);
  if (!board) ADD_FAILURE() << "board " << id << " does not load";
  return board ? std::move(*board) : Board{};
}

void add_compile(Digests& out, const std::string& prefix, const Project& project, const Board& board,
                 const sketch::BuildOptions& options) {
  const ArduinoGlobalsReport globals = scan_arduino_globals(project.code);
  auto built = sketch::generate_project_sketch(project, board, options, globals);
  if (!built) {
    std::string texts;
    for (const int language : {kLangKo, kLangEn, kLangJa}) texts += localize_compile_error(built.error(), language) + "\n";
    out[prefix + "error"] = digest_of(texts);
    return;
  }
  for (const auto& [name, text] : built->files) out[prefix + name] = digest_of(text);
  std::string rest = fmt::format("{} {} {} {}\n", built->runtime_allocates_memory, built->m_count,
                                 built->d_count, built->r_count);
  for (const Warning& w : built->warnings) rest += to_string(w) + "\n";
  out[prefix + "counts and warnings"] = digest_of(rest);
}

// Everything the compiler gives for the project: the build, the build for
// its outcome alone, the listing of the ladders, the validator's reply.
Digests project_digests(const Project& project) {
  const Board board = board_of(project.board.target);
  Digests out;
  add_compile(out, "build ", project, board, {});
  sketch::BuildOptions outcome;
  outcome.outcome_only = true;
  add_compile(out, "outcome ", project, board, outcome);
  out["listing"] = digest_of(sketch::render_ladder_il_file(project.ladders));
  const auto diagnostics = validate_project_ladders(project, board, true);
  for (const int language : {kLangKo, kLangEn, kLangJa}) {
    out[fmt::format("validator {}", language)] = digest_of(diagnostics_json(diagnostics, language).dump());
  }
  return out;
}

Project load_sample(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELKA_SOURCE_DIR) / "tests" / "projects" / (name + ".vk2"),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto project = load_project_toml(text.str());
  if (!project) ADD_FAILURE() << name << ": " << localize_project_file_error(project.error(), kLangEn);
  return project ? std::move(*project) : Project{};
}

// Random rung grids of up to four rows and seven columns with real
// operands: contacts on inputs, relays, timers and comparisons, coils,
// boxes and calls as outputs, Reverse cells and vertical links, stacked
// one under the other. Many of them are faulty (dangling lines, empty
// nodes), which the validator reports.
struct GridMaker {
  std::mt19937_64 rng;
  std::uint32_t next_coil = 0;
  explicit GridMaker(std::uint64_t seed) : rng(seed) {}
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }

  std::string contact_code() {
    switch (pick(6)) {
      case 0: return fmt::format("P{}", pick(16));
      case 1: return fmt::format("M{}", pick(200));
      case 2: return fmt::format("T{}", pick(20));
      case 3: return fmt::format("D{} > {}", pick(50), pick(100));
      case 4: return fmt::format(" m{} ", pick(200));
      default: return fmt::format("C{}", pick(20));
    }
  }

  std::string func_code() {
    switch (pick(6)) {
      case 0: return fmt::format("MOV D{} D{}", pick(50), 50 + pick(50));
      case 1: return fmt::format("TON T{} {}", 20 + next_coil, 10 + pick(500));
      case 2: return fmt::format("CTU C{} {}", 20 + next_coil, 1 + pick(9));
      case 3: return fmt::format("D{} = D{} + 1", 100 + next_coil % 50, pick(50));
      case 4: return fmt::format("ADD D{} {} D{}", pick(50), pick(9), 150 + next_coil % 50);
      default: return "INC D199";
    }
  }

  void rung(std::uint32_t first_row, std::vector<LadderCell>& cells) {
    const std::uint32_t rows = 1 + pick(4);
    const std::uint32_t cols = 2 + pick(6);
    const std::uint32_t out_kinds = pick(2) ? 5 : 3;
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < cols; ++c) {
        const std::uint32_t roll = pick(100);
        LadderCell cell{first_row + r, c, CellKind::None, std::nullopt, std::nullopt,
                        r + 1 < rows && pick(100) < 35};
        if (c + 1 == cols ? roll < 60 : roll < 8) {
          const CellKind outs[] = {CellKind::OutCoil, CellKind::OutCoil, CellKind::Func, CellKind::SetCoil,
                                   CellKind::ResetCoil};
          cell.type = outs[pick(out_kinds)];
          cell.code = cell.type == CellKind::Func ? func_code() : fmt::format("M{}", 200 + next_coil);
          ++next_coil;
        } else if (roll < 55) {
          const CellKind kinds[] = {CellKind::ContactA, CellKind::ContactA, CellKind::ContactB,
                                    CellKind::RisingEdge, CellKind::FallingEdge};
          cell.type = kinds[pick(5)];
          cell.code = cell.type == CellKind::RisingEdge || cell.type == CellKind::FallingEdge
                          ? fmt::format("{}{}", pick(2) ? "P" : "M", pick(16))
                          : contact_code();
        } else if (roll < 80) {
          cell.type = CellKind::LineH;
        } else if (roll < 84) {
          cell.type = CellKind::Reverse;
        } else if (roll < 87) {
          cell.type = CellKind::None;
        } else {
          if (!cell.link_to_below) continue;
          cell.type = CellKind::None;
        }
        cells.push_back(std::move(cell));
      }
    }
  }
};

// A board project with memory enough for every address the grids name.
Project roomy_project() {
  Project project = default_project("plc2560");
  project.memory.m_count = 4000;
  project.memory.d_count = 400;
  project.memory.t_count = 1500;
  project.memory.c_count = 1500;
  return project;
}

Project random_grid_project(std::uint64_t seed, std::uint32_t ladders, std::uint32_t rungs) {
  Project project = roomy_project();
  GridMaker maker(seed);
  std::string loop;
  for (std::uint32_t l = 0; l < ladders; ++l) {
    Ladder ladder{fmt::format("grid{}", l), {}};
    std::uint32_t row = 0;
    for (std::uint32_t r = 0; r < rungs; ++r) {
      maker.rung(row, ladder.cells);
      row = ladder.cells.back().row + 1 + maker.pick(2);
    }
    project.ladders.push_back(std::move(ladder));
    loop += fmt::format("  grid{}();\n", l);
  }
  project.code = {Code{"main", CodeLanguage::Ino, "void setup() {}\nvoid loop() {\n" + loop + "}\n"}};
  return project;
}

// Random grids drawn so that they compile: every row starts with a
// contact at the rail and ends in an output, links join the rows.
void add_compiling_rung(GridMaker& maker, std::uint32_t first_row, std::vector<LadderCell>& cells) {
  const std::uint32_t rows = 1 + maker.pick(4);
  const std::uint32_t cols = 2 + maker.pick(6);
  const bool set_reset = maker.pick(2);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c + 1 < cols; ++c) {
      LadderCell cell{first_row + r, c, CellKind::LineH, std::nullopt, std::nullopt,
                      r + 1 < rows && maker.pick(100) < 30};
      if (c == 0 || maker.pick(100) < 70) {
        const CellKind kinds[] = {CellKind::ContactA, CellKind::ContactA, CellKind::ContactB,
                                  CellKind::RisingEdge, CellKind::FallingEdge};
        cell.type = kinds[maker.pick(5)];
        cell.code = fmt::format("{}{}", maker.pick(2) ? "P" : "M", maker.pick(16));
      }
      cells.push_back(std::move(cell));
    }
    const CellKind outs[] = {CellKind::OutCoil, CellKind::OutCoil, CellKind::Func, CellKind::SetCoil,
                             CellKind::ResetCoil};
    LadderCell out{first_row + r, cols - 1, outs[maker.pick(set_reset ? 5 : 3)], std::nullopt, std::nullopt, false};
    out.code = out.type == CellKind::Func ? maker.func_code() : fmt::format("M{}", 200 + maker.next_coil);
    ++maker.next_coil;
    cells.push_back(std::move(out));
  }
}

Project compiling_grid_project(std::uint64_t seed, std::uint32_t rungs) {
  Project project = roomy_project();
  GridMaker maker(seed);
  Ladder ladder{"main", {}};
  for (std::uint32_t r = 0; r < rungs; ++r) {
    add_compiling_rung(maker, ladder.cells.empty() ? 0 : ladder.cells.back().row + 1, ladder.cells);
  }
  project.ladders.push_back(std::move(ladder));
  project.code = {Code{"main", CodeLanguage::Ino, "void setup() {}\nvoid loop() {\n  main();\n}\n"}};
  return project;
}

const std::filesystem::path kDigestFile =
    std::filesystem::path(VELKA_SOURCE_DIR) / "velkac" / "validate" / "tests" / "output_digests.txt";

TEST(OutputDigest, LargeProjectsStayByteForByte) {
  const std::vector<std::pair<std::string, std::function<Project()>>> projects = {
      {"bench 10 x 100 rungs", [] { return bench::bench_project(10, 100); }},
      {"bench 1 x 10 rungs", [] { return bench::bench_project(1, 10); }},
      {"random grids", [] { return random_grid_project(7, 3, 200); }},
      {"random grids that compile", [] { return compiling_grid_project(11, 300); }},
      {"code_tabs_globals", [] { return load_sample("code_tabs_globals"); }},
      {"counting_batch", [] { return load_sample("counting_batch"); }},
      {"dolmir_modules", [] { return load_sample("dolmir_modules"); }},
      {"edges_set_reset", [] { return load_sample("edges_set_reset"); }},
      {"master_control", [] { return load_sample("master_control"); }},
      {"modbus_slave", [] { return load_sample("modbus_slave"); }},
      {"motor_start_stop", [] { return load_sample("motor_start_stop"); }},
      {"panel_link", [] { return load_sample("panel_link"); }},
      {"retention", [] { return load_sample("retention"); }},
      {"symbol_aliases", [] { return load_sample("symbol_aliases"); }},
      {"timed_sequence", [] { return load_sample("timed_sequence"); }},
      {"word_arithmetic", [] { return load_sample("word_arithmetic"); }},
  };
  // One line per output: project, part and digest, tab-separated.
  std::string lines;
  for (const auto& [name, make] : projects) {
    for (const auto& [part, digest] : project_digests(make())) lines += name + "\t" + part + "\t" + digest + "\n";
  }
  if (std::getenv("VELKA_WRITE_DIGESTS")) {
    std::ofstream(kDigestFile, std::ios::binary | std::ios::trunc) << lines;
    GTEST_SKIP() << "wrote " << kDigestFile;
  }
  std::ifstream in(kDigestFile, std::ios::binary);
  std::stringstream stored;
  stored << in.rdbuf();
  // A difference is shown line by line.
  EXPECT_EQ(lines, stored.str());
}

// The grids of the project above compile: their ladder header is code, not
// an error.
TEST(OutputDigest, RandomGridsCompile) {
  const Project project = compiling_grid_project(11, 300);
  auto header = sketch::emit_ladder_header_only(project, board_of("plc2560"), scan_arduino_globals(project.code));
  EXPECT_TRUE(header) << to_string(header.error());
}

}  // namespace
}  // namespace velkac
