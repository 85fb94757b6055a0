// Reading and writing a generated project-like TOML file of about 1 MiB.
//
// BM_ParseProject runs with the allocator as it comes: glibc hands the freed
// tree back to the kernel after every iteration, so each iteration also pays
// for fresh pages (what a first load pays); BM_CopyProjectTree shows that
// cost alone. From BM_ParseProjectWarmHeap on, freed memory stays in the
// process, which measures the reader itself.
#include <malloc.h>

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/toml.hpp"

namespace {

std::string project_text(std::size_t target_size) {
  std::string text =
      "[project]\n"
      "name = \"Bench\"\n"
      "format_version = 2\n"
      "created = \"2024-01-01T00:00:00Z\"\n"
      "\n[board]\nname = \"VELKA-M1\"\n\n[timer]\nt_tick_ms = 10\nta_tick_ms = 100\n";
  for (int i = 0; i < 20; ++i) {
    text += fmt::format("\n[[code]]\nname = \"tab{}\"\ntext = \"\"\"\n", i);
    for (int line = 0; line < 40; ++line)
      text += fmt::format("  digitalWrite({}, HIGH); // \"line\" {} \\\\ of tab {}\n", line, line, i);
    text += "\"\"\"\n";
  }
  static const char* kTypes[] = {"ContactA", "ContactB", "Coil", "HLine", "Timer"};
  for (int ladder = 0; text.size() < target_size; ++ladder) {
    text += fmt::format("\n[[ladders]]\nname = \"ladder{}\"\ncells = [\n", ladder);
    for (int row = 0; row < 100 && text.size() < target_size; ++row)
      for (int col = 0; col < 10; ++col)
        text += fmt::format("  {{ row = {}, col = {}, type = \"{}\", code = \"P{}\" }},\n", row, col,
                            kTypes[(row + col) % 5], row * 10 + col);
    text += "]\n";
  }
  return text;
}

void BM_ParseProject(benchmark::State& state) {
  const std::string text = project_text(1 << 20);
  for (auto _ : state) {
    auto doc = support::toml::parse(text);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseProject)->Unit(benchmark::kMillisecond);

// For scale: copying the finished tree, which is the least that building it
// costs with fresh memory.
void BM_CopyProjectTree(benchmark::State& state) {
  const auto doc = support::toml::parse(project_text(1 << 20));
  if (!doc) {
    state.SkipWithError(doc.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    support::toml::Value copy = doc->root;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc->text.size()));
}
BENCHMARK(BM_CopyProjectTree)->Unit(benchmark::kMillisecond);

void BM_ParseProjectWarmHeap(benchmark::State& state) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  BM_ParseProject(state);
}
BENCHMARK(BM_ParseProjectWarmHeap)->Unit(benchmark::kMillisecond);

void BM_WriteProject(benchmark::State& state) {
  const auto doc = support::toml::parse(project_text(1 << 20));
  if (!doc) {
    state.SkipWithError(doc.error().message.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = support::toml::write(doc->root);
    bytes += text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteProject)->Unit(benchmark::kMillisecond);

}  // namespace
