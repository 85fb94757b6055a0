// Compiling and validating a project of many ladders of 100 rungs each (the
// rungs of bench_project.hpp), and validating one of many small ladders
// beside a large code tab.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <velkac/names/globals_scan.hpp>
#include <velkac/sketch/entry.hpp>
#include <velkac/validate/validator.hpp>

#include "bench_project.hpp"

namespace {

using namespace velkac;

void BM_Compile(benchmark::State& state) {
  const Project project = bench::bench_project(static_cast<std::uint32_t>(state.range(0)), 100);
  const Board b = bench::bench_board(VELKA_SOURCE_DIR);
  sketch::BuildOptions options;
  for (auto _ : state) {
    const auto globals = scan_arduino_globals(project.code);
    auto out = sketch::generate_project_sketch(project, b, options, globals);
    if (!out) state.SkipWithError(to_string(out.error()).c_str());
    benchmark::DoNotOptimize(out);
  }
}

void BM_Validate(benchmark::State& state) {
  const Project project = bench::bench_project(static_cast<std::uint32_t>(state.range(0)), 100);
  const std::optional<Board> b = bench::bench_board(VELKA_SOURCE_DIR);
  for (auto _ : state) {
    auto diagnostics = validate_project_ladders(project, b, true);
    if (!diagnostics.empty()) {
      state.SkipWithError(localize_diagnostic(diagnostics.front(), kLangEn).c_str());
    }
    benchmark::DoNotOptimize(diagnostics);
  }
}

// range(0) ladders of 5 rungs, and a tab of range(1) helper functions
// (about 100 bytes each) before the tab that calls the ladders.
void BM_ValidateBesideCode(benchmark::State& state) {
  Project project = bench::bench_project(static_cast<std::uint32_t>(state.range(0)), 5);
  std::string helpers;
  for (std::int64_t i = 0; i < state.range(1); ++i) {
    helpers += fmt::format(
        "// helper {0}\nstatic int helper{0}(int x) {{\n  int y = x * {0} + 1; /* scaled */\n"
        "  return y > 100 ? y - 100 : helper_base(y);\n}}\n",
        i);
  }
  project.code.insert(project.code.begin(), Code{"helpers", CodeLanguage::Cpp, std::move(helpers)});
  const std::optional<Board> b = bench::bench_board(VELKA_SOURCE_DIR);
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
BENCHMARK(BM_ValidateBesideCode)
    ->Args({20, 2000})
    ->Args({80, 2000})
    ->Args({80, 8000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
