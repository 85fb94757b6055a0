// The compiler's share of a build: for a project of N rungs (10, 100 and
// 1,000), the time of project to sketch (the globals scan and
// generate_project_sketch) against the Arduino build of the sketch it
// generates. The build is arduino-builder run by the firmware bench on a
// copy of the sketch in a fresh build folder, with the core archive already
// in its core cache (compiled by a first, unmeasured build): every measured
// build preprocesses, compiles and links the whole sketch and links the
// cached core, as the studio's warm builds do. Run by hand from a release
// build:
//
//   velkac_sketch_share_benchmark
//
// Each run reports compile_ms (the median of repeated compiles), build_ms
// (the mean arduino-builder run, wall clock), share (compile_ms / build_ms)
// and the same as percent; validate_ms is the median run of the ladder
// validator, which the interface runs beside every build, and
// with_validate_percent the share of both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <vector>

#include "bench_project.hpp"
#include "firmware_bench/bench.hpp"
#include <velkac/board/checks.hpp>
#include <velkac/names/globals_scan.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/validate/validator.hpp>

namespace {

using namespace velkac;
namespace fb = velka::firmware_bench;

// N rungs: one ladder below 100 rungs, else ladders of 100.
Project project_of(std::uint32_t rungs) {
  return rungs < 100 ? bench::bench_project(1, rungs) : bench::bench_project(rungs / 100, 100);
}

std::expected<sketch::SketchOutput, CompileError> compile(const Project& project, const Board& board) {
  const ArduinoGlobalsReport globals = scan_arduino_globals(project.code);
  return sketch::generate_project_sketch(project, board, {}, globals);
}

// The median time of one run over at least 20 runs and half a second.
template <typename Run>
double median_seconds(Run run) {
  using clock = std::chrono::steady_clock;
  std::vector<double> runs;
  const auto until = clock::now() + std::chrono::milliseconds(500);
  while (runs.size() < 20 || clock::now() < until) {
    const auto start = clock::now();
    auto out = run();
    benchmark::DoNotOptimize(out);
    runs.push_back(std::chrono::duration<double>(clock::now() - start).count());
  }
  std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
  return runs[runs.size() / 2];
}

void BM_CompilerShare(benchmark::State& state) {
  const auto rungs = static_cast<std::uint32_t>(state.range(0));
  const Project project = project_of(rungs);
  const Board board = bench::bench_board(VELKA_SOURCE_DIR);
  auto sketch = compile(project, board);
  if (!sketch) {
    state.SkipWithError(to_string(sketch.error()).c_str());
    return;
  }
  const double compile_s = median_seconds([&] { return compile(project, board); });
  const std::optional<Board> validation_board = board;
  const double validate_s = median_seconds([&] { return validate_project_ladders(project, validation_board, true); });

  const std::filesystem::path dir = std::filesystem::path(VELKA_BINARY_DIR) / "bench-share" /
                                    std::to_string(rungs) / "main";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, text] : sketch->files) std::ofstream(dir / name, std::ios::binary) << text;
  fb::BuildRequest request;
  request.sketch_dir = dir;
  request.main_file = "main.ino";
  request.fqbn = build_board_fqbn(board, nullptr, project.serial_buffers);
  request.use_cache = false;
  // The first build compiles the core when it is not cached yet.
  if (auto warm = fb::build_sketch(request); !warm) {
    state.SkipWithError((warm.error().message + "\n" + warm.error().messages).c_str());
    return;
  }

  double build_s = 0;
  for (auto _ : state) {
    auto built = fb::build_sketch(request);
    if (!built) {
      state.SkipWithError(built.error().message.c_str());
      return;
    }
    const double seconds = built->compile_time.count();
    build_s += seconds;
    state.SetIterationTime(seconds);
  }
  build_s /= static_cast<double>(state.iterations());
  state.counters["compile_ms"] = compile_s * 1e3;
  state.counters["build_ms"] = build_s * 1e3;
  state.counters["share"] = compile_s / build_s;
  state.counters["percent"] = 100 * compile_s / build_s;
  state.counters["validate_ms"] = validate_s * 1e3;
  state.counters["with_validate_percent"] = 100 * (compile_s + validate_s) / build_s;
}

BENCHMARK(BM_CompilerShare)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
