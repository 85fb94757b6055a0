// Reading symbol tables back from the files the exports write, by size:
// time per table and the peak resident memory of the process afterwards
// (counter peak_rss_mib), which follows the cells of the sheet.
//   build/release/app/project_io/symbol_files_bench
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <velka/project_io/symbol_files.hpp>

namespace {

using velka::project_io::read_symbol_table_file;

std::vector<velkac::Symbol> table(std::size_t n) {
  std::vector<velkac::Symbol> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({"D" + std::to_string(i), "심볼_" + std::to_string(i), i % 3 == 0 ? "" : "코멘트, " + std::to_string(i)});
  }
  return out;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void read_file(benchmark::State& state, const std::string& extension) {
  const auto symbols = table(static_cast<std::size_t>(state.range(0)));
  const std::string path = "/tmp/velka-symbols-bench." + extension;
  {
    std::string bytes;
    if (extension == "csv") {
      bytes = velka::project_io::symbol_csv_bytes(symbols);
    } else {
      auto xlsx = velka::project_io::symbol_xlsx_bytes(symbols);
      if (!xlsx) {
        state.SkipWithError(xlsx.error().c_str());
        return;
      }
      bytes = std::move(*xlsx);
    }
    std::ofstream(path, std::ios::binary) << bytes;
  }
  for (auto _ : state) {
    auto back = read_symbol_table_file(path);
    if (!back || back->size() != symbols.size()) state.SkipWithError("the table did not read back");
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_mib"] = peak_rss_mib();
  std::remove(path.c_str());
}

void BM_ReadCsv(benchmark::State& state) { read_file(state, "csv"); }
void BM_ReadXlsx(benchmark::State& state) { read_file(state, "xlsx"); }

BENCHMARK(BM_ReadCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXlsx)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
