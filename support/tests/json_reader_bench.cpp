// Reading speed of the JSON reader on a project-shaped document.
#include <benchmark/benchmark.h>

#include <string>

#include "support/json.hpp"

namespace {

// Builds a ladder project with the requested number of cells and measures how many bytes per
// second json::parse gets through.
std::string project_document(int cells) {
  std::string text = R"({"project":{"name":"Bench","format_version":2},"board":{"target":"b"},)"
                     R"("ladders":[{"name":"ladderLoop","cells":[)";
  for (int i = 0; i < cells; ++i) {
    // Separates cells from the second one on; a trailing comma would make the document invalid.
    if (i > 0) text += ',';
    text += R"({"row":)" + std::to_string(i / 10) + R"(,"col":)" + std::to_string(i % 10) +
            R"(,"type":"ContactA","code":"M)" + std::to_string(i) + R"(\u00e9","link_to_below":false})";
  }
  text += "]}]}";
  return text;
}

void BM_ParseProject(benchmark::State& state) {
  const std::string text = project_document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = support::json::parse(text);
    // Keeps the optimizer from dropping the unused result and the parsing with it.
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseProject)->Arg(100)->Arg(10000);

}  // namespace
