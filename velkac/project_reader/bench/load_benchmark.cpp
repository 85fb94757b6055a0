// The whole project load on two large files, with toml++ reading the same
// texts for scale:
//   LongText   one 17 MiB description (the large-input test's file);
//   ManyCells  about 17 MiB of ladder cells in [[ladders.cells]] blocks, as
//              the project writer lays them out.
// The TomlParse runs show our TOML reader alone.
//
// Time is what the benchmark prints. For peak memory run one benchmark per
// process and read "Maximum resident set size":
//   /usr/bin/time -v velkac_project_reader_benchmark --benchmark_filter='^BM_Load/LongText$'
// The generated text itself (17 MiB) is part of every figure.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <toml++/toml.h>

#include <support/toml.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project_reader/load.hpp>

namespace {

constexpr std::size_t kSize = 17u << 20;

const std::string kHead =
    "[project]\nname = \"Bench\"\nformat_version = 2\ncreated = \"2024-01-01T00:00:00Z\"\n"
    "modified = \"2024-01-02T00:00:00Z\"\n";

std::string long_text() {
  std::string text = kHead + "description = '";
  text.append(kSize, 'a');
  text += "'\n\n[board]\ntarget = \"velka-mega\"\n";
  return text;
}

std::string many_cells() {
  static const char* kKinds[] = {"ContactA", "ContactB", "OutCoil", "LineH", "SetCoil"};
  std::string text = kHead + "\n[board]\ntarget = \"velka-mega\"\n";
  for (int ladder = 0; text.size() < kSize; ++ladder) {
    text += fmt::format("\n[[ladders]]\nname = \"ladder{}\"\n", ladder);
    for (int row = 0; row < 200 && text.size() < kSize; ++row) {
      for (int col = 0; col < 10; ++col) {
        text += fmt::format("\n[[ladders.cells]]\nrow = {}\ncol = {}\ntype = \"{}\"\ncode = \"M{}\"\n",
                            row, col, kKinds[(row + col) % 5], row * 10 + col);
      }
    }
  }
  return text;
}

void BM_Load(benchmark::State& state, std::string (*make)()) {
  const std::string text = make();
  for (auto _ : state) {
    auto project = velkac::load_project_toml(text);
    if (!project) {
      state.SkipWithError(velkac::localize_project_file_error(project.error(), 1).substr(0, 200).c_str());
      return;
    }
    benchmark::DoNotOptimize(project);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TomlParse(benchmark::State& state, std::string (*make)()) {
  const std::string text = make();
  for (auto _ : state) {
    auto document = support::toml::parse(text);
    if (!document) {
      state.SkipWithError(document.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Tomlplusplus(benchmark::State& state, std::string (*make)()) {
  const std::string text = make();
  for (auto _ : state) {
    try {
      auto table = ::toml::parse(std::string_view(text));
      benchmark::DoNotOptimize(table);
    } catch (const ::toml::parse_error& e) {
      state.SkipWithError(std::string(e.description()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Load, LongText, &long_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, ManyCells, &many_cells)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TomlParse, LongText, &long_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TomlParse, ManyCells, &many_cells)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tomlplusplus, LongText, &long_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tomlplusplus, ManyCells, &many_cells)->Unit(benchmark::kMillisecond);
